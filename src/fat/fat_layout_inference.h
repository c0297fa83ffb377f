// Working out where the data area of an old FAT volume lay from the folders
// found on a medium, when its boot sector can no longer be relied on.
//
// Every folder other than the root begins with "." and "..", and the "."
// entry names the folder's own first cluster. Two such folder starts, seen
// at two sectors, fix the geometry of the data area they belong to: the
// sector distance divided by the cluster distance is the cluster size, and
// either of them then gives the sector of cluster 2. The helpers here are
// pure arithmetic on FatLayout values (absolute sectors of the medium).
#pragma once

#include <cstdint>
#include <vector>

#include "fat/fat_boot_sector.h"

namespace mendwell {

// A folder start: the cluster its "." entry names and the sector where it
// was seen.
struct FatAnchor {
  uint32_t cluster = 0;
  uint64_t sector = 0;

  bool operator==(const FatAnchor&) const = default;
};

// The value that stands for "no layout".
inline constexpr FatLayout kNoFatLayout{0, 0, 0, 0};

inline bool HasLayout(const FatLayout& layout) { return layout.sectorsPerCluster != 0; }

// Absolute sector of cluster 2.
inline uint64_t DataAreaStart(const FatLayout& layout) { return layout.volumeStart + layout.dataStart; }

// Whether sectors per cluster is one of 1, 2, 4, ... 128.
bool IsInferableClusterSize(uint64_t sectorsPerCluster);

// The index of the first layout under which cluster `cluster` starts at
// `sector` (cluster 0: the fixed root region of the layout), -1 when none.
int FindLayout(const std::vector<FatLayout>& layouts, uint32_t cluster, uint64_t sector);

// The layout two folder starts of one data area imply. Their clusters must
// differ and be data clusters (2 and up), the larger cluster must lie at the
// larger sector, the sector distance must be a power-of-two multiple (1 to
// 128) of the cluster distance, and cluster 2 must not lie before sector 0.
// The layout is expressed from volumeStart (this engine's volume) when
// cluster 2 lies within 2^32 sectors after it; otherwise cluster 2's sector
// itself becomes the layout's volume start (data start 0), so that an old
// volume that began before the current one, or far after it, still maps
// exactly. The fixed root region is taken to be 32 sectors.
bool InferLayout(const FatAnchor& a, const FatAnchor& b, uint64_t volumeStart, FatLayout* out);

// Whether `sector` begins a cluster under layout: with d = sector - data
// area start, d a multiple of the cluster size and either d >= 0 or d
// exactly -2 clusters (the position of cluster 0). *cluster = d / size + 2.
bool AlignedCluster(const FatLayout& layout, uint64_t sector, uint32_t* cluster);

// The cluster whose range holds `sector` under layout (rounding down); a
// sector in the fixed root region just before the data area gives cluster
// 0. False for sectors before that, and for cluster numbers past 32 bits.
bool ContainingCluster(const FatLayout& layout, uint64_t sector, uint32_t* cluster);

// Whether sector lies in [first sector of cluster, + sectors per cluster)
// under layout; for cluster 0 with a fixed root region, in that region.
bool ClusterRangeHolds(const FatLayout& layout, uint32_t cluster, uint64_t sector);

// The layout to place a sector with when nothing exact fits: with fewer
// than two layouts the first (-1 for none); otherwise, leaving out the
// first when it came from the volume's own boot sector (bootFirst), the one
// whose folder area (its fixed root region, then its data area) starts at
// or below the sector and closest to it, and the first layout when none
// starts at or below it.
int NearestLayout(const std::vector<FatLayout>& layouts, bool bootFirst, uint64_t sector);

}  // namespace mendwell

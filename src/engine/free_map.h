// The map of allocated space a file-system engine builds for the deep scan:
// one bit per cluster, set when the cluster is in use, and the walk over it
// that hands out the runs of free sectors in order.
#pragma once

#include <cstdint>
#include <vector>

namespace mendwell {

struct FreeMap {
  uint64_t origin = 0;         // sector of bit 0, counted from the volume start
  uint64_t sectorsPerBit = 1;  // sectors per cluster
  uint64_t limit = 0;          // sectors of the volume; no run passes it
  std::vector<uint8_t> used;   // bit n of byte n / 8 set: cluster n is in use
  uint64_t bits = 0;           // bits of `used` that are valid

  // Sets the bit of cluster n (ignored past the map).
  void MarkUsed(uint64_t n) {
    if (n < bits) used[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
  }
  // A map of `count` clusters, all free.
  void Reset(uint64_t originSector, uint64_t sectorsPerCluster, uint64_t limitSectors, uint64_t count);

  // Moves *position (sectors from the volume start) to the start of the
  // next run of free clusters at or after it and sets *length to its
  // sectors; *length is 0 when no free run follows. Sectors before the
  // origin (a FAT's reserved and table areas) are never free. A position
  // past the volume comes back as the volume's end.
  void NextFreeExtent(uint64_t* position, uint64_t* length) const;
  // Whether any of the `count` sectors from `first` (sectors from the
  // volume start) is in use: before the origin (boot region and tables)
  // always, past the volume's end never, else as the clusters' bits say.
  bool Uses(uint64_t first, uint64_t count) const;
};

}  // namespace mendwell

#include "fat/fat_layout_inference.h"

namespace mendwell {

bool IsInferableClusterSize(uint64_t v) { return v != 0 && v <= 128 && (v & (v - 1)) == 0; }

int FindLayout(const std::vector<FatLayout>& layouts, uint32_t cluster, uint64_t sector) {
  for (size_t i = 0; i < layouts.size(); ++i)
    if (HasLayout(layouts[i]) && FolderStartSector(layouts[i], cluster) == sector) return static_cast<int>(i);
  return -1;
}

bool InferLayout(const FatAnchor& a, const FatAnchor& b, uint64_t volumeStart, FatLayout* out) {
  if (a.cluster == b.cluster || a.cluster < 2 || b.cluster < 2) return false;
  const FatAnchor& lo = a.cluster < b.cluster ? a : b;
  const FatAnchor& hi = a.cluster < b.cluster ? b : a;
  if (hi.sector <= lo.sector) return false;
  const uint64_t clusterDistance = hi.cluster - lo.cluster;
  const uint64_t sectorDistance = hi.sector - lo.sector;
  if (sectorDistance % clusterDistance != 0) return false;
  const uint64_t spc = sectorDistance / clusterDistance;
  if (!IsInferableClusterSize(spc)) return false;
  const uint64_t loOffset = spc * (lo.cluster - 2ull);
  if (lo.sector < loOffset) return false;
  const uint64_t cluster2 = lo.sector - loOffset;
  if (hi.sector - spc * (hi.cluster - 2ull) != cluster2) return false;
  FatLayout layout;
  layout.sectorsPerCluster = static_cast<uint32_t>(spc);
  layout.rootSectors = kAssumedRootSectors;
  if (cluster2 >= volumeStart && cluster2 - volumeStart <= UINT32_MAX) {
    layout.volumeStart = volumeStart;
    layout.dataStart = static_cast<uint32_t>(cluster2 - volumeStart);
  } else {
    layout.volumeStart = cluster2;
    layout.dataStart = 0;
  }
  *out = layout;
  return true;
}

bool AlignedCluster(const FatLayout& layout, uint64_t sector, uint32_t* cluster) {
  const uint64_t spc = layout.sectorsPerCluster;
  if (spc == 0) return false;
  const uint64_t area = DataAreaStart(layout);
  if (sector >= area) {
    const uint64_t d = sector - area;
    if (d % spc != 0) return false;
    const uint64_t c = d / spc + 2;
    if (c > UINT32_MAX) return false;
    *cluster = static_cast<uint32_t>(c);
    return true;
  }
  if (area - sector != 2 * spc) return false;
  *cluster = 0;
  return true;
}

bool ContainingCluster(const FatLayout& layout, uint64_t sector, uint32_t* cluster) {
  const uint64_t spc = layout.sectorsPerCluster;
  if (spc == 0) return false;
  const uint64_t area = DataAreaStart(layout);
  if (sector >= area) {
    const uint64_t c = (sector - area) / spc + 2;
    if (c > UINT32_MAX) return false;
    *cluster = static_cast<uint32_t>(c);
    return true;
  }
  if (layout.rootSectors != 0 && area - sector <= layout.rootSectors) {
    *cluster = 0;
    return true;
  }
  return false;
}

bool ClusterRangeHolds(const FatLayout& layout, uint32_t cluster, uint64_t sector) {
  if (!HasLayout(layout)) return false;
  const uint64_t first = FolderStartSector(layout, cluster);
  const uint64_t length = cluster == 0 && layout.rootSectors != 0 ? layout.rootSectors : layout.sectorsPerCluster;
  return sector >= first && sector - first < length;
}

namespace {

// Where a layout's folders begin: its fixed root region, if any, lies
// just before the data area.
uint64_t FolderAreaStart(const FatLayout& layout) {
  const uint64_t area = DataAreaStart(layout);
  return area > layout.rootSectors ? area - layout.rootSectors : 0;
}

}  // namespace

int NearestLayout(const std::vector<FatLayout>& layouts, bool bootFirst, uint64_t sector) {
  if (layouts.empty()) return -1;
  if (layouts.size() < 2) return 0;
  int best = -1;
  for (size_t i = bootFirst ? 1 : 0; i < layouts.size(); ++i) {
    const uint64_t start = FolderAreaStart(layouts[i]);
    if (start <= sector && (best < 0 || start > FolderAreaStart(layouts[static_cast<size_t>(best)])))
      best = static_cast<int>(i);
  }
  return best < 0 ? 0 : best;
}

}  // namespace mendwell

// Fuzz target: the FAT boot-sector tests, field decoding and the geometry
// and layout derived from them. A geometry that is accepted must describe a
// volume whose numbers do not overflow the arithmetic the engines do on it.
#include <cstdint>
#include <cstdlib>

#include "fat/fat_boot_sector.h"
#include "platform/byte_view.h"

using namespace mendwell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const ByteView sector(data, size);
  IsEncryptedVolumeBootSector(sector);
  IsFatBootSector(sector);
  DecodeFatBootSector(sector);
  // The volume start varies with the input's last byte: large starts test
  // the 64-bit sector arithmetic.
  const uint64_t start = size ? static_cast<uint64_t>(data[size - 1]) << 28 : 0;
  FatGeometry geometry;
  if (!FatGeometryFromBootSector(sector, start, &geometry)) return 0;
  if (geometry.bytesPerSector < 512 || geometry.bytesPerSector > 4096) std::abort();
  if (geometry.sectorsPerCluster == 0 || geometry.sectorsPerCluster > 128) std::abort();
  const FatLayout layout = geometry.Layout();
  for (uint32_t cluster : {0u, 1u, 2u, geometry.rootCluster, geometry.clusterCount + 1, 0xFFFFFFFFu}) {
    ClusterToSector(layout, cluster);
    FolderStartSector(layout, cluster);
    geometry.FolderReadSectors(cluster);
  }
  geometry.FatStart();
  geometry.ClusterBytes();
  geometry.EntryCluster(0xFFFF, 0xFFFF);
  return 0;
}

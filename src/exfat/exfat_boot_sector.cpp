#include "exfat/exfat_boot_sector.h"

namespace mendwell {

namespace {

constexpr uint32_t kMaxClusterCount = 0xFFFFFFF5;
// The first sector after the two boot regions.
constexpr uint32_t kMinFatOffset = 24;

}  // namespace

bool DecodeExfatBootSector(ByteView s, ExfatBootSector* out) {
  if (!s.Has(0, 512) || !s.Equals(3, "EXFAT   ")) return false;
  if (s.u8(510) != 0x55 || s.u8(511) != 0xAA) return false;
  for (size_t i = 11; i < 64; ++i)
    if (s.u8(i) != 0) return false;
  ExfatBootSector b;
  b.partitionOffset = s.le64(64);
  b.volumeLength = s.le64(72);
  b.fatOffset = s.le32(80);
  b.fatLength = s.le32(84);
  b.clusterHeapOffset = s.le32(88);
  b.clusterCount = s.le32(92);
  b.rootCluster = s.le32(96);
  b.serial = s.le32(100);
  b.revision = s.le16(104);
  b.volumeFlags = s.le16(106);
  b.bytesPerSectorShift = s.u8(108);
  b.sectorsPerClusterShift = s.u8(109);
  b.numberOfFats = s.u8(110);
  b.percentInUse = s.u8(112);
  if (b.bytesPerSectorShift < 9 || b.bytesPerSectorShift > 12) return false;
  if (b.sectorsPerClusterShift > 25 - b.bytesPerSectorShift) return false;
  if (b.numberOfFats != 1 && b.numberOfFats != 2) return false;
  if (b.clusterCount == 0 || b.clusterCount > kMaxClusterCount) return false;
  if (b.fatOffset < kMinFatOffset || b.fatLength == 0) return false;
  // Every cluster, and the two reserved entries, need a 4-byte FAT entry.
  if (static_cast<uint64_t>(b.fatLength) * b.BytesPerSector() < (static_cast<uint64_t>(b.clusterCount) + 2) * 4)
    return false;
  const uint64_t fatsEnd = b.fatOffset + static_cast<uint64_t>(b.fatLength) * b.numberOfFats;
  if (b.clusterHeapOffset < fatsEnd) return false;
  const uint64_t heapEnd = b.clusterHeapOffset + (static_cast<uint64_t>(b.clusterCount) << b.sectorsPerClusterShift);
  if (b.volumeLength == 0 || heapEnd > b.volumeLength) return false;
  if (b.rootCluster < 2 || b.rootCluster > b.LastCluster()) return false;
  *out = b;
  return true;
}

bool IsExfatVolumeStart(ByteView first) {
  ExfatBootSector boot;
  if (DecodeExfatBootSector(first.Sub(0, 512), &boot)) return true;
  for (uint8_t shift = 9; shift <= 12; ++shift) {
    const size_t at = static_cast<size_t>(kExfatBackupBootSector) << shift;
    if (!first.Has(at, 512)) break;
    if (DecodeExfatBootSector(first.Sub(at, 512), &boot) && boot.bytesPerSectorShift == shift) return true;
  }
  return false;
}

uint32_t ExfatBootChecksum(ByteView region, uint32_t bytesPerSector) {
  const uint64_t length = static_cast<uint64_t>(bytesPerSector) * (kExfatBootRegionSectors - 1);
  const size_t end = static_cast<size_t>(length < region.size() ? length : region.size());
  const uint8_t* bytes = region.data();
  uint32_t sum = 0;
  for (size_t i = 0; i < end; ++i) {
    if (i == 106 || i == 107 || i == 112) continue;
    sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + bytes[i];
  }
  return sum;
}

bool ExfatBootRegionChecksumMatches(ByteView region, uint32_t bytesPerSector) {
  const size_t at = static_cast<size_t>(bytesPerSector) * (kExfatBootRegionSectors - 1);
  if (bytesPerSector < 4 || !region.Has(at, bytesPerSector)) return false;
  const uint32_t sum = ExfatBootChecksum(region, bytesPerSector);
  for (size_t i = 0; i < bytesPerSector; i += 4)
    if (region.le32(at + i) != sum) return false;
  return true;
}

}  // namespace mendwell

#include "app/destination_check.h"

#include "device/sector_device.h"
#include "platform/disks.h"

namespace mendwell {

namespace {

uint64_t EndOf(const StorageExtent& e) {
  return e.lengthBytes > UINT64_MAX - e.startBytes ? UINT64_MAX : e.startBytes + e.lengthBytes;
}

// The logical sector size of disk N, which partition rows count in: from
// sysfs without opening the disk, else from the opened disk, else 512.
uint32_t DiskSectorSize(int32_t diskIndex) {
  uint64_t length = 0;
  uint32_t sectorSize = 0;
  std::vector<SysfsPartition> partitions;
  if (SysfsDiskLayout(diskIndex, &length, &sectorSize, &partitions) && sectorSize != 0) return sectorSize;
  SectorDevice device;
  if (OpenDiskDevice(device, diskIndex) == kOk) return DeviceSectorSize(device);
  return 512;
}

}  // namespace

bool ExtentsOverlap(const StorageExtent& a, const StorageExtent& b) {
  if (a.kind != b.kind || a.device != b.device) return false;
  if (a.kind == StorageExtent::Kind::kFile && a.inode != b.inode) return false;
  if (a.lengthBytes == 0 || b.lengthBytes == 0) return false;
  return a.startBytes < EndOf(b) && b.startBytes < EndOf(a);
}

bool ExtentsOverlap(const std::vector<StorageExtent>& a, const std::vector<StorageExtent>& b) {
  for (const StorageExtent& x : a)
    for (const StorageExtent& y : b)
      if (ExtentsOverlap(x, y)) return true;
  return false;
}

std::vector<StorageExtent> ExtentsOfRow(const MediumRow& row) {
  std::vector<StorageExtent> extents;
  if (row.kind == MediumRow::Kind::kImage) {
    ExtentsOfMedium(row.imagePath, 0, kToTheEnd, &extents);
    return extents;
  }
  std::string node;
  if (DiskNodePath(row.diskIndex, &node) != kOk) return extents;
  const uint64_t sectorSize = DiskSectorSize(row.diskIndex);
  // Sector numbers too large for a byte offset lie beyond any disk.
  if (row.startSector > UINT64_MAX / sectorSize) return extents;
  uint64_t length = kToTheEnd;
  if (row.sectorCount != 0 && row.sectorCount <= UINT64_MAX / sectorSize) length = row.sectorCount * sectorSize;
  ExtentsOfMedium(node, row.startSector * sectorSize, length, &extents);
  return extents;
}

bool DestinationOnMedium(const std::string& destination, const MediumRow& row) {
  std::vector<StorageExtent> target;
  if (ExtentsOfDestination(destination, &target) != kOk) return false;
  return ExtentsOverlap(target, ExtentsOfRow(row));
}

bool DestinationOnAnyMedium(const std::string& destination, const std::vector<const MediumRow*>& rows) {
  std::vector<StorageExtent> target;
  if (ExtentsOfDestination(destination, &target) != kOk || target.empty()) return false;
  for (const MediumRow* row : rows)
    if (ExtentsOverlap(target, ExtentsOfRow(*row))) return true;
  return false;
}

bool DestinationOnAnyMedium(const std::string& destination, const std::vector<MediumRow>& rows) {
  std::vector<const MediumRow*> pointers;
  for (const MediumRow& row : rows) pointers.push_back(&row);
  return DestinationOnAnyMedium(destination, pointers);
}

}  // namespace mendwell

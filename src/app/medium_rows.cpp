#include "app/medium_rows.h"

#include "device/sector_device.h"

namespace mendwell {

namespace {

std::vector<MediumRecord> AllRecords() {
  MediumList list;
  list.Refresh();
  std::vector<MediumRecord> records;
  list.ListAll(&records);
  return records;
}

}  // namespace

MediumRow RowOfRecord(const MediumRecord& record) {
  return MediumRow::Partition(record.diskIndex, record.startSector, record.sectorCount,
                              static_cast<uint16_t>(record.rowNumber));
}

bool FindMediumRecord(uint64_t rowNumber, MediumRecord* record) {
  for (const MediumRecord& r : AllRecords())
    if (r.rowNumber > 0 && static_cast<uint64_t>(r.rowNumber) == rowNumber) {
      *record = r;
      return true;
    }
  return false;
}

Status DiskRows(int32_t diskIndex, std::vector<MediumRow>* rows) {
  rows->clear();
  SectorDevice device;
  Status st = OpenDiskDevice(device, diskIndex);
  if (st != kOk) return st;
  for (const MediumRecord& r : AllRecords())
    if (r.diskIndex == diskIndex && r.kind != MediumKind::kUnallocated) rows->push_back(RowOfRecord(r));
  if (rows->empty()) rows->push_back(MediumRow::Partition(diskIndex, 0, device.sectorCount, 1));
  return kOk;
}

bool ImageSourceOfDisk(int32_t diskIndex, ImageSource* source) {
  ImageSource s;
  if (!DescribeDisk(diskIndex, &s.disk)) return false;
  s.diskIndex = s.disk.diskIndex;
  s.bytes = s.disk.lengthBytes;
  *source = s;
  return true;
}

ImageSource ImageSourceOfRecord(const MediumRecord& record, const DiskSummary& disk) {
  ImageSource s;
  s.diskIndex = record.diskIndex;
  s.startSector = record.startSector;
  s.sectorCount = record.sectorCount;
  s.bytes = record.sectorCount * record.bytesPerSector;
  s.rowNumber = record.rowNumber;
  s.disk = disk;
  return s;
}

bool ImageSourceOfRow(uint64_t rowNumber, ImageSource* source) {
  MediumRecord record;
  DiskSummary disk;
  if (!FindMediumRecord(rowNumber, &record) || !DescribeDisk(record.diskIndex, &disk)) return false;
  *source = ImageSourceOfRecord(record, disk);
  return true;
}

}  // namespace mendwell

// The rows the drivers work on, looked up in the media list: a row by its
// number, the partitions of a disk, the source of an image copy. Both front
// ends number media the same way through these.
#pragma once

#include <cstdint>
#include <vector>

#include "device/medium_list.h"
#include "engine/medium_row.h"
#include "platform/status.h"

namespace mendwell {

// The driver row of a media-list record: its disk, start and sector count,
// tagged with its row number.
MediumRow RowOfRecord(const MediumRecord& record);

// The record with this row number in a fresh media list; false when there
// is none.
bool FindMediumRecord(uint64_t rowNumber, MediumRecord* record);

// The rows to scan for "every partition of disk N": each partition and
// whole-disk record of the disk in list order (unallocated stretches hold
// no volume), or the whole disk as one row (tag 1) when the list has none
// of it. 0, or why disk N cannot be opened (rows left empty).
Status DiskRows(int32_t diskIndex, std::vector<MediumRow>* rows);

// What an image copy reads: a row of the media list, or a whole disk.
struct ImageSource {
  int32_t diskIndex = -1;
  uint64_t startSector = 0;
  uint64_t sectorCount = 0;  // 0: the whole disk
  uint64_t bytes = 0;        // the length of the finished image
  int32_t rowNumber = 0;     // 0 for a whole disk given by its number
  DiskSummary disk;          // the disk the source lies on

  // The source as a driver row (for the destination check).
  MediumRow AsRow() const { return MediumRow::Partition(diskIndex, startSector, sectorCount, 1); }
};

// Disk N as an image source; false when there is no such disk.
bool ImageSourceOfDisk(int32_t diskIndex, ImageSource* source);
// A record of the media list on `disk` as an image source (the image is
// exactly its sectors long).
ImageSource ImageSourceOfRecord(const MediumRecord& record, const DiskSummary& disk);
// Row R of the media list as an image source (the image is exactly its
// sectors long); false when there is no such row or its disk is gone.
bool ImageSourceOfRow(uint64_t rowNumber, ImageSource* source);

}  // namespace mendwell

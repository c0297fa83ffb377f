// The context the NTFS decoders work in: the device reader (whole device,
// absolute sectors), the volume geometry, the MFT runlist and whether record
// lookups follow attribute lists.
//
// A found file's content is always read at the origin and cluster size its
// entry carries (FileRecord::origin, clusterSize), not at the volume's: the
// professional engine meets records of several old volumes on one medium and
// keeps one context for all of them. The MFT runlist and origin here serve
// only to place extension records when a lookup follows an attribute list.
#pragma once

#include <cstdint>

#include "device/sector_device.h"
#include "engine/file_record.h"
#include "ntfs/ntfs_boot_sector.h"
#include "ntfs/runlist.h"

namespace mendwell {

// Results of the record operations besides 0 and the reader's errors.
inline constexpr Status kNtfsNotFileRecord = -1;       // the sector holds no "FILE" record
inline constexpr Status kNtfsAttributeNotFound = -100;  // or a read failed without an error code
inline constexpr Status kNtfsNotResident = -101;        // no resident $DATA value: take the runs

// Whether the record lookups (FindAttributeRuns, FillEntryFromRecord, the
// content check) follow an $ATTRIBUTE_LIST into the extension records it
// names. That needs the MFT runlist of the record's volume, which a live
// volume has. Records found anywhere on a formatted medium keep no runlist
// in their entry, so for them a list ends the lookup: the file is listed,
// and its content is unavailable.
enum class AttributeLists {
  kFollow,
  kStop,
};

struct NtfsVolume {
  SectorDevice* device = nullptr;  // not owned
  NtfsGeometry geometry;
  NtfsRunlist mftRuns;  // runlist of the MFT's $DATA
  ZeroLengthRun zeroLengthRuns = ZeroLengthRun::kCoversNothing;
  AttributeLists attributeLists = AttributeLists::kFollow;
  // Written into every entry made from a record.
  uint16_t driveLetter = 0;
  uint32_t sourceEngine = kSourceFastNtfs;

  // Absolute sector of MFT record `number` in this volume.
  uint64_t RecordSector(uint64_t number) const {
    return RecordToSector(number, mftRuns, geometry.sectorsPerCluster, geometry.sectorsPerRecord,
                          geometry.volumeOrigin, zeroLengthRuns);
  }
};

}  // namespace mendwell

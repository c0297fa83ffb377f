// The check made before anything is written: a destination (the folder
// files are recovered into, or the image file a medium is copied into) must
// not lie on any part of the medium being read, or writing would overwrite
// what is still to be read. Both front ends call it; `--force` (or the
// user's answer to the warning) is the only way past it.
//
// The medium is the part a row reads: a partition or any stretch of a disk
// (partition rows, whole-disk rows, a disk's start and count), or all of an
// image file or device node (image rows). The destination is the file
// system that will hold what is written, traced down to disks and to the
// files behind loop devices (platform/storage_extents.h); the two overlap
// when they share bytes of one disk or one file.
#pragma once

#include <string>
#include <vector>

#include "engine/medium_row.h"
#include "platform/storage_extents.h"

namespace mendwell {

// Whether two extents share at least one byte of one disk or file.
bool ExtentsOverlap(const StorageExtent& a, const StorageExtent& b);
bool ExtentsOverlap(const std::vector<StorageExtent>& a, const std::vector<StorageExtent>& b);

// The extents a row reads: for a partition row, sectors [start, start +
// count) of disk N (count 0: to the end of the disk), in the disk's own
// sector size; for an image row, the whole file or device node. Empty when
// the medium cannot be found.
std::vector<StorageExtent> ExtentsOfRow(const MediumRow& row);

// Whether writing to `destination` (an existing or future folder or file)
// could change what `row` reads. False when nothing is known of the
// destination's storage (a network or memory file system).
bool DestinationOnMedium(const std::string& destination, const MediumRow& row);

// The same for several rows: true when the destination lies on any of them
// (the destination is traced once).
bool DestinationOnAnyMedium(const std::string& destination, const std::vector<const MediumRow*>& rows);
bool DestinationOnAnyMedium(const std::string& destination, const std::vector<MediumRow>& rows);

}  // namespace mendwell

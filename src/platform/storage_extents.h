// Where bytes physically live: a file system, a partition, a device node or
// an image file traced down to byte ranges of whole disks and of the files
// that back loop devices.
//
// The program must never write into the medium it reads. Whether a
// destination lies on that medium is a question about storage, not about
// paths: a partition lies on its disk, a loop device on its backing file,
// a device-mapper or RAID device on its members. Both sides are turned into
// extents here and compared by the caller.
//
// A block device is followed through /sys/dev/block/MAJ:MIN: a partition
// becomes its range of the parent disk (sysfs "start" and "size"), a loop
// device also its range of the backing file ("loop/backing_file",
// "loop/offset"), and a stacked device (dm, md) also each of its members
// ("slaves"), whole, since its mapping is not known here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"

namespace mendwell {

// Length of an extent that runs to the end of its disk or file.
inline constexpr uint64_t kToTheEnd = UINT64_MAX;

struct StorageExtent {
  enum class Kind { kDisk, kFile };
  Kind kind = Kind::kDisk;
  uint64_t device = 0;  // kDisk: the whole disk's device number; kFile: st_dev of the file
  uint64_t inode = 0;   // kFile: st_ino of the file
  uint64_t startBytes = 0;
  uint64_t lengthBytes = kToTheEnd;
};

// The extents holding bytes [startBytes, startBytes + lengthBytes) of a
// block device node or a regular file (kToTheEnd: to its end). 0, or the
// error of stat; 87 for anything else (a folder, a pipe).
Status ExtentsOfMedium(const std::string& path, uint64_t startBytes, uint64_t lengthBytes,
                       std::vector<StorageExtent>* out);

// The extents a write below `path` can reach: the whole device of the file
// system that holds it (the nearest existing folder; for a file system
// without a block device of its own, such as btrfs, the device the mount
// table names), and, when `path` itself exists as a device node or file,
// that device or file. Nothing is added for a file system that lives on no
// block device (tmpfs, network file systems). 0, or the error of stat.
Status ExtentsOfDestination(const std::string& path, std::vector<StorageExtent>* out);

// The extents of bytes of the block device with this device number, read
// from a sysfs tree rooted at `sysfsRoot` ("/sys"; tests give their own).
// Chains are followed at most eight levels deep.
void ExtentsOfBlockDevice(uint64_t device, uint64_t startBytes, uint64_t lengthBytes, std::vector<StorageExtent>* out,
                          const std::string& sysfsRoot = "/sys");

}  // namespace mendwell

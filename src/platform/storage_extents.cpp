#include "platform/storage_extents.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/partition_table.h"
#include "platform/paths.h"

namespace mendwell {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxDepth = 8;

std::string ReadLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// A whole decimal number from a sysfs file; false when there is none.
bool ReadNumber(const fs::path& path, uint64_t* value) {
  std::string text = ReadLine(path);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

// "MAJ:MIN" from a sysfs "dev" file.
bool ReadDeviceNumber(const fs::path& path, uint64_t* device) {
  unsigned maj = 0, min = 0;
  if (std::sscanf(ReadLine(path).c_str(), "%u:%u", &maj, &min) != 2) return false;
  *device = makedev(maj, min);
  return true;
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

void AddExtents(uint64_t device, uint64_t start, uint64_t length, std::vector<StorageExtent>* out,
                const std::string& sysfsRoot, int depth) {
  if (depth > kMaxDepth || length == 0) return;
  char name[48];
  std::snprintf(name, sizeof name, "dev/block/%u:%u", major(device), minor(device));
  StorageExtent disk;
  disk.kind = StorageExtent::Kind::kDisk;
  disk.device = device;
  disk.startBytes = start;
  disk.lengthBytes = length;
  std::error_code ec;
  fs::path dir = fs::canonical(fs::path(sysfsRoot) / name, ec);
  if (ec) {
    // Unknown to sysfs: the device stands for itself.
    out->push_back(disk);
    return;
  }
  if (fs::exists(dir / "partition", ec)) {
    // sysfs gives starts and sizes in 512-byte units whatever the sector
    // size.
    uint64_t partStart = 0, partSize = 0, parent = 0;
    if (!ReadNumber(dir / "start", &partStart) || !ReadNumber(dir / "size", &partSize) ||
        !ReadDeviceNumber(dir.parent_path() / "dev", &parent) || partStart > UINT64_MAX / 512 ||
        partSize > UINT64_MAX / 512)
      return;
    partStart *= 512;
    partSize *= 512;
    if (start >= partSize) return;
    AddExtents(parent, SaturatingAdd(partStart, start), std::min(length, partSize - start), out, sysfsRoot, depth + 1);
    return;
  }
  out->push_back(disk);
  std::string backing = ReadLine(dir / "loop" / "backing_file");
  if (!backing.empty()) {
    // The kernel marks a backing file that was deleted after it was bound.
    const std::string deleted = " (deleted)";
    const size_t cut = backing.size() - std::min(backing.size(), deleted.size());
    if (backing.size() > deleted.size() && backing.compare(cut, deleted.size(), deleted) == 0) backing.resize(cut);
    uint64_t offset = 0;
    ReadNumber(dir / "loop" / "offset", &offset);
    struct stat st;
    if (::stat(backing.c_str(), &st) == 0) {
      StorageExtent file;
      file.kind = StorageExtent::Kind::kFile;
      file.device = st.st_dev;
      file.inode = st.st_ino;
      file.startBytes = SaturatingAdd(offset, start);
      file.lengthBytes = length;
      out->push_back(file);
    }
  }
  for (const auto& slave : fs::directory_iterator(dir / "slaves", ec)) {
    uint64_t member = 0;
    if (ReadDeviceNumber(slave.path() / "dev", &member)) AddExtents(member, 0, kToTheEnd, out, sysfsRoot, depth + 1);
  }
}

}  // namespace

void ExtentsOfBlockDevice(uint64_t device, uint64_t startBytes, uint64_t lengthBytes, std::vector<StorageExtent>* out,
                          const std::string& sysfsRoot) {
  AddExtents(device, startBytes, lengthBytes, out, sysfsRoot, 0);
}

Status ExtentsOfMedium(const std::string& path, uint64_t startBytes, uint64_t lengthBytes,
                       std::vector<StorageExtent>* out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return LastStatus();
  if (S_ISBLK(st.st_mode)) {
    ExtentsOfBlockDevice(st.st_rdev, startBytes, lengthBytes, out);
    return kOk;
  }
  if (!S_ISREG(st.st_mode)) return kErrInvalidParameter;
  StorageExtent file;
  file.kind = StorageExtent::Kind::kFile;
  file.device = st.st_dev;
  file.inode = st.st_ino;
  file.startBytes = startBytes;
  file.lengthBytes = lengthBytes;
  out->push_back(file);
  return kOk;
}

Status ExtentsOfDestination(const std::string& path, std::vector<StorageExtent>* out) {
  const std::string existing = ExistingAncestor(path);
  struct stat st;
  if (existing.empty()) return kErrPathNotFound;
  if (::stat(existing.c_str(), &st) != 0) return LastStatus();
  char name[48];
  std::snprintf(name, sizeof name, "/sys/dev/block/%u:%u", major(st.st_dev), minor(st.st_dev));
  std::error_code ec;
  if (fs::exists(name, ec)) {
    ExtentsOfBlockDevice(st.st_dev, 0, kToTheEnd, out);
  } else {
    // btrfs and others give files an anonymous device number; the mount
    // table names the block device behind them.
    std::string source;
    struct stat sourceStat;
    if (MountOfPath(existing, &source, nullptr, nullptr) && ::stat(source.c_str(), &sourceStat) == 0 &&
        S_ISBLK(sourceStat.st_mode))
      ExtentsOfBlockDevice(sourceStat.st_rdev, 0, kToTheEnd, out);
  }
  // A destination that is itself a device node or an existing file is
  // written in place.
  if (existing == fs::absolute(path, ec).string()) ExtentsOfMedium(existing, 0, kToTheEnd, out);
  return kOk;
}

}  // namespace mendwell

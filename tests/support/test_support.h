// Helpers shared by the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mendwell::test {

// A fresh temporary folder, deleted with everything in it at the end of
// the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Path of a fixture image made by tests/fixtures/make_all.sh.
std::string FixturePath(const std::string& name);

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);

// Runs a shell command; returns its exit status and, when out is given, its
// standard output.
int RunCommand(const std::string& command, std::string* out = nullptr);

// The sha256 of a file as sha256sum prints it; "" when it cannot be read.
std::string Sha256OfFile(const std::string& path);

// The records of a CSV text (RFC 4180: quoted fields may hold separators,
// doubled quotes and line breaks), each as its fields.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text);

// The mendwell-cli executable of this build.
std::string CliPath();

// One partition of a disk image with an MBR: type byte, start and sector
// count (512-byte sectors), and the bytes written at its start (the rest of
// it stays zero).
struct MbrPartition {
  uint8_t type = 0;
  uint32_t start = 0;
  uint32_t count = 0;
  std::vector<uint8_t> contents;
};

// Writes a disk image holding an MBR with these partitions, as long as the
// last partition's end.
void WriteMbrDisk(const std::string& path, const std::vector<MbrPartition>& partitions);

// The device node of the block device that holds a folder's file system,
// and in *parentDisk the node of its disk when that device is a partition
// ("" otherwise). "" when the system names no such node (a file system
// without a block device of its own).
std::string BlockDeviceOf(const std::string& folder, std::string* parentDisk);

}  // namespace mendwell::test

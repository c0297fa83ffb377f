// Which file system a partition or image holds, told from its first 16 KiB,
// and the table that maps each file system to its test and its engines.
//
// Adding a file system means adding its folder under src/ (structures with
// the test of its boot sector, and its engine) and one row in the table of
// file_system_class.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "engine/engine_interface.h"
#include "platform/byte_view.h"

namespace mendwell {

enum class FileSystemClass : int32_t {
  kFat = 2,
  kNtfs = 3,
  kExt = 4,
  kOther = 5,
  kExfat = 6,
};

inline constexpr uint32_t kClassifyBytes = 0x4000;

// One file system the program knows.
struct FileSystemKind {
  FileSystemClass fsClass;
  const char* word;  // as `classify` prints it
  // The test on the medium's first kClassifyBytes bytes.
  bool (*Probe)(ByteView first16k);
  // A new, unopened engine for the deleted-files mode.
  std::unique_ptr<IFileRecoveryParse> (*MakeDeletedFilesEngine)();
};

// The known file systems in the order their tests run: the first test that
// passes decides.
std::span<const FileSystemKind> FileSystemTable();

// The row of a class; null for kOther.
const FileSystemKind* FindFileSystem(FileSystemClass fsClass);

// The class of the first row whose test passes, else kOther.
FileSystemClass ClassifyFileSystem(ByteView first16k);

}  // namespace mendwell

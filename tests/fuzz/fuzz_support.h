// Shared by the fuzz targets: an input is opened as an image held in
// memory; scan logs and recovered files go to a private folder.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include <cstring>
#include <filesystem>

#include "device/sector_device.h"
#include "engine/engine_interface.h"
#include "engine/file_classification.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace mendwell::fuzz {

// The private folder of this process (also the per-user data folder, so
// scan logs stay inside it): MENDWELL_FUZZ_WORK when set (scripts/fuzz.sh
// gives each run one and removes it afterwards, also after a finding, when
// libFuzzer leaves without exit handlers), else a folder in /dev/shm where
// that can be written. Every input creates and removes a scan-log folder,
// and on a disk file system those folder operations, not the parsing, would
// take most of the fuzzer's time.
inline const std::string& WorkFolder() {
  // Never destroyed: the removal at exit still needs the path.
  static const std::string* folder = [] {
    const char* given = std::getenv("MENDWELL_FUZZ_WORK");
    if (given && *given) return new std::string(given);
    const char* base = ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
    return new std::string(std::string(base) + "/mendwell-fuzz-" + std::to_string(::getpid()));
  }();
  static const bool ready = [] {
    // A fuzzed record may claim a file of many gigabytes (its sparse runs
    // are written out as zeros): no file this process writes grows past
    // 16 MiB, so that every input stays quick and memory-backed work
    // folders stay small, and the copy's write-failure path is fuzzed too.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur > (16u << 20)) {
      limit.rlim_cur = 16u << 20;
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::signal(SIGXFSZ, SIG_IGN);
    CreateDirectories(*folder);
    ::setenv("XDG_DATA_HOME", folder->c_str(), 1);
    if (!std::getenv("MENDWELL_FUZZ_WORK")) std::atexit([] { RemoveTree(*folder); });
    return true;
  }();
  (void)ready;
  return *folder;
}

// Writes bytes as a file of the work folder; a write that fails aborts (the
// work folder is the fuzzer's own, and the files stay below 16 MiB).
inline void WriteInputFile(const std::string& path, const uint8_t* data, size_t size) {
  FileHandle file;
  if (file.CreateTruncate(path) != kOk) std::abort();
  if (size && file.WriteAll(0, data, size) != kOk) std::abort();
}

// Opens the input as a memory-backed device.
inline Status OpenInputDevice(SectorDevice& device, const uint8_t* data, size_t size) {
  return OpenMemoryDevice(device, std::make_shared<const std::vector<uint8_t>>(data, data + size));
}

// What a user does with an engine's results: the listings by type and by
// folder, the counts, paths, and the recovery of the first files and
// folders into a folder of the work folder. A recovered name that left its
// destination would show up beside it in the work folder: that aborts.
inline void ExerciseListings(IFileRecoveryParse& engine) {
  std::vector<FileRecord> found;
  engine.ListByType(DefaultTypeFilter() + "|.other", found);
  std::vector<FileRecord> top;
  engine.ListChildren(nullptr, 0, top);
  uint32_t count = 0;
  engine.CountFiles(nullptr, 0, &count);
  const std::string out = WorkFolder() + "/out";
  size_t done = 0;
  for (const std::vector<FileRecord>* list : {&found, &top}) {
    for (const FileRecord& r : *list) {
      if (++done > 16) break;
      std::string path;
      engine.GetPath(&r, &path);
      std::vector<FileRecord> children;
      engine.ListChildren(&r, 1, children);
      engine.Recover(&r, out + "/" + std::to_string(done), 0);
      uint8_t buffer[4096];
      uint32_t got = sizeof buffer;
      engine.Extract(&r, nullptr, buffer, &got, nullptr, nullptr);
    }
  }
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(WorkFolder(), error)) {
    const std::string name = item.path().filename().string();
    if (name != "out" && name != "Quarvel Mendwell") std::abort();
  }
  for (const auto& item : std::filesystem::directory_iterator(out, error)) {
    const std::string name = item.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) std::abort();
  }
  RemoveTree(out);
}

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates):
// every name the decoders produce must be.
inline bool IsValidUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned c = p[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > n) return false;
    uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace mendwell::fuzz

// Setting a recovered file's original times, and what the report says about
// the machine that wrote it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/status.h"

namespace mendwell {

// Times as FILETIME values counted in UTC; 0 leaves that time as it is.
struct FileTimes {
  uint64_t accessed = 0;
  uint64_t modified = 0;
  uint64_t created = 0;
};

// Sets the access and modification times of a file (utimensat, to the
// nanosecond the destination keeps). The creation time is written where the
// destination file system can hold one: on an NTFS volume mounted by
// ntfs-3g through its "system.ntfs_crtime" attribute. Elsewhere Linux has
// no call that sets a birth time, and it is skipped silently. 0, or the
// status of setting the access and modification times.
Status SetFileTimes(const std::string& path, const FileTimes& times);

// The times of a file as the system reports them; created is 0 where the
// file system keeps no birth time.
Status GetFileTimes(const std::string& path, FileTimes* times);

// The machine and user a report was written on (uname, host name, user).
struct SystemInfo {
  std::string sysname;
  std::string release;
  std::string version;
  std::string host;
  std::string arch;
  std::string username;
  uint32_t uid = 0;
};

SystemInfo CurrentSystemInfo();

}  // namespace mendwell

#include "platform/file_times.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <vector>

#include "platform/time.h"

namespace mendwell {

namespace {

timespec ToTimespec(uint64_t fileTime) {
  if (fileTime == 0) return timespec{0, UTIME_OMIT};
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(FileTimeToUnix(fileTime));
  ts.tv_nsec = static_cast<long>(fileTime % 10000000ULL) * 100;
  return ts;
}

uint64_t FromTimespec(const statx_timestamp& t) {
  if (t.tv_sec < -kFileTimeUnixEpochSeconds) return 0;
  return UnixToFileTime(t.tv_sec, t.tv_nsec);
}

}  // namespace

Status SetFileTimes(const std::string& path, const FileTimes& times) {
  if (times.created != 0) {
    // ntfs-3g keeps the NTFS creation time in this attribute, as the
    // little-endian FILETIME; other file systems refuse it.
    uint8_t value[8];
    for (int i = 0; i < 8; ++i) value[i] = static_cast<uint8_t>(times.created >> (8 * i));
    (void)::setxattr(path.c_str(), "system.ntfs_crtime", value, sizeof value, 0);
  }
  if (times.accessed == 0 && times.modified == 0) return kOk;
  const timespec both[2] = {ToTimespec(times.accessed), ToTimespec(times.modified)};
  if (::utimensat(AT_FDCWD, path.c_str(), both, 0) != 0) return LastStatus();
  return kOk;
}

Status GetFileTimes(const std::string& path, FileTimes* times) {
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_ATIME | STATX_MTIME | STATX_BTIME, &st) != 0) return LastStatus();
  times->accessed = FromTimespec(st.stx_atime);
  times->modified = FromTimespec(st.stx_mtime);
  times->created = (st.stx_mask & STATX_BTIME) ? FromTimespec(st.stx_btime) : 0;
  return kOk;
}

SystemInfo CurrentSystemInfo() {
  SystemInfo info;
  struct utsname u {};
  if (::uname(&u) == 0) {
    info.sysname = u.sysname;
    info.release = u.release;
    info.version = u.version;
    info.host = u.nodename;
    info.arch = u.machine;
  }
  info.uid = static_cast<uint32_t>(::getuid());
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) info.username = found->pw_name;
  return info;
}

}  // namespace mendwell

#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mendwell {

Status CreateFolderExclusive(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return LastStatus();
  return kOk;
}

Status FileLock::AcquireFile(const std::string& path, Wait wait) {
  Status st = handle_.OpenAlways(path);
  if (st != kOk) return st;
  return Lock(wait);
}

Status FileLock::AcquireFolder(const std::string& path, Wait wait) {
  handle_.Close();
  // A trailing "/" would make open() follow a symbolic link after all.
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENOTDIR || errno == ELOOP ? kErrDirectory : LastStatus();
  handle_ = FileHandle(fd);
  return Lock(wait);
}

Status FileLock::Lock(Wait wait) {
  int op = LOCK_EX | (wait == Wait::kNo ? LOCK_NB : 0);
  int rc;
  do {
    rc = ::flock(handle_.fd(), op);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return kOk;
  Status st = errno == EWOULDBLOCK ? kErrSharingViolation : LastStatus();
  handle_.Close();
  return st;
}

}  // namespace mendwell

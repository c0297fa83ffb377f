// Advisory locks and exclusive folder creation: how several processes that
// share one data folder keep out of each other's way.
//
// The locks are flock() locks. They belong to the open file, not to the
// process or thread, so two FileLock objects conflict even inside one
// process, and the kernel drops a lock when its holder exits or crashes:
// a lock that can be taken means nobody alive is using the locked object.
#pragma once

#include <string>

#include "platform/file.h"
#include "platform/status.h"

namespace mendwell {

// Makes one folder (not its parents). 0 when this call made it; 183 when
// something with that name exists already; else the error.
Status CreateFolderExclusive(const std::string& path);

class FileLock {
 public:
  // How long Acquire waits for a lock held elsewhere.
  enum class Wait { kNo, kYes };

  FileLock() = default;
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;

  // Takes an exclusive lock on a lock file, creating the file when it is
  // missing. With Wait::kNo a lock held elsewhere gives 32 at once.
  Status AcquireFile(const std::string& path, Wait wait);
  // The same on an existing folder (never created here). A path that is
  // not a folder, or is a symbolic link, gives 267.
  Status AcquireFolder(const std::string& path, Wait wait);
  // Drops the lock (also done by the destructor).
  void Release() { handle_.Close(); }
  bool held() const { return handle_.valid(); }

 private:
  Status Lock(Wait wait);

  FileHandle handle_;
};

}  // namespace mendwell

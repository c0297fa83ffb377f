#include "app/disk_access.h"

#include <string>

#include "platform/disks.h"
#include "platform/file.h"

namespace mendwell {

DiskAccess CheckDiskAccess() {
  DiskAccess access;
  for (const std::string& node : ListDiskNodes()) {
    ++access.disks;
    FileHandle handle;
    Status st = handle.OpenReadOnly(node);
    if (st == kOk)
      ++access.readable;
    else if (access.firstError == kOk)
      access.firstError = st;
  }
  return access;
}

bool NeedsAdministratorRights(const DiskAccess& access) {
  return access.disks > 0 && access.readable == 0 && access.firstError == kErrAccessDenied;
}

}  // namespace mendwell

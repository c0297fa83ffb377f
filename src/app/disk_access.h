// Whether this user can read the machine's disks at all. A desktop user is
// usually not allowed to open raw disks; the front ends then say why and
// offer to start again with administrator rights. Image files never need
// rights.
#pragma once

#include "platform/status.h"

namespace mendwell {

struct DiskAccess {
  int disks = 0;              // disks the machine lists
  int readable = 0;           // of them, those this process can open for reading
  Status firstError = kOk;    // why the first unreadable one could not be opened
};

DiskAccess CheckDiskAccess();

// True when there are disks, none of them can be read, and rights are the
// reason (access denied, or an operation not permitted).
bool NeedsAdministratorRights(const DiskAccess& access);

}  // namespace mendwell

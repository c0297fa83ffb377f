// The ext2/3/4 superblock test that tells an ext volume from other media.
#pragma once

#include "platform/byte_view.h"

namespace mendwell {

// Tests the 1024 bytes of a superblock (found 1024 bytes into the volume):
// the magic, non-zero counts, group counts that agree, and a first data
// block that matches the block size.
bool IsExtSuperblock(ByteView superblock);

}  // namespace mendwell

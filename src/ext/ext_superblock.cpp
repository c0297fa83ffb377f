#include "ext/ext_superblock.h"

namespace mendwell {

bool IsExtSuperblock(ByteView sb) {
  if (!sb.Has(0, 1024) || sb.le16(56) != 0xEF53) return false;
  uint32_t inodes = sb.le32(0), blocks = sb.le32(4), blocksPerGroup = sb.le32(32), inodesPerGroup = sb.le32(40);
  uint32_t firstInode = sb.le32(84), firstDataBlock = sb.le32(20), logBlockSize = sb.le32(24);
  if (inodes == 0 || blocks == 0 || blocksPerGroup == 0 || inodesPerGroup == 0) return false;
  if (firstInode <= 2) return false;
  uint32_t groupsFromBlocks = (blocks - firstDataBlock - 1) / blocksPerGroup + 1;
  uint32_t groupsFromInodes = (inodes - 1) / inodesPerGroup + 1;
  if (groupsFromBlocks != groupsFromInodes) return false;
  // 1024 << log equals 1024 only for log 0 (no shift is computed, so a
  // crafted log of 32 or more cannot cause an undefined shift).
  bool blockIs1k = logBlockSize == 0;
  if (firstDataBlock != (blockIs1k ? 1u : 0u)) return false;
  return inodes > firstInode;
}

}  // namespace mendwell

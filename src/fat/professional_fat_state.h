// The sweep state of the professional FAT engine (everything it keeps
// between the directory sectors a sweep hands it), its bounds, and the
// checkpoint file that lets an interrupted sweep go on where it stopped.
//
// Checkpoint file ("<records file>_State"), little-endian, version 2:
//   "MWPFATST"  magic                        8 bytes
//   u32 version, u32 bytes per sector, u64 volume start, u64 record count,
//   u64 checkpoint mark
//   u32 root cluster, u8 boot-layout flag
//   u32 n, n x layout                        layout = u32 sectors per cluster,
//                                            u32 data start, u64 volume start,
//                                            u32 root sectors (20 bytes)
//   u32 n, n x (u32 cluster, u64 sector)     anchors, oldest first
//   u8 flag, u32 cluster, u64 sector         last folder start
//   2 x (u8 flag, layout, u32 cluster, u64 sector)
//                                            continuation and pending-pass contexts
//   u32 n, n x (u32 cluster, layout, 346-byte record)        folder map
//   u32 n, n x (u32 cluster, layout, u64 sector)             emit map
//   u32 n, n x (u8 resolved, 346-byte record)                orphans
//   u32 n, n x (u64 sector, one sector of bytes)             pending sectors
//   u32 n, n x (u8 checksum, layout, u32 cluster, u64 sector, u16 length,
//               length bytes)                                long-name tails
//   u64 FNV-1a hash of every byte before it
// A file that is short, too long, fails its hash, holds counts above the
// bounds below or values no sweep produces is not used.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "engine/file_record.h"
#include "fat/fat_boot_sector.h"
#include "fat/fat_layout_inference.h"
#include "platform/byte_view.h"
#include "platform/status.h"

namespace mendwell {

// Bounds that keep the sweep state's memory independent of the medium's
// size. What happens at each bound is said where the engine applies it
// (professional_fat_engine.h).
inline constexpr size_t kProFatMaxLayouts = 64;
inline constexpr size_t kProFatMaxAnchors = 1024;
inline constexpr size_t kProFatMaxFolders = 65536;       // folder map entries
inline constexpr size_t kProFatMaxEmitted = 131072;      // emit map entries
inline constexpr size_t kProFatMaxOrphans = 32768;
inline constexpr size_t kProFatMaxPendingBytes = 16u << 20;  // copies of unplaced sectors
inline constexpr size_t kProFatMaxTails = 1024;
// A long-name run holds at most 19 pieces of 32 bytes.
inline constexpr size_t kProFatMaxRunBytes = 19 * 32;

// Where a directory block was placed: layout, folder cluster and sector.
struct FatPlacement {
  bool valid = false;
  FatLayout layout = kNoFatLayout;
  uint32_t cluster = 0;
  uint64_t sector = 0;
};

// A folder's entry, found in its parent: recordId holds the parent's
// cluster until the record is written.
struct FatFolderEntry {
  FileRecord record;
  FatLayout layout = kNoFatLayout;  // the layout its entry was parsed under, if any
};

// A folder that holds found items, and a sector inside its data.
struct FatEmitEntry {
  FatLayout layout = kNoFatLayout;
  uint64_t sector = 0;
};

// A file entry parsed before any layout could place its folder: recordId
// holds the folder's cluster, location the sector of its directory data.
struct FatOrphan {
  FileRecord record;
  bool resolved = false;
};

// A long-name run cut off by the end of a directory block, waiting for
// the sector that continues it.
struct FatNameTail {
  uint8_t checksum = 0;
  FatLayout layout = kNoFatLayout;
  uint32_t cluster = 0;  // the folder the run belongs to
  uint64_t sector = 0;   // the sector of the block it came from
  uint16_t length = 0;   // bytes from the run's first entry to the block's end
  std::array<uint8_t, kProFatMaxRunBytes> bytes{};
};

struct ProFatSweepState {
  uint32_t rootCluster = 2;
  bool bootLayout = false;
  std::vector<FatLayout> layouts;
  std::deque<FatAnchor> anchors;
  bool hasLastFolderStart = false;
  FatAnchor lastFolderStart;
  FatPlacement continuation;
  FatPlacement pendingPass;
  std::map<uint32_t, FatFolderEntry> folders;
  std::map<uint32_t, FatEmitEntry> emit;
  std::deque<FatOrphan> orphans;
  std::map<uint64_t, std::vector<uint8_t>> pending;
  std::deque<FatNameTail> tails;

  void Clear() { *this = ProFatSweepState(); }
};

// Pending sectors a medium of this sector size may hold at once.
inline size_t ProFatMaxPendingSectors(uint32_t bytesPerSector) {
  return kProFatMaxPendingBytes / (bytesPerSector ? bytesPerSector : 512);
}

// Identifies the medium and store a checkpoint belongs to.
struct ProFatCheckpointHeader {
  uint32_t bytesPerSector = 512;
  uint64_t volumeStart = 0;
  uint64_t recordCount = 0;
  uint64_t mark = 0;  // the checkpoint this state belongs to (the caller's)
};

// Writes the state to path: to path + ".tmp" first, synced, then renamed
// over path. 0 or the error.
Status WriteSweepCheckpoint(const std::string& path, const ProFatCheckpointHeader& header,
                            const ProFatSweepState& state);

// Reads a checkpoint. False (state and header untouched) when the file is
// missing, damaged, or was written for another sector size.
bool ReadSweepCheckpoint(const std::string& path, uint32_t bytesPerSector, ProFatCheckpointHeader* header,
                         ProFatSweepState* state);

// The same two on bytes, for tests.
std::vector<uint8_t> EncodeSweepCheckpoint(const ProFatCheckpointHeader& header, const ProFatSweepState& state);
bool DecodeSweepCheckpoint(ByteView bytes, uint32_t bytesPerSector, ProFatCheckpointHeader* header,
                           ProFatSweepState* state);

}  // namespace mendwell

// The saved state of a professional NTFS scan (the "<records file>_State"
// file beside its scan log): what the engine holds in memory besides the
// result store, so that a scan resumed after a crash continues with the
// folders and MFTs it had met.
//
// Format (little-endian, no padding):
//   8 bytes  "MWPNTFS1"
//   u32      version (3)
//   u32      bytes per sector the scan used
//   u32      current sectors per cluster
//   u64      records in the store when the state was saved
//   u64      checkpoint mark (the caller's name for the checkpoint)
//   u32      MFT count, then per MFT:
//              u64 sector of record 0, u64 origin, u64 valid sectors
//              (0xFFFFFFFFFFFFFFFF: all), u32 sectors per cluster,
//              u32 run count, then per run: u64 length, u64 offset (two's
//              complement), u8 sparse (0 or 1)
//   u32      key count, then per key: u64 sector of record 0, u32 MFT index
//   u32      folder-item count, then per item: u32 record number,
//              u32 MFT index (0xFFFFFFFF: contiguous MFT), u32 sectors per
//              cluster, u64 start of a contiguous MFT
//   u32      cycle-break count, then per break: u32 record number
//   u64      FNV-1a hash of every byte before it
// A file that does not decode exactly (wrong magic, version, hash or
// length, counts above the given limits, indexes out of range) is ignored
// as a whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ntfs/old_mft_map.h"
#include "platform/byte_view.h"
#include "platform/status.h"

namespace mendwell {

inline constexpr uint32_t kProNtfsStateVersion = 3;
inline constexpr const char* kProNtfsStateSuffix = "_State";
// Runs kept per MFT in a state file: far more than a runlist in one record
// can hold.
inline constexpr uint32_t kMaxStateRunsPerMft = 8192;

// A parent folder met by a parent walk, waiting for the folder pass.
struct ProNtfsFolderItem {
  uint32_t number = 0;
  RecordPlacement placement;
};

struct ProNtfsState {
  uint32_t bytesPerSector = 512;
  uint32_t sectorsPerCluster = 8;
  uint64_t recordCount = 0;
  uint64_t mark = 0;
  std::vector<OldMft> mfts;
  std::map<uint64_t, uint32_t> keys;
  std::vector<ProNtfsFolderItem> items;
  // Folders at which parent walks end because their chain runs in a circle:
  // a resumed scan must end its walks where the first part did.
  std::vector<uint32_t> cycleBreaks;
};

std::vector<uint8_t> EncodeProNtfsState(const ProNtfsState& state);

// False when the bytes are not a whole, undamaged state of this version, or
// hold more than maxItems folder items or maxBreaks cycle breaks.
bool DecodeProNtfsState(ByteView bytes, size_t maxItems, size_t maxBreaks, ProNtfsState* state);

// Writes the state to path durably: a temporary file beside it, written and
// synced, then renamed over path. 0 or the error.
Status WriteProNtfsState(const std::string& path, const ProNtfsState& state);

}  // namespace mendwell

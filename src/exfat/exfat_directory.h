// exFAT directory entries and entry sets, their time stamps, and the
// up-case table that names are hashed with.
//
// A directory is a run of 32-byte entries. The first byte is the entry type;
// bit 7 (0x80) is the in-use bit, which deletion clears and nothing else:
// a deleted file keeps its entries with types 0x05, 0x40 and 0x41, its
// names, sizes, times and first cluster. Type 0x00 ends a directory.
//
// A file or folder is an entry set: a File entry (0x85), a Stream Extension
// (0xC0) and File Name entries (0xC1), in this order, with the File entry's
// set checksum over all of them.
//
// File entry (0x85):
//   1  1  secondary count (the entries that follow in the set, 2..18)
//   2  2  set checksum
//   4  2  attributes (0x10 folder)
//   8  4  created     12 4  modified     16 4  accessed  (time stamps)
//   20 1  created, 10 ms units (0..199)  21 1  modified, 10 ms units
//   22 1  created UTC offset  23 1  modified UTC offset  24 1  accessed UTC offset
// Stream Extension (0xC0):
//   1  1  flags: 0x01 allocation possible, 0x02 NoFatChain (the clusters
//         are contiguous and the FAT holds nothing for them)
//   3  1  name length in UTF-16 units (1..255)
//   4  2  name hash (of the up-cased name)
//   8  8  valid data length (bytes written; the rest reads as zero)
//   20 4  first cluster
//   24 8  data length (bytes allocated)
// File Name (0xC1): 2 30  fifteen UTF-16 units of the name.
//
// Time stamp (32 bits): seconds / 2 (bits 0-4), minutes (5-10), hours
// (11-15), day (16-20), month (21-24), year - 1980 (25-31). UTC offset
// byte: bit 7 set when valid, bits 0-6 a signed count of 15 minutes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_view.h"

namespace mendwell {

inline constexpr size_t kExfatEntrySize = 32;
inline constexpr uint8_t kExfatInUse = 0x80;
// Entry types with the in-use bit cleared, as deleted entries carry them.
inline constexpr uint8_t kExfatTypeFile = 0x05;
inline constexpr uint8_t kExfatTypeStream = 0x40;
inline constexpr uint8_t kExfatTypeName = 0x41;
// Entries of the root directory (in use).
inline constexpr uint8_t kExfatBitmapEntry = 0x81;
inline constexpr uint8_t kExfatUpcaseEntry = 0x82;
inline constexpr uint8_t kExfatLabelEntry = 0x83;

inline constexpr uint16_t kExfatAttrFolder = 0x10;
inline constexpr uint8_t kExfatNoFatChain = 0x02;
inline constexpr uint32_t kExfatMaxNameUnits = 255;
inline constexpr uint32_t kExfatNameUnitsPerEntry = 15;
// A stream entry and 17 name entries (255 units).
inline constexpr uint32_t kExfatMaxSecondaries = 18;
// The largest directory the format allows.
inline constexpr uint64_t kExfatMaxDirectoryBytes = 256ull << 20;

// FILETIME of a time stamp with its 10 ms part and UTC offset byte. With a
// valid offset the result is UTC (the stamp minus the offset), as NTFS
// stamps are; without one the stamp is taken as it stands, as FAT stamps
// are. A stamp that is no calendar time gives 0; a 10 ms part above 199 is
// ignored.
uint64_t ExfatTimeToFileTime(uint32_t stamp, uint8_t tenMs, uint8_t utcOffset);

// The set checksum of `entries` (whole 32-byte entries): every byte except
// bytes 2 and 3 of the first entry, each entry's type taken with the in-use
// bit set, so that a deleted set checks as it did when it was written.
uint16_t ExfatSetChecksum(ByteView entries);

// One Stream Extension entry.
struct ExfatStreamEntry {
  bool inUse = false;
  uint8_t flags = 0;
  uint8_t nameLength = 0;
  uint16_t nameHash = 0;
  uint64_t validDataLength = 0;
  uint32_t firstCluster = 0;
  uint64_t dataLength = 0;

  bool NoFatChain() const { return (flags & kExfatNoFatChain) != 0; }
};

// Decodes 32 bytes as a Stream Extension, in use or deleted; false when
// the type is another.
bool DecodeExfatStreamEntry(ByteView entry, ExfatStreamEntry* out);

// One file or folder: a File entry with its secondaries, checksum verified.
struct ExfatEntrySet {
  size_t offset = 0;        // of the File entry in the bytes decoded
  uint32_t entryCount = 0;  // the File entry and its secondaries
  bool inUse = false;       // the File entry's in-use bit
  uint16_t attributes = 0;
  uint64_t created = 0;  // FILETIME (ExfatTimeToFileTime); 0 when invalid
  uint64_t modified = 0;
  uint64_t accessed = 0;
  ExfatStreamEntry stream;
  size_t streamOffset = 0;   // of the Stream Extension in the bytes decoded
  std::u16string nameUnits;  // the name, nameLength units at most
  std::string name;          // the same in UTF-8

  bool IsFolder() const { return (attributes & kExfatAttrFolder) != 0; }
  // Bytes of the file that hold written data: the valid data length, never
  // more than the data length (a larger one is damage).
  uint64_t ValidBytes() const {
    return stream.validDataLength < stream.dataLength ? stream.validDataLength : stream.dataLength;
  }
};

enum class ExfatSetResult {
  kValid,    // *out holds the set
  kNotASet,  // no File entry here, or the set is damaged (checksum, order, lengths)
  kCut,      // the set passes the end of the bytes: decode it with more of them
};

// Decodes the entry set whose File entry is at `offset` of `bytes` (offset a
// multiple of 32 or not). A set is valid when its File entry (0x85 or 0x05)
// counts 2 to 18 secondaries, all inside the bytes, with the in-use bit of
// the File entry; the first is a Stream Extension, the next ones File Name
// entries enough for the name length (1..255), any further ones other
// secondaries; and the set checksum matches. The name is the first
// nameLength units of the name entries, cut at a NUL unit; names are not
// decoded when withName is false (the set is still checked).
ExfatSetResult DecodeExfatEntrySet(ByteView bytes, size_t offset, ExfatEntrySet* out, bool withName = true);

// The decoding half of a sweep for old directory data: every valid entry
// set, in use or deleted, that lies wholly in `block` (a sector or cluster
// of a volume, or any bytes), in order, appended to *out with offsets into
// the block. Entries are tried at every 32-byte boundary; a valid set is
// skipped whole. Returns the offset of the first set that the end of the
// block cuts, block.size() rounded down to 32 bytes when none: a caller
// sweeping consecutive blocks hands the bytes from there again in front of
// the next block, so that no set is lost at a boundary.
size_t FindExfatEntrySets(ByteView block, std::vector<ExfatEntrySet>* out);

// The up-case table: for each UTF-16 unit, its upper-case unit. On disk a
// run of 16-bit units; 0xFFFF followed by a count N stands for N units
// that map to themselves. Units the table does not reach map to
// themselves.
class ExfatUpcaseTable {
 public:
  // Decodes an on-disk table (compressed or not).
  void Decode(ByteView bytes);
  uint16_t Upper(uint16_t unit) const { return unit < map_.size() ? map_[unit] : unit; }
  size_t size() const { return map_.size(); }

 private:
  std::vector<uint16_t> map_;
};

// The table checksum of an up-case table's bytes (as in its directory entry).
uint32_t ExfatTableChecksum(ByteView bytes);

// The name hash a Stream Extension keeps: over the up-cased units, low
// byte then high byte.
uint16_t ExfatNameHash(std::u16string_view name, const ExfatUpcaseTable& upcase);

}  // namespace mendwell

// Helpers shared by the structure walkers (not part of the carving
// interface): results, bounded field reads, forward searches, checksums and
// inflating through a FileReader.
#pragma once

#include <cstdint>
#include <string_view>

#include "carving/structure_walkers.h"

namespace mendwell::walk {

inline constexpr uint64_t kNoEnd = UINT64_MAX;

inline WalkResult Exact(uint64_t size) { return WalkResult{WalkOutcome::kExact, size}; }
inline WalkResult Unknown() { return WalkResult{WalkOutcome::kUnknown, 0}; }
inline WalkResult Broken() { return WalkResult{WalkOutcome::kBroken, 0}; }
// The exact size when it lies within the reader's limit, else broken.
inline WalkResult ExactWithin(const FileReader& file, uint64_t size) {
  return size != 0 && size <= file.limit() ? Exact(size) : Broken();
}

// The n bytes at offset, or an empty view when not all of them are there
// (past the limit, or a read failed).
inline ByteView Need(FileReader& file, uint64_t offset, size_t n) {
  ByteView v = file.At(offset, n);
  return v.size() == n ? v : ByteView();
}

// offset + length, or kNoEnd when the sum overflows.
inline uint64_t Add(uint64_t offset, uint64_t length) {
  return length > kNoEnd - 1 - offset ? kNoEnd : offset + length;
}

// The first offset at or after from, and before `before`, where text
// occurs; kNoEnd when there is none.
uint64_t FindForward(FileReader& file, uint64_t from, std::string_view text, uint64_t before = kNoEnd);

// CRC-32 (zlib's) of length bytes from offset; false when they cannot all
// be read.
bool Crc32Of(FileReader& file, uint64_t offset, uint64_t length, uint32_t* crc);

// Inflates one deflate stream from offset: raw deflate (windowBits -15) or
// zlib (15). On success *consumed holds the compressed bytes up to the
// stream's end, *produced the inflated length and *crc its CRC-32 (when
// crc is not null). False for a damaged or cut stream.
bool InflateStream(FileReader& file, uint64_t offset, int windowBits, uint64_t* consumed, uint64_t* produced,
                   uint32_t* crc);

}  // namespace mendwell::walk

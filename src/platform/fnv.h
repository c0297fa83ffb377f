// FNV-1a, 64 bits: the check sum at the end of the state files a scan saves
// at its checkpoints, which tells a whole file from a damaged one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mendwell {

inline constexpr uint64_t kFnv1aOffset = 14695981039346656037ull;

// Goes on from `hash` (kFnv1aOffset for a fresh sum) over the bytes.
inline uint64_t Fnv1a(const uint8_t* data, size_t size, uint64_t hash = kFnv1aOffset) {
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
  return hash;
}

}  // namespace mendwell

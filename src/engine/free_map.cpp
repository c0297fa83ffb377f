#include "engine/free_map.h"

#include <algorithm>

namespace mendwell {

void FreeMap::Reset(uint64_t originSector, uint64_t sectorsPerCluster, uint64_t limitSectors, uint64_t count) {
  origin = originSector;
  sectorsPerBit = sectorsPerCluster ? sectorsPerCluster : 1;
  limit = limitSectors;
  used.assign(static_cast<size_t>((count + 7) / 8), 0);
  bits = count;
}

void FreeMap::NextFreeExtent(uint64_t* position, uint64_t* length) const {
  *length = 0;
  if (*position > limit) {
    *position = limit;
    return;
  }
  const uint64_t spb = sectorsPerBit ? sectorsPerBit : 1;
  uint64_t p = *position > origin ? *position - origin : 0;
  const uint64_t q = p / spb;
  auto isSet = [&](uint64_t bit) { return (used[bit / 8] >> (bit % 8)) & 1; };
  if (q < bits) {
    // Whole bytes of one kind are skipped at once.
    uint64_t b = q;
    while (b < bits && isSet(b)) b += (b % 8 == 0 && used[b / 8] == 0xFF) ? 8 : 1;
    if (b < bits) {
      // A position inside a free cluster starts the run there; one inside a
      // used cluster moves to the start of the next free one.
      if (b > q) p = b * spb;
      uint64_t e = b;
      while (e < bits && !isSet(e)) e += (e % 8 == 0 && used[e / 8] == 0) ? 8 : 1;
      *length = std::min(e, bits) * spb - p;
    }
  }
  const uint64_t absolute = p + origin;
  if (absolute + *length > limit) *length = absolute < limit ? limit - absolute : 0;
  *position = absolute;
}

bool FreeMap::Uses(uint64_t first, uint64_t count) const {
  const uint64_t end = std::min(first + std::min(count, UINT64_MAX - first), limit);
  if (first >= end) return false;
  if (first < origin) return true;
  const uint64_t perBit = std::max<uint64_t>(1, sectorsPerBit);
  uint64_t bit = (first - origin) / perBit;
  const uint64_t last = std::min((end - 1 - origin) / perBit + 1, bits);
  while (bit < last) {
    const uint8_t byte = used[bit / 8];
    if (bit % 8 == 0 && last - bit >= 8) {  // a whole byte at once
      if (byte != 0) return true;
      bit += 8;
      continue;
    }
    if ((byte >> (bit % 8)) & 1) return true;
    ++bit;
  }
  return false;
}

}  // namespace mendwell

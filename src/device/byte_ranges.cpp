#include "device/byte_ranges.h"

#include <algorithm>

namespace mendwell {

ByteRanges::ByteRanges(const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
  for (const auto& [first, end] : ranges) Add(first, end);
}

void ByteRanges::Add(uint64_t first, uint64_t end) {
  if (first >= end) return;
  // The first range that could touch [first, end): the one before first, if
  // it reaches it.
  auto it = ranges_.upper_bound(first);
  if (it != ranges_.begin() && std::prev(it)->second >= first) --it;
  while (it != ranges_.end() && it->first <= end) {
    first = std::min(first, it->first);
    end = std::max(end, it->second);
    it = ranges_.erase(it);
  }
  ranges_.emplace(first, end);
}

uint64_t ByteRanges::FirstIn(uint64_t first, uint64_t end) const {
  auto it = ranges_.upper_bound(first);
  if (it != ranges_.begin() && std::prev(it)->second > first) return first;
  if (it != ranges_.end() && it->first < end) return it->first;
  return end;
}

bool ByteRanges::Covers(uint64_t first, uint64_t end) const {
  if (first >= end) return true;
  auto it = ranges_.upper_bound(first);
  if (it == ranges_.begin()) return false;
  --it;
  return it->first <= first && it->second >= end;
}

std::vector<std::pair<uint64_t, uint64_t>> ByteRanges::List() const {
  return {ranges_.begin(), ranges_.end()};
}

}  // namespace mendwell

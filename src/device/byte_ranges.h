// A set of byte ranges [first, end) of a medium, kept sorted and merged:
// the areas of a failing medium known to be unreadable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace mendwell {

class ByteRanges {
 public:
  ByteRanges() = default;
  // From a list of ranges in any order; empty and reversed ones are left
  // out, overlapping ones merged.
  ByteRanges(const std::vector<std::pair<uint64_t, uint64_t>>& ranges);  // NOLINT: a list reads as a set

  // Adds [first, end); adjacent and overlapping ranges merge.
  void Add(uint64_t first, uint64_t end);
  // The start of the first range that meets [first, end), clipped to
  // first; end when none does.
  uint64_t FirstIn(uint64_t first, uint64_t end) const;
  // Whether every byte of [first, end) is in the set.
  bool Covers(uint64_t first, uint64_t end) const;
  bool empty() const { return ranges_.empty(); }
  size_t size() const { return ranges_.size(); }
  void clear() { ranges_.clear(); }
  // The ranges in ascending order.
  std::vector<std::pair<uint64_t, uint64_t>> List() const;

 private:
  std::map<uint64_t, uint64_t> ranges_;  // first -> end, disjoint, not touching
};

}  // namespace mendwell

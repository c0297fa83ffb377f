// The folders a parent walk has met, so that a walk over damaged links that
// run in a circle ends. Short walks (nearly all) are searched in place; a
// long one moves to a hash set.
#pragma once

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace mendwell {

class VisitedNumbers {
 public:
  void Add(uint32_t n) {
    if (set_.empty() && few_.size() < kInPlace) {
      few_.push_back(n);
      return;
    }
    if (set_.empty()) set_.insert(few_.begin(), few_.end());
    set_.insert(n);
  }
  bool Contains(uint32_t n) const {
    return set_.empty() ? std::find(few_.begin(), few_.end(), n) != few_.end() : set_.count(n) != 0;
  }

 private:
  static constexpr size_t kInPlace = 32;
  std::vector<uint32_t> few_;
  std::unordered_set<uint32_t> set_;
};

}  // namespace mendwell

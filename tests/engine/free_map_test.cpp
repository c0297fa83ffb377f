#include "engine/free_map.h"

#include <gtest/gtest.h>

namespace mendwell {
namespace {

// 4 sectors per cluster from sector 10 on, 6 clusters, a volume of 40
// sectors: clusters 0, 3 and 4 in use, so the free runs are sectors 14-21
// and 30-33 (clusters 1-2 and 5).
FreeMap SampleMap() {
  FreeMap map;
  map.Reset(10, 4, 40, 6);
  map.MarkUsed(0);
  map.MarkUsed(3);
  map.MarkUsed(4);
  return map;
}

TEST(FreeMap, NextFreeExtentFromAnyPosition) {
  const FreeMap map = SampleMap();
  const struct {
    uint64_t from;
    uint64_t position;
    uint64_t length;
  } cases[] = {
      {0, 14, 8},    // before the origin: never free
      {10, 14, 8},   // a used cluster: the next free run
      {11, 14, 8},   // inside a used cluster: the run starts at its cluster
      {14, 14, 8},   // at a free run
      {15, 15, 7},   // inside a free cluster: the run ends where it did
      {21, 21, 1},   // the last sector of a free run
      {22, 30, 4},   // in use up to the last cluster
      {27, 30, 4},   // inside a used cluster
      {31, 31, 3},   // inside the last cluster
      {36, 36, 0},   // past the map, before the volume's end
      {40, 40, 0},   // the volume's end
      {50, 40, 0},   // past it
  };
  for (const auto& c : cases) {
    uint64_t position = c.from, length = 99;
    map.NextFreeExtent(&position, &length);
    EXPECT_EQ(position, c.position) << "from " << c.from;
    EXPECT_EQ(length, c.length) << "from " << c.from;
  }
}

}  // namespace
}  // namespace mendwell

// Layouts inferred from folder starts, and the placements they give.
#include "fat/fat_layout_inference.h"

#include <gtest/gtest.h>

namespace mendwell {
namespace {

TEST(FatLayoutInference, TwoFolderStartsGiveTheDataArea) {
  // Clusters 5 and 9 seen at sectors 1000 and 1032: 8 sectors per cluster,
  // cluster 2 at 976; cluster 6 then lies at 1008.
  FatLayout layout;
  ASSERT_TRUE(InferLayout({5, 1000}, {9, 1032}, 0, &layout));
  EXPECT_EQ(layout, (FatLayout{8, 976, 0, 32}));
  ASSERT_TRUE(InferLayout({9, 1032}, {5, 1000}, 0, &layout));  // either order
  EXPECT_EQ(layout.dataStart, 976u);
  EXPECT_EQ(FindLayout({layout}, 6, 1008), 0);
  EXPECT_EQ(FindLayout({layout}, 6, 1009), -1);
  EXPECT_EQ(FindLayout({layout}, 0, 976 - 32), 0);  // the fixed root region

  // Expressed from the engine's volume start when cluster 2 lies after it;
  // an old volume that began before it keeps its own start.
  ASSERT_TRUE(InferLayout({5, 1000}, {9, 1032}, 900, &layout));
  EXPECT_EQ(layout, (FatLayout{8, 76, 900, 32}));
  ASSERT_TRUE(InferLayout({5, 1000}, {9, 1032}, 2000, &layout));
  EXPECT_EQ(layout, (FatLayout{8, 0, 976, 32}));
  EXPECT_EQ(ClusterToSector(layout, 9), 1032u);
}

TEST(FatLayoutInference, FolderStartsThatFixNoGeometryGiveNone) {
  struct Case {
    FatAnchor a, b;
    const char* why;
  } cases[] = {
      {{5, 1000}, {8, 1030}, "10 sectors per cluster"},
      {{5, 1000}, {9, 1012}, "3 sectors per cluster"},
      {{5, 1000}, {6, 1256}, "256 sectors per cluster"},
      {{5, 1000}, {9, 1001}, "a fraction of a sector"},
      {{5, 1000}, {5, 2000}, "the same cluster"},
      {{9, 1000}, {5, 1032}, "the larger cluster at the smaller sector"},
      {{100, 50}, {101, 58}, "cluster 2 before sector 0"},
      {{1, 1000}, {3, 1016}, "cluster 1 is no folder"},
  };
  for (const Case& c : cases) {
    FatLayout layout{};
    EXPECT_FALSE(InferLayout(c.a, c.b, 0, &layout)) << c.why;
  }
}

TEST(FatLayoutInference, PlacementsUnderALayout) {
  const FatLayout layout{8, 976, 0, 32};
  struct Case {
    uint64_t sector;
    bool aligned;
    uint32_t alignedCluster;
    bool contained;
    uint32_t containedCluster;
  } cases[] = {
      {976, true, 2, true, 2},     {984, true, 3, true, 3},    {990, false, 0, true, 3},
      {960, true, 0, true, 0},     {950, false, 0, true, 0},   {944, false, 0, true, 0},
      {943, false, 0, false, 0},   {975, false, 0, true, 0},
  };
  for (const Case& c : cases) {
    uint32_t cluster = 99;
    EXPECT_EQ(AlignedCluster(layout, c.sector, &cluster), c.aligned) << c.sector;
    if (c.aligned) {
      EXPECT_EQ(cluster, c.alignedCluster) << c.sector;
    }
    EXPECT_EQ(ContainingCluster(layout, c.sector, &cluster), c.contained) << c.sector;
    if (c.contained) {
      EXPECT_EQ(cluster, c.containedCluster) << c.sector;
    }
  }
  EXPECT_TRUE(ClusterRangeHolds(layout, 5, 1007));
  EXPECT_FALSE(ClusterRangeHolds(layout, 5, 1008));
  EXPECT_TRUE(ClusterRangeHolds(layout, 0, 944));
  EXPECT_FALSE(ClusterRangeHolds(kNoFatLayout, 5, 1000));
}

TEST(FatLayoutInference, NearestLayoutLeavesTheBootLayoutOut) {
  const std::vector<FatLayout> layouts = {{8, 500, 0, 0}, {2, 1000, 0, 32}, {4, 3000, 0, 32}};
  EXPECT_EQ(NearestLayout({}, false, 5000), -1);
  EXPECT_EQ(NearestLayout({layouts[0]}, true, 5000), 0);
  EXPECT_EQ(NearestLayout(layouts, false, 2000), 1);
  EXPECT_EQ(NearestLayout(layouts, false, 3000), 2);
  EXPECT_EQ(NearestLayout(layouts, false, 700), 0);
  EXPECT_EQ(NearestLayout(layouts, true, 700), 0);  // none at or below: the first
  EXPECT_EQ(NearestLayout(layouts, true, 900), 0);
  EXPECT_EQ(NearestLayout(layouts, true, 968), 1);  // the root region before 1000
  EXPECT_EQ(NearestLayout(layouts, true, 1200), 1);
}

}  // namespace
}  // namespace mendwell

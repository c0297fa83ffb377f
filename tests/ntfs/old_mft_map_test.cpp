// Placing records of old volumes, the cluster sizes the professional engine
// assumes and derives, and its saved state.
#include "ntfs/old_mft_map.h"

#include <gtest/gtest.h>

#include "ntfs/professional_ntfs_state.h"
#include "record_builder.h"

namespace mendwell {
namespace {

TEST(DefaultProfessionalSpc, FollowsTheVolumeSize) {
  constexpr uint64_t kMiB = 2048;  // 512-byte sectors
  const struct {
    uint64_t sectors;
    uint32_t spc;
  } cases[] = {{5 * kMiB, 8},        {7 * kMiB, 8},      {7 * kMiB + 1, 1},   {300 * kMiB, 1},
               {512 * kMiB, 1},      {512 * kMiB + 1, 2}, {1024 * kMiB, 2},   {1536 * kMiB, 4},
               {2048 * kMiB, 4},     {2048 * kMiB + 1, 8}, {0, 8},            {UINT64_MAX, 8}};
  for (const auto& c : cases) EXPECT_EQ(DefaultProfessionalSpc(c.sectors), c.spc) << c.sectors;
}

// A non-resident attribute with the given runs, allocated size and first VCN.
std::vector<uint8_t> DataAttribute(const std::vector<uint8_t>& pairs, uint64_t allocated, uint64_t vcn = 0) {
  std::vector<uint8_t> a(0x48 + pairs.size(), 0);
  PutLe32(a.data(), 0x80);
  PutLe32(a.data() + 4, static_cast<uint32_t>(a.size()));
  a[8] = 1;
  PutLe64(a.data() + 0x10, vcn);
  PutLe16(a.data() + 0x20, 0x40);
  PutLe64(a.data() + 0x28, allocated);
  std::copy(pairs.begin(), pairs.end(), a.begin() + 0x40);
  return a;
}

TEST(SpcFromAttribute, AllocatedSizeOverClusters) {
  const struct {
    std::vector<uint8_t> pairs;
    uint64_t allocated;
    uint64_t vcn;
    uint32_t spc;
  } cases[] = {
      {{0x11, 0x04, 0x10}, 4 * 4096, 0, 8},                    // 4 clusters of 4 KiB
      {{0x11, 0x02, 0x10, 0x01, 0x02}, 4 * 1024, 0, 2},        // with a sparse run
      {{0x11, 0x01, 0x10}, 3 * 512, 0, 0},                     // 3 sectors: no cluster size
      {{0x11, 0x01, 0x10}, 4u << 20, 0, 0},                    // 4 MiB clusters
      {{0x11, 0x04, 0x10}, 4 * 4096 + 512, 0, 0},              // not whole clusters
      {{0x11, 0x04, 0x10}, 4 * 4096, 7, 0},                    // a later extent
      {{}, 4096, 0, 0},                                        // no runs
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> a = DataAttribute(c.pairs, c.allocated, c.vcn);
    EXPECT_EQ(SpcFromAttribute(ByteView(a.data(), a.size()), 512), c.spc) << c.allocated;
  }
}

TEST(OldMftMap, PlacesRecordsInTheMftThatMapsThemExactly) {
  OldMftMap map;
  // Volume at sector 2048 with 8-sector clusters; its MFT in two runs:
  // records 0-15 at cluster 10, records 16-47 at cluster 100.
  ASSERT_TRUE(map.Register(2048 + 80, {{4, 10, false}, {8, 90, false}}, 8, 512, 0));
  EXPECT_EQ(map.mfts()[0].origin, 2048u);
  uint64_t sector = 0;
  ASSERT_TRUE(map.RecordSector({0, 8, kNoSector}, 20, 2, &sector));
  EXPECT_EQ(sector, 2048u + 800 + 8);
  EXPECT_FALSE(map.RecordSector({0, 8, kNoSector}, 48, 2, &sector));

  RecordPlacement p = map.Locate(2048 + 800 + 8, 20, 2, 1);
  EXPECT_EQ(p.mft, 0u);
  EXPECT_EQ(p.sectorsPerCluster, 1u);
  EXPECT_EQ(map.Origin(p, 0), 2048u);
  // A record of that number elsewhere lies in an MFT running around it.
  p = map.Locate(9000, 20, 2, 1);
  EXPECT_EQ(p.mft, kNoMft);
  EXPECT_EQ(p.mftStart, 9000u - 40);
  ASSERT_TRUE(map.RecordSector(p, 14, 2, &sector));
  EXPECT_EQ(sector, 9000u - 40 + 28);
  EXPECT_EQ(map.Origin(p, 77), 77u);
  // A number that would put record 0 before the device's start places nothing.
  p = map.Locate(10, 20, 2, 1);
  EXPECT_FALSE(map.RecordSector(p, 5, 2, &sector));
  // The same key again replaces the entry; earlier placements keep theirs.
  ASSERT_TRUE(map.Register(2048 + 80, {{48, 10, false}}, 8, 512, 0));
  EXPECT_EQ(map.mfts().size(), 2u);
  EXPECT_EQ(map.keys().at(2048 + 80), 1u);
  ASSERT_TRUE(map.RecordSector({0, 8, kNoSector}, 20, 2, &sector));
  EXPECT_EQ(sector, 2048u + 800 + 8);
}

TEST(OldMftMap, HoldsRecordsOnlyUpToItsInitializedSize) {
  OldMftMap map;
  // 1 KiB clusters at origin 0; 32 records allocated at cluster 100, the
  // first 20 written (initialized).
  ASSERT_TRUE(map.Register(200, {{32, 100, false}}, 2, 512, 0, 20 * 1024));
  EXPECT_EQ(map.mfts()[0].validSectors, 40u);
  uint64_t sector = 0;
  const RecordPlacement inMft{0, 2, kNoSector};
  ASSERT_TRUE(map.RecordSector(inMft, 19, 2, &sector));
  EXPECT_EQ(sector, 238u);
  EXPECT_FALSE(map.RecordSector(inMft, 20, 2, &sector));
  // A record in the allocated but unwritten part belongs to no known MFT.
  EXPECT_EQ(map.Locate(238, 19, 2, 2).mft, 0u);
  const RecordPlacement stale = map.Locate(250, 25, 2, 2);
  EXPECT_EQ(stale.mft, kNoMft);
  EXPECT_EQ(stale.mftStart, 200u);
  // For it, the written records are another volume's; the unwritten ones
  // and everything outside the MFT are not.
  const struct {
    uint64_t sector;
    bool foreign;
  } cases[] = {{200, true}, {239, true}, {240, false}, {263, false}, {199, false}, {5000, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(map.ForeignRecordAt(c.sector, stale), c.foreign) << c.sector;
    EXPECT_FALSE(map.ForeignRecordAt(c.sector, inMft)) << c.sector;
  }
  EXPECT_FALSE(map.Register(300, {{32, 100, false}}, 2, 512, 0, 511));  // not one sector written
}

TEST(OldMftMap, RefusesRunlistsNoMftCanHave) {
  const struct {
    uint64_t key;
    NtfsRunlist runs;
    uint32_t spc;
  } cases[] = {
      {1000, {}, 8},                     // no runs
      {1000, {{4, 10, true}}, 8},        // starts with a hole
      {1000, {{4, -10, false}}, 8},      // before cluster 0
      {1000, {{4, 200, false}}, 8},      // cluster 0 before sector 0
      {1000, {{4, 10, false}}, 3},       // no cluster size
      {1000, {{4, 10, false}}, 8192},    // 4 MiB clusters
  };
  OldMftMap map;
  for (const auto& c : cases) EXPECT_FALSE(map.Register(c.key, c.runs, c.spc, 512, 0)) << c.spc;
  EXPECT_TRUE(map.mfts().empty());
  for (size_t i = 0; i < kMaxOldMfts; ++i) EXPECT_TRUE(map.Register(1000 + i, {{4, 1, false}}, 8, 512, 0));
  EXPECT_FALSE(map.Register(5000, {{4, 1, false}}, 8, 512, 0));
}

ProNtfsState SampleState() {
  ProNtfsState s;
  s.bytesPerSector = 512;
  s.sectorsPerCluster = 4;
  s.recordCount = 1234;
  OldMftMap map;
  map.Register(2128, {{4, 10, false}, {8, -3, false}, {2, 0, true}}, 8, 512, 0);
  map.Register(5000, {{16, 300, false}}, 2, 512, 0, 20 * 512);
  s.mfts = map.mfts();
  s.keys = map.keys();
  s.items = {{14, {0, 8, kNoSector}}, {21, {kNoMft, 1, 2816}}, {99, {1, 2, kNoSector}}};
  s.cycleBreaks = {20, 4000000000u};
  return s;
}

TEST(ProNtfsState, RoundTripsAndRejectsEveryDamage) {
  const ProNtfsState s = SampleState();
  const std::vector<uint8_t> bytes = EncodeProNtfsState(s);
  ProNtfsState back;
  ASSERT_TRUE(DecodeProNtfsState(ByteView(bytes.data(), bytes.size()), 100, 100, &back));
  EXPECT_EQ(back.sectorsPerCluster, 4u);
  EXPECT_EQ(back.recordCount, 1234u);
  ASSERT_EQ(back.mfts.size(), 2u);
  EXPECT_EQ(back.mfts[0].origin, 2048u);
  ASSERT_EQ(back.mfts[0].runs.size(), 3u);
  EXPECT_EQ(back.mfts[0].runs[1].offset, -3);
  EXPECT_TRUE(back.mfts[0].runs[2].sparse);
  EXPECT_EQ(back.mfts[0].validSectors, UINT64_MAX);
  EXPECT_EQ(back.mfts[1].validSectors, 20u);
  EXPECT_EQ(back.keys, s.keys);
  ASSERT_EQ(back.items.size(), 3u);
  EXPECT_EQ(back.items[1].placement.mftStart, 2816u);
  EXPECT_EQ(back.items[2].placement.mft, 1u);
  EXPECT_EQ(back.cycleBreaks, (std::vector<uint32_t>{20, 4000000000u}));
  // Too many items or breaks for the reader's limits.
  EXPECT_FALSE(DecodeProNtfsState(ByteView(bytes.data(), bytes.size()), 2, 100, &back));
  EXPECT_FALSE(DecodeProNtfsState(ByteView(bytes.data(), bytes.size()), 100, 1, &back));
  // Every cut and every flipped byte is noticed.
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_FALSE(DecodeProNtfsState(ByteView(bytes.data(), n), 100, 100, &back)) << n;
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::vector<uint8_t> damaged = bytes;
    damaged[i] ^= 0x40;
    EXPECT_FALSE(DecodeProNtfsState(ByteView(damaged.data(), damaged.size()), 100, 100, &back)) << i;
  }
}

// Rewrites the trailing hash so that only the structure is wrong.
void Rehash(std::vector<uint8_t>& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i + 8 < bytes.size(); ++i) {
    h ^= bytes[i];
    h *= 0x100000001b3ull;
  }
  PutLe64(bytes.data() + bytes.size() - 8, h);
}

TEST(ProNtfsState, RejectsStructuresOutsideTheLimits) {
  const std::vector<uint8_t> good = EncodeProNtfsState(SampleState());
  // Offsets in the encoding of SampleState: the MFT count ends the header,
  // MFT 0 follows (32 + 3 runs of 17), MFT 1 (32 + 17), the keys (count and
  // 2 of 12 bytes), the items (count and 3 of 20), the breaks.
  const size_t kMftCount = 36, kMft0 = kMftCount + 4, kKeys = kMft0 + 83 + 49, kItemCount = kKeys + 4 + 24;
  const size_t kValid0 = kMft0 + 16, kRunCount0 = kMft0 + 28, kKeyIndex0 = kKeys + 4 + 8, kItem0Mft = kItemCount + 8,
               kBreakCount = kItemCount + 4 + 3 * 20;
  ProNtfsState back;
  {
    std::vector<uint8_t> b = good;
    Rehash(b);
    ASSERT_TRUE(DecodeProNtfsState(ByteView(b.data(), b.size()), 100, 100, &back));
  }
  const struct {
    size_t at;
    uint32_t value;
    uint32_t bytes;
  } cases[] = {{kMftCount, 0xFFFFFFFF, 4}, {kMftCount, kMaxOldMfts + 1, 4}, {kValid0, 0, 8},
               {kRunCount0, 0x7FFFFFFF, 4}, {kKeyIndex0, 2, 4},            {kItemCount, 0xFFFFFFFF, 4},
               {kItem0Mft, 5, 4},          {kBreakCount, 0xFFFFFFFF, 4}};
  for (const auto& c : cases) {
    std::vector<uint8_t> b = good;
    if (c.bytes == 8)
      PutLe64(b.data() + c.at, c.value);
    else
      PutLe32(b.data() + c.at, c.value);
    Rehash(b);
    EXPECT_FALSE(DecodeProNtfsState(ByteView(b.data(), b.size()), 100, 100, &back)) << c.at;
  }
}

}  // namespace
}  // namespace mendwell

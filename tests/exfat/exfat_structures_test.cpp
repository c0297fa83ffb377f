// The exFAT structures: boot region, entry sets, time stamps, the up-case
// table and the volume's cluster walks, on the volumes made by mkfs.exfat
// and exfat-fuse (tests/fixtures/exfat), on hand-built entries and on
// damaged copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "exfat/exfat_boot_sector.h"
#include "exfat/exfat_directory.h"
#include "exfat/exfat_volume.h"
#include "exfat_manifest.h"
#include "platform/time.h"
#include "support/test_support.h"

namespace mendwell {
namespace {

using test::FixturePath;

std::vector<uint8_t> Image(const std::string& name) { return test::ReadFile(FixturePath("exfat/" + name)); }

// One entry set as exfat-fuse writes it, checksum included.
struct SetSpec {
  std::u16string name = u"file.txt";
  uint16_t attributes = 0x20;
  uint8_t flags = 0x03;
  uint32_t firstCluster = 10;
  uint64_t dataLength = 5000;
  uint64_t validDataLength = 5000;
  bool inUse = false;
  uint8_t nameLength = 0;  // 0: the name's length
  int extraSecondaries = 0;
};

std::vector<uint8_t> MakeSet(const SetSpec& s) {
  const uint32_t nameEntries = static_cast<uint32_t>((s.name.size() + 14) / 15);
  const uint32_t secondaries = 1 + nameEntries + s.extraSecondaries;
  std::vector<uint8_t> b((secondaries + 1) * 32, 0);
  const uint8_t use = s.inUse ? 0x80 : 0;
  b[0] = 0x05 | use;
  b[1] = static_cast<uint8_t>(secondaries);
  PutLe16(&b[4], s.attributes);
  PutLe32(&b[8], (44u << 25) | (3u << 21) | (15u << 16) | (13u << 11) | (45u << 5) | 15);  // 2024-03-15 13:45:30
  b[32] = 0x40 | use;
  b[33] = s.flags;
  b[35] = s.nameLength ? s.nameLength : static_cast<uint8_t>(s.name.size());
  PutLe64(&b[40], s.validDataLength);
  PutLe32(&b[52], s.firstCluster);
  PutLe64(&b[56], s.dataLength);
  for (uint32_t i = 0; i < nameEntries; ++i) b[64 + i * 32] = 0x41 | use;
  for (size_t u = 0; u < s.name.size(); ++u) PutLe16(&b[64 + (u / 15) * 32 + 2 + (u % 15) * 2], s.name[u]);
  for (int i = 0; i < s.extraSecondaries; ++i) b[(2 + nameEntries + i) * 32] = 0x60 | use;
  PutLe16(&b[2], ExfatSetChecksum(ByteView(b.data(), b.size())));
  return b;
}

void Refresh(std::vector<uint8_t>& set) { PutLe16(&set[2], ExfatSetChecksum(ByteView(set.data(), set.size()))); }

// A volume over an image held in memory.
struct MemoryVolume {
  SectorDevice device;
  ExfatVolume volume;
  explicit MemoryVolume(std::vector<uint8_t> bytes) {
    auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    EXPECT_EQ(OpenMemoryDevice(device, shared), kOk);
    EXPECT_EQ(volume.Open(&device, ByteView(shared->data(), shared->size()), 0, device.sectorCount), kOk);
  }
};

// The sets of the root directory, by name.
std::map<std::string, ExfatEntrySet> RootSets(ExfatVolume& volume) {
  std::vector<uint8_t> root;
  EXPECT_EQ(volume.ReadRootDirectory(&root), kOk);
  std::vector<ExfatEntrySet> sets;
  FindExfatEntrySets(ByteView(root.data(), root.size()), &sets);
  std::map<std::string, ExfatEntrySet> byName;
  for (ExfatEntrySet& s : sets) byName[s.name] = s;
  return byName;
}

uint64_t FatByte(const ExfatBootSector& boot, uint32_t cluster) {
  return static_cast<uint64_t>(boot.fatOffset) * boot.BytesPerSector() + cluster * 4ull;
}

TEST(ExfatBootSector, VolumesOfTheFormattingToolDecodeWithTheirChecksums) {
  const struct {
    const char* image;
    uint8_t sectorShift;
    uint32_t clusterBytes;
  } cases[] = {{"exfat_mixed.img", 9, 4096}, {"exfat_4k.img", 12, 4096}, {"exfat_reformat.img", 9, 4096}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    std::vector<uint8_t> bytes = Image(c.image);
    ExfatBootSector boot;
    ASSERT_TRUE(DecodeExfatBootSector(ByteView(bytes.data(), 512), &boot));
    EXPECT_EQ(boot.bytesPerSectorShift, c.sectorShift);
    EXPECT_EQ(boot.ClusterBytes(), c.clusterBytes);
    EXPECT_EQ(boot.volumeLength * boot.BytesPerSector(), bytes.size());
    const uint32_t bps = boot.BytesPerSector();
    EXPECT_TRUE(ExfatBootRegionChecksumMatches(ByteView(bytes.data(), bytes.size()), bps));
    EXPECT_TRUE(ExfatBootRegionChecksumMatches(ByteView(bytes.data() + 12 * bps, bytes.size() - 12 * bps), bps));
    // The volume flags and the percent in use change without the checksum.
    bytes[106] ^= 1;
    bytes[112] = 99;
    EXPECT_TRUE(ExfatBootRegionChecksumMatches(ByteView(bytes.data(), bytes.size()), bps));
    bytes[100] ^= 1;  // the serial number does not
    EXPECT_FALSE(ExfatBootRegionChecksumMatches(ByteView(bytes.data(), bytes.size()), bps));
  }
}

TEST(ExfatBootSector, BrokenFieldsAreRefused) {
  const std::vector<uint8_t> good = Image("exfat_mixed.img");
  const struct {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"name", 3, {'E', 'X', 'F', 'A', 'T', '!'}},
      {"zero field holds FAT parameters", 11, {0x00, 0x02}},
      {"signature", 510, {0x55, 0x00}},
      {"sectors of 256 bytes", 108, {8}},
      {"sectors of 8 KiB", 108, {13}},
      {"clusters over 32 MiB", 109, {17}},
      {"three FATs", 110, {3}},
      {"no clusters", 92, {0, 0, 0, 0}},
      {"FAT inside the boot regions", 80, {23, 0, 0, 0}},
      {"heap before the FAT's end", 88, {0x10, 0, 0, 0}},
      {"heap past the volume", 92, {0, 0, 0x10, 0}},
      {"root cluster 1", 96, {1, 0, 0, 0}},
      {"root cluster past the heap", 96, {0, 0x10, 0, 0}},
      {"FAT too small for the clusters", 84, {1, 0, 0, 0}},
  };
  ExfatBootSector boot;
  ASSERT_TRUE(DecodeExfatBootSector(ByteView(good.data(), 512), &boot));
  for (const auto& c : cases) {
    std::vector<uint8_t> s(good.begin(), good.begin() + 512);
    std::copy(c.bytes.begin(), c.bytes.end(), s.begin() + c.offset);
    EXPECT_FALSE(DecodeExfatBootSector(ByteView(s.data(), s.size()), &boot)) << c.what;
    EXPECT_FALSE(IsExfatVolumeStart(ByteView(s.data(), s.size()))) << c.what;
  }
}

TEST(ExfatBootSector, ADamagedMainBootSectorLeavesTheBackup) {
  std::vector<uint8_t> bytes = Image("exfat_mixed.img");
  std::memset(bytes.data(), 0, 512);
  EXPECT_TRUE(IsExfatVolumeStart(ByteView(bytes.data(), 0x4000)));
  MemoryVolume v(bytes);
  EXPECT_TRUE(v.volume.usedBackup());
  EXPECT_EQ(v.volume.boot().rootCluster, 5u);
  // A main sector that still decodes but fails its checksum gives way to a
  // backup whose checksum holds.
  std::vector<uint8_t> stale = Image("exfat_mixed.img");
  stale[96] = 6;  // the root cluster
  MemoryVolume w(stale);
  EXPECT_TRUE(w.volume.usedBackup());
  EXPECT_EQ(w.volume.boot().rootCluster, 5u);
  std::memset(bytes.data() + 12 * 512, 0, 512);
  EXPECT_FALSE(IsExfatVolumeStart(ByteView(bytes.data(), 0x4000)));
}

TEST(ExfatTime, StampsWithTenMillisecondsAndUtcOffsets) {
  const uint32_t stamp = (44u << 25) | (3u << 21) | (15u << 16) | (13u << 11) | (45u << 5) | 15;  // 2024-03-15 13:45:30
  const struct {
    uint8_t tenMs, offset;
    CalendarTime expected;
  } cases[] = {
      {0, 0x00, {2024, 3, 15, 11, 45, 30, 0}},      // no offset: local time
      {150, 0x00, {2024, 3, 15, 11, 45, 31, 500}},  // 1.5 s more
      {250, 0x00, {2024, 3, 15, 11, 45, 30, 0}},    // out of range: ignored
      {0, 0x84, {2024, 3, 15, 12, 45, 30, 0}},      // UTC+1
      {0, 0xEC, {2024, 3, 15, 18, 45, 30, 0}},      // UTC-5 (-20 steps)
      {0, 0x04, {2024, 3, 15, 11, 45, 30, 0}},      // offset not marked valid: local time
  };
  test::ZoneScope zone("UTC-2");  // two hours east, no summer time
  for (const auto& c : cases) {
    uint64_t expected = 0;
    ASSERT_TRUE(CalendarToFileTime(c.expected, &expected));
    EXPECT_EQ(ExfatTimeToFileTime(stamp, c.tenMs, c.offset), expected) << int(c.tenMs) << " " << int(c.offset);
  }
  EXPECT_EQ(ExfatTimeToFileTime(0, 0, 0), 0u);                      // day and month 0
  EXPECT_EQ(ExfatTimeToFileTime(stamp | (13u << 21), 0, 0), 0u);    // month 13 (with bit 0 of 15)
  EXPECT_EQ(ExfatTimeToFileTime((stamp & ~0x1Fu) | 30, 0, 0), 0u);  // 60 seconds
}

TEST(ExfatEntrySet, DecodesNameSizesClustersFlagsAndTimes) {
  SetSpec spec;
  spec.name = u"Überweisung März – ein recht langer Name.txt";
  std::vector<uint8_t> set = MakeSet(spec);
  ExfatEntrySet s;
  ASSERT_EQ(DecodeExfatEntrySet(ByteView(set.data(), set.size()), 0, &s), ExfatSetResult::kValid);
  EXPECT_EQ(s.name, "Überweisung März – ein recht langer Name.txt");
  EXPECT_FALSE(s.inUse);
  EXPECT_FALSE(s.IsFolder());
  EXPECT_TRUE(s.stream.NoFatChain());
  EXPECT_EQ(s.stream.firstCluster, 10u);
  EXPECT_EQ(s.stream.dataLength, 5000u);
  EXPECT_EQ(s.entryCount, 5u);
  EXPECT_EQ(s.streamOffset, 32u);
  CalendarTime t = FileTimeToCalendar(s.created);
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.minute, 45);
  // The same set in use decodes the same way.
  spec.inUse = true;
  set = MakeSet(spec);
  ASSERT_EQ(DecodeExfatEntrySet(ByteView(set.data(), set.size()), 0, &s), ExfatSetResult::kValid);
  EXPECT_TRUE(s.inUse);
}

TEST(ExfatEntrySet, HostileSetsAreRefusedOrCut) {
  struct Case {
    const char* what;
    SetSpec spec;
    void (*damage)(std::vector<uint8_t>&);
    ExfatSetResult result;
    const char* name;  // when valid
    uint64_t validBytes;
  };
  const Case cases[] = {
      {"bad checksum", {}, [](std::vector<uint8_t>& b) { b[2] ^= 1; }, ExfatSetResult::kNotASet, "", 0},
      {"a changed byte under the checksum",
       {},
       [](std::vector<uint8_t>& b) { b[60] ^= 1; },
       ExfatSetResult::kNotASet,
       "",
       0},
      {"name longer than its declared length",
       {.name = u"visible_part_hidden_part.txt", .nameLength = 12},
       nullptr,
       ExfatSetResult::kValid,
       "visible_part",
       5000},
      {"declared length beyond its name entries",
       {.name = u"short.txt", .nameLength = 40},
       nullptr,
       ExfatSetResult::kNotASet,
       "",
       0},
      {"name length 0",
       {.nameLength = 0},
       [](std::vector<uint8_t>& b) {
         b[35] = 0;
         Refresh(b);
       },
       ExfatSetResult::kNotASet,
       "",
       0},
      {"a NUL inside the name",
       {.name = u"abc"},
       [](std::vector<uint8_t>& b) {
         b[68] = b[69] = 0;
         Refresh(b);
       },
       ExfatSetResult::kValid,
       "a",
       5000},
      {"one secondary",
       {},
       [](std::vector<uint8_t>& b) {
         b[1] = 1;
         Refresh(b);
       },
       ExfatSetResult::kNotASet,
       "",
       0},
      {"nineteen secondaries", {}, [](std::vector<uint8_t>& b) { b[1] = 19; }, ExfatSetResult::kNotASet, "", 0},
      {"name entry before the stream",
       {},
       [](std::vector<uint8_t>& b) {
         std::swap_ranges(&b[32], &b[64], &b[64]);
         Refresh(b);
       },
       ExfatSetResult::kNotASet,
       "",
       0},
      {"secondaries in use after a deleted File entry",
       {},
       [](std::vector<uint8_t>& b) {
         b[32] |= 0x80;
         b[64] |= 0x80;
         Refresh(b);
       },
       ExfatSetResult::kNotASet,
       "",
       0},
      {"a primary entry inside the set",
       {.extraSecondaries = 1},
       [](std::vector<uint8_t>& b) {
         b[96] = 0x05;
         Refresh(b);
       },
       ExfatSetResult::kNotASet,
       "",
       0},
      {"a benign secondary after the names",
       {.extraSecondaries = 1},
       nullptr,
       ExfatSetResult::kValid,
       "file.txt",
       5000},
      {"valid data length beyond the data length",
       {.dataLength = 5000, .validDataLength = 1ull << 40},
       nullptr,
       ExfatSetResult::kValid,
       "file.txt",
       5000},
      {"cut by the end of the bytes", {}, [](std::vector<uint8_t>& b) { b.resize(70); }, ExfatSetResult::kCut, "", 0},
      {"cut before its stream entry", {}, [](std::vector<uint8_t>& b) { b.resize(32); }, ExfatSetResult::kCut, "", 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> set = MakeSet(c.spec);
    if (c.damage) c.damage(set);
    ExfatEntrySet s;
    EXPECT_EQ(DecodeExfatEntrySet(ByteView(set.data(), set.size()), 0, &s), c.result) << c.what;
    if (c.result != ExfatSetResult::kValid) continue;
    EXPECT_EQ(s.name, c.name) << c.what;
    EXPECT_EQ(s.ValidBytes(), c.validBytes) << c.what;
  }
}

TEST(ExfatEntrySet, BlocksYieldTheirSetsAndTellWhereOneIsCut) {
  std::vector<uint8_t> block(512, 0);
  const std::vector<uint8_t> a = MakeSet({.name = u"first.jpg", .firstCluster = 7});
  const std::vector<uint8_t> b = MakeSet({.name = u"second file in use.txt", .inUse = true});
  const std::vector<uint8_t> c = MakeSet({.name = u"third, cut by the block's end.txt"});
  std::copy(a.begin(), a.end(), block.begin() + 32);
  block[32 + a.size()] = 0x05;  // a lone File entry: no set
  std::copy(b.begin(), b.end(), block.begin() + 64 + a.size());
  const size_t cutAt = 512 - 64;
  std::copy(c.begin(), c.begin() + 64, block.begin() + cutAt);
  std::vector<ExfatEntrySet> sets;
  EXPECT_EQ(FindExfatEntrySets(ByteView(block.data(), block.size()), &sets), cutAt);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].name, "first.jpg");
  EXPECT_EQ(sets[0].offset, 32u);
  EXPECT_EQ(sets[1].name, "second file in use.txt");
  EXPECT_TRUE(sets[1].inUse);
  // Handed again in front of the next block, the cut set decodes.
  std::vector<uint8_t> joined(block.begin() + cutAt, block.end());
  joined.insert(joined.end(), c.begin() + 64, c.end());
  joined.resize(joined.size() + 64, 0);
  sets.clear();
  EXPECT_EQ(FindExfatEntrySets(ByteView(joined.data(), joined.size()), &sets), joined.size());
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].name, "third, cut by the block's end.txt");
}

TEST(ExfatUpcase, TheVolumesTableChecksAndHashesEveryName) {
  std::vector<uint8_t> bytes = Image("exfat_mixed.img");
  MemoryVolume v(bytes);
  ExfatVolume::SystemFile bitmap, upcase;
  ASSERT_EQ(v.volume.FindSystemFiles(&bitmap, &upcase), kOk);
  ASSERT_NE(upcase.firstCluster, 0u);
  ASSERT_NE(bitmap.firstCluster, 0u);
  const uint64_t at = (v.volume.ClusterSector(upcase.firstCluster)) * 512;
  ByteView table(bytes.data() + at, static_cast<size_t>(upcase.length));
  EXPECT_EQ(ExfatTableChecksum(table), upcase.checksum);
  ExfatUpcaseTable map;
  map.Decode(table);
  EXPECT_EQ(map.Upper(u'a'), u'A');
  EXPECT_EQ(map.Upper(u'ü'), u'Ü');
  EXPECT_EQ(map.Upper(u'1'), u'1');
  size_t checked = 0;
  for (const auto& [name, set] : RootSets(v.volume)) {
    EXPECT_EQ(ExfatNameHash(set.nameUnits, map), set.stream.nameHash) << name;
    ++checked;
  }
  EXPECT_GE(checked, 8u);
}

// Where each file of the mixed volume's root lies, by name.
struct MixedRoot {
  std::vector<uint8_t> bytes = Image("exfat_mixed.img");
  ExfatBootSector boot;
  std::map<std::string, ExfatEntrySet> sets;
  MixedRoot() {
    DecodeExfatBootSector(ByteView(bytes.data(), 512), &boot);
    MemoryVolume v(bytes);
    sets = RootSets(v.volume);
  }
  void Link(uint32_t cluster, uint32_t next) { PutLe32(&bytes[FatByte(boot, cluster)], next); }
};

std::vector<std::pair<uint32_t, uint32_t>> Runs(const std::vector<ExfatClusterRun>& runs) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const ExfatClusterRun& r : runs) out.push_back({r.first, r.count});
  return out;
}

TEST(ExfatVolume, ClustersOfContiguousChainedAndFragmentedFiles) {
  MixedRoot root;
  ASSERT_EQ(root.sets.count("frag.bin"), 1u);
  const ExfatStreamEntry frag = root.sets["frag.bin"].stream;
  ASSERT_FALSE(frag.NoFatChain());
  ASSERT_FALSE(frag.inUse);
  const uint32_t f = frag.firstCluster;
  const std::vector<std::pair<uint32_t, uint32_t>> interleaved = {
      {f, 1}, {f + 2, 1}, {f + 4, 1}, {f + 6, 1}, {f + 8, 1}};
  ExfatClusterSource source;
  {
    // exfat-fuse zeroed the chain: the free clusters after the first.
    MemoryVolume v(root.bytes);
    EXPECT_EQ(Runs(v.volume.FileClusters(frag, frag.dataLength, &source)), interleaved);
    EXPECT_EQ(source, ExfatClusterSource::kThroughFreeSpace);
  }
  // The chain as a volume that keeps it has it.
  for (uint32_t i = 0; i < 4; ++i) root.Link(f + 2 * i, f + 2 * i + 2);
  root.Link(f + 8, kExfatEndOfChain);
  {
    MemoryVolume v(root.bytes);
    EXPECT_EQ(Runs(v.volume.FileClusters(frag, frag.dataLength, &source)), interleaved);
    EXPECT_EQ(source, ExfatClusterSource::kFatChain);
    // A chain that ends early, or runs on, is not this file's.
    ExfatStreamEntry longer = frag;
    longer.dataLength += 4096;
    v.volume.FileClusters(longer, longer.dataLength, &source);
    EXPECT_EQ(source, ExfatClusterSource::kThroughFreeSpace);
  }
  // A chain that loops is not followed round.
  root.Link(f + 6, f);
  {
    MemoryVolume v(root.bytes);
    EXPECT_EQ(Runs(v.volume.FileClusters(frag, frag.dataLength, &source)), interleaved);
    EXPECT_EQ(source, ExfatClusterSource::kThroughFreeSpace);
  }
  // A chain into clusters the bitmap gives to a live file is someone else's.
  root.Link(f + 6, f + 8);
  root.Link(f, f + 1);
  root.Link(f + 1, f + 4);
  {
    MemoryVolume v(root.bytes);
    v.volume.FileClusters(frag, frag.dataLength, &source);
    EXPECT_EQ(source, ExfatClusterSource::kThroughFreeSpace);
  }
}

TEST(ExfatVolume, ClustersNeverPassTheVolume) {
  MixedRoot root;
  MemoryVolume v(root.bytes);
  const uint32_t last = v.volume.lastCluster();
  EXPECT_EQ(last, root.boot.clusterCount + 1);
  ExfatStreamEntry s;
  s.flags = kExfatNoFatChain;
  s.firstCluster = last - 1;
  s.dataLength = 10 * 4096;
  EXPECT_EQ(Runs(v.volume.FileClusters(s, s.dataLength)), (std::vector<std::pair<uint32_t, uint32_t>>{{last - 1, 2}}));
  s.firstCluster = last + 1;
  EXPECT_TRUE(v.volume.FileClusters(s, s.dataLength).empty());
  s.firstCluster = 1;
  EXPECT_TRUE(v.volume.FileClusters(s, s.dataLength).empty());
  // Reads end at the volume: the cluster past it, and a run across its end.
  std::vector<uint8_t> buffer(3 * 4096);
  EXPECT_EQ(v.volume.ReadClusters(last, 1, buffer.data()), kOk);
  EXPECT_EQ(v.volume.ReadClusters(last + 1, 1, buffer.data()), kErrInvalidParameter);
  EXPECT_EQ(v.volume.ReadClusters(last, 2, buffer.data()), kErrInvalidParameter);
  // A chain that leaves the volume is not intact; the file stays inside.
  s.flags = 0;
  s.inUse = true;
  s.firstCluster = 10;
  s.dataLength = 2 * 4096;
  root.Link(10, last + 5);
  MemoryVolume w(root.bytes);
  ExfatClusterSource source;
  EXPECT_EQ(Runs(w.volume.FileClusters(s, s.dataLength, &source)),
            (std::vector<std::pair<uint32_t, uint32_t>>{{10, 2}}));
  EXPECT_EQ(source, ExfatClusterSource::kContiguous);
}

TEST(ExfatVolume, AVolumeClaimingMoreThanItsAreaIsWalkedWithinIt) {
  std::vector<uint8_t> bytes = Image("exfat_mixed.img");
  bytes.resize(bytes.size() / 2);  // a card read only half-way
  MemoryVolume v(bytes);
  const uint64_t heapBytes = v.volume.heapSector() * 512;
  EXPECT_EQ(v.volume.lastCluster(), (bytes.size() - heapBytes) / 4096 + 1);
  EXPECT_EQ(v.volume.sectorCount(), bytes.size() / 512);
  // The bitmap still covers the clusters that are there.
  EXPECT_EQ(v.volume.LoadBitmap(), kOk);
}

// The sweep half of the re-formatted card: entry sets found anywhere on the
// medium name the old files whose data survived the format.
TEST(ExfatEntrySet, ASweepOfAReformattedCardNamesTheOldFiles) {
  const std::vector<uint8_t> bytes = Image("exfat_reformat.img");
  ExfatBootSector boot;
  ASSERT_TRUE(DecodeExfatBootSector(ByteView(bytes.data(), 512), &boot));
  // Sector by sector, as a sweep reads them, with the cut tails carried.
  std::vector<ExfatEntrySet> sets;
  std::vector<uint8_t> carry;
  for (size_t at = 0; at < bytes.size(); at += 512) {
    std::vector<uint8_t> block = carry;
    block.insert(block.end(), bytes.begin() + at, bytes.begin() + at + 512);
    std::vector<ExfatEntrySet> found;
    const size_t cut = FindExfatEntrySets(ByteView(block.data(), block.size()), &found);
    sets.insert(sets.end(), found.begin(), found.end());
    carry.assign(block.begin() + cut, block.end());
    if (carry.size() > 19 * 32) carry.clear();
  }
  test::TempDir dir;
  size_t survived = 0, named = 0;
  for (const test::ExfatExpected& e : test::ReadExfatManifest("exfat_reformat.img")) {
    // Survived: the old data is still where it was.
    const std::string data = dir.File("data");
    test::WriteFile(data, std::vector<uint8_t>(bytes.begin() + e.last * 512, bytes.begin() + e.last * 512 + e.size));
    if (test::Sha256OfFile(data) != e.sha256) continue;
    ++survived;
    // Named: a set with the old name and size leads to that data.
    for (const ExfatEntrySet& s : sets) {
      if (s.name != e.name || s.stream.dataLength != e.size || !s.stream.NoFatChain()) continue;
      const uint64_t sector =
          boot.clusterHeapOffset + static_cast<uint64_t>(s.stream.firstCluster - 2) * boot.SectorsPerCluster();
      if (sector == e.last) {
        ++named;
        break;
      }
    }
  }
  EXPECT_GE(survived, 50u);
  EXPECT_GE(named * 10, survived * 9) << named << " of " << survived;
}

}  // namespace
}  // namespace mendwell

// The professional exFAT engine inside the combined engine's sweep, on a
// crafted card whose boot region is gone: the cluster heap's layout is
// inferred from what the sweep sees, entry sets become files in their
// folders, and hostile sets (a bad checksum, a name longer than its
// entries, a cluster beyond the medium, folders that hold each other's
// entries) give wrong results at worst.
#include "exfat/professional_exfat_engine.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "carving/professional_recovery.h"
#include "engine/file_classification.h"
#include "platform/byte_view.h"
#include "support/test_support.h"

namespace mendwell {
namespace {

using test::TempDir;

constexpr uint64_t kHeap = 2048;
constexpr uint32_t kSpc = 8;
uint64_t ClusterSector(uint32_t c) { return kHeap + static_cast<uint64_t>(c - 2) * kSpc; }

struct Set {
  std::u16string name;
  bool folder = false;
  uint32_t cluster = 0;
  uint64_t length = 0;
  uint64_t valid = UINT64_MAX;  // UINT64_MAX: the length
  uint8_t nameLength = 0;       // 0: the name's length
};

// One in-use entry set, checksum included.
std::vector<uint8_t> MakeSet(const Set& s) {
  const uint32_t nameEntries = static_cast<uint32_t>((s.name.size() + 14) / 15);
  std::vector<uint8_t> b((nameEntries + 2) * 32, 0);
  b[0] = 0x85;
  b[1] = static_cast<uint8_t>(nameEntries + 1);
  PutLe16(&b[4], s.folder ? 0x10 : 0x20);
  PutLe32(&b[12], (44u << 25) | (3u << 21) | (15u << 16) | (13u << 11));  // 2024-03-15 13:00
  b[32] = 0xC0;
  b[33] = 0x03;  // NoFatChain
  b[35] = s.nameLength ? s.nameLength : static_cast<uint8_t>(s.name.size());
  PutLe64(&b[40], s.valid == UINT64_MAX ? s.length : s.valid);
  PutLe32(&b[52], s.cluster);
  PutLe64(&b[56], s.length);
  for (uint32_t i = 0; i < nameEntries; ++i) b[64 + i * 32] = 0xC1;
  for (size_t u = 0; u < s.name.size(); ++u) PutLe16(&b[64 + (u / 15) * 32 + 2 + (u % 15) * 2], s.name[u]);
  PutLe16(&b[2], ExfatSetChecksum(ByteView(b.data(), b.size())));
  return b;
}

struct Card {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(4u << 20, 0);
  std::map<uint64_t, size_t> used;  // bytes written per sector

  void Put(uint64_t sector, const std::vector<uint8_t>& data) {
    size_t& at = used[sector];
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(sector * 512 + at));
    at += data.size();
  }
  void Fill(uint32_t cluster, size_t count, char c) {
    for (size_t i = 0; i < count; ++i) bytes[ClusterSector(cluster) * 512 + i] = static_cast<uint8_t>(c + i % 7);
  }
};

TEST(ExfatLayoutInference, FolderStartsAndFirstClustersVoteForTheHeap) {
  // A chain of folders, each one's entry in the folder before it, votes as
  // well for the layout shifted by one cluster; that one puts each folder
  // into itself and loses.
  std::vector<ExfatFolderSeen> folders;
  std::vector<uint64_t> starts = {5, 777, 1999};  // sectors that begin with a set by chance
  for (uint32_t c = 100; c < 104; ++c) {
    folders.push_back(ExfatFolderSeen{c, ClusterSector(c - 1)});
    starts.push_back(ClusterSector(c));
  }
  std::sort(starts.begin(), starts.end());
  const std::vector<ExfatHeapLayout> layouts = InferExfatLayouts(starts, folders, 1024);
  ASSERT_FALSE(layouts.empty());
  EXPECT_EQ(layouts[0].heapStart, kHeap);
  EXPECT_EQ(layouts[0].sectorsPerCluster, kSpc);
  EXPECT_EQ(layouts[0].votes, 4u);
  // The layout shifted by a cluster the other way is not taken either.
  EXPECT_EQ(layouts.size(), 1u);

  // One pair proves nothing; nothing at all infers nothing.
  EXPECT_TRUE(InferExfatLayouts({ClusterSector(100)}, {ExfatFolderSeen{100, 7}}, 1024).empty());
  EXPECT_TRUE(InferExfatLayouts({}, folders, 1024).empty());
  // A cluster number below 2, or so large that no start fits, votes for nothing.
  EXPECT_TRUE(InferExfatLayouts(starts, {{0, 1}, {1, 2}, {0xFFFFFFF0u, 3}}, 1024).empty());
}

TEST(ExfatDirectorySector, TheCheapTestSeesEntrySetsAndRootsOnly) {
  std::vector<uint8_t> sector(512, 0);
  EXPECT_FALSE(LooksLikeExfatDirectorySector(sector.data(), 512));
  const std::vector<uint8_t> set = MakeSet(Set{u"a.txt", false, 10, 100});
  std::copy(set.begin(), set.end(), sector.begin() + 64);
  EXPECT_TRUE(LooksLikeExfatDirectorySector(sector.data(), 512));
  sector[64 + 32] = 0x40;  // a deleted stream after an in-use File entry
  EXPECT_FALSE(LooksLikeExfatDirectorySector(sector.data(), 512));
  // A File entry in the last slot: its stream is in the next sector.
  std::fill(sector.begin(), sector.end(), 0);
  sector[480] = 0x05;
  sector[481] = 2;
  EXPECT_TRUE(LooksLikeExfatDirectorySector(sector.data(), 512));
  EXPECT_FALSE(LooksLikeExfatDirectorySector(sector.data(), 16));
}

// Every file and folder the combined engine lists, by path.
std::map<std::string, FileRecord> Listed(CProfessionalRecovery& engine) {
  std::vector<FileRecord> found;
  EXPECT_EQ(engine.ListByType(DefaultTypeFilter() + "|.other", found), 1);
  std::map<std::string, FileRecord> out;
  for (const FileRecord& r : found) {
    std::string path;
    EXPECT_EQ(engine.GetPath(&r, &path), kOk);
    out.emplace(path + std::string(r.Name()), r);
  }
  return out;
}

TEST(ProfessionalExfat, ACardWithoutItsBootRegionGivesBackNamesFoldersAndContent) {
  Card card;
  // The old root (cluster 4): label, bitmap, up-case table, two folders and
  // a file.
  std::vector<uint8_t> root(96, 0);
  root[0] = 0x83;
  root[32] = 0x81;
  PutLe32(&root[32 + 20], 2);
  PutLe64(&root[32 + 24], 8);
  root[64] = 0x82;
  PutLe32(&root[64 + 20], 3);
  PutLe64(&root[64 + 24], 5836);
  card.Put(ClusterSector(4), root);
  card.Put(ClusterSector(4), MakeSet(Set{u"Docs \u2713", true, 10, 4096}));
  card.Put(ClusterSector(4), MakeSet(Set{u"Pics", true, 12, 4096}));
  card.Put(ClusterSector(4), MakeSet(Set{u"root.txt", false, 20, 3000}));
  card.Fill(20, 3000, 'R');

  // Docs: a long Unicode name whose valid data ends before its length, and
  // hostile sets.
  const std::u16string longName = u"a long name caf\u00e9 \u03a9mega report of the year.txt";
  card.Put(ClusterSector(10), MakeSet(Set{longName, false, 30, 5000, 4000}));
  card.Fill(30, 5000, 'L');  // bytes past the valid data length are not the file's
  card.Put(ClusterSector(10), MakeSet(Set{u"huge.bin", false, 0x0FFFFFF0u, 1u << 20}));
  std::vector<uint8_t> bad = MakeSet(Set{u"bad checksum.txt", false, 31, 100});
  bad[70] ^= 1;
  card.Put(ClusterSector(10), bad);
  // A name of 40 units in one name entry: the set is refused.
  card.Put(ClusterSector(10), MakeSet(Set{u"short.txt", false, 32, 100, UINT64_MAX, 40}));

  card.Put(ClusterSector(12), MakeSet(Set{u"notes.txt", false, 40, 700}));
  card.Fill(40, 700, 'N');
  // A length near 2^64, nothing written: its sector count must not wrap.
  card.Put(ClusterSector(12), MakeSet(Set{u"endless.bin", false, 70, ~0ull - 100, 0}));

  // Two folders, each one's entry in the other's cluster, and a file in one.
  card.Put(ClusterSector(51), MakeSet(Set{u"RingA", true, 50, 4096}));
  card.Put(ClusterSector(50), MakeSet(Set{u"RingB", true, 51, 4096}));
  card.Put(ClusterSector(50), MakeSet(Set{u"inring.txt", false, 60, 100}));
  card.Fill(60, 100, 'I');

  const auto bytes = std::make_shared<const std::vector<uint8_t>>(card.bytes);
  CProfessionalRecovery engine(nullptr, true);
  ASSERT_EQ(engine.OpenMemory(bytes, 1), kOk);
  ASSERT_EQ(engine.Scan(nullptr), kOk);
  const std::map<std::string, FileRecord> listed = Listed(engine);

  const std::string longPath = "Docs \u2713/a long name caf\u00e9 \u03a9mega report of the year.txt";
  for (const char* path : {"root.txt", "Pics/notes.txt", "Pics/endless.bin", "Docs \u2713/huge.bin"})
    EXPECT_EQ(listed.count(path), 1u) << path;
  ASSERT_EQ(listed.count(longPath), 1u);
  EXPECT_EQ(listed.at(longPath).sourceEngine, kSourceProExfat);
  EXPECT_EQ(listed.at(longPath).size, 5000u);
  EXPECT_NE(listed.at(longPath).modified, 0u);
  for (const auto& [path, r] : listed) {
    EXPECT_EQ(path.find("bad checksum"), std::string::npos);
    EXPECT_EQ(path.find("short.txt"), std::string::npos);
  }
  // The ring is cut: the file is listed below one of its folders.
  bool ring = false;
  for (const auto& [path, r] : listed) ring = ring || path.ends_with("RingA/inring.txt") || path.ends_with("RingB/inring.txt");
  EXPECT_TRUE(ring);

  TempDir out;
  ASSERT_EQ(engine.Recover(&listed.at(longPath), out.File("long.txt"), 0), kOk);
  std::vector<uint8_t> expected(card.bytes.begin() + static_cast<std::ptrdiff_t>(ClusterSector(30) * 512),
                                card.bytes.begin() + static_cast<std::ptrdiff_t>(ClusterSector(30) * 512 + 4000));
  expected.resize(5000, 0);
  EXPECT_EQ(test::ReadFile(out.File("long.txt")), expected);
  // Where the copy reads it: the valid data, then zeros.
  CProfessionalExfatRecovery details;
  SectorDevice device;
  ASSERT_EQ(OpenMemoryDevice(device, bytes), kOk);
  ASSERT_EQ(details.OpenDevice(std::move(device), 1), kOk);
  std::vector<ByteRun> runs;
  ASSERT_EQ(details.ByteRuns(listed.at(longPath), &runs), kOk);
  EXPECT_EQ(runs, (std::vector<ByteRun>{{0, ClusterSector(30) * 512, 4000, ByteRunKind::kData},
                                        {4000, 0, 1000, ByteRunKind::kSparse}}));
  ASSERT_EQ(engine.Recover(&listed.at("root.txt"), out.File("root.txt"), 0), kOk);
  EXPECT_EQ(test::ReadFile(out.File("root.txt")),
            std::vector<uint8_t>(card.bytes.begin() + static_cast<std::ptrdiff_t>(ClusterSector(20) * 512),
                                 card.bytes.begin() + static_cast<std::ptrdiff_t>(ClusterSector(20) * 512 + 3000)));
  // Data beyond the medium: not intact, and its copy fails.
  EXPECT_EQ(listed.at("Docs \u2713/huge.bin").intact, 0u);
  EXPECT_NE(engine.Recover(&listed.at("Docs \u2713/huge.bin"), out.File("huge.bin"), 0), kOk);
  // Data running past the medium: no byte runs, and no copy.
  for (const char* path : {"Docs \u2713/huge.bin", "Pics/endless.bin"}) {
    SCOPED_TRACE(path);
    runs.clear();
    EXPECT_EQ(details.ByteRuns(listed.at(path), &runs), kErrReadFault);
    EXPECT_TRUE(runs.empty());
  }
  EXPECT_EQ(engine.Recover(&listed.at("Pics/endless.bin"), out.File("endless.bin"), 0), kErrReadFault);
}

}  // namespace
}  // namespace mendwell

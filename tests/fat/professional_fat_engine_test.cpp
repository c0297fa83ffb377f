// The professional FAT engine on media built byte by byte: an old volume
// whose boot sector and FAT are gone, swept sector by sector as the
// combined engine sweeps it.
#include "fat/professional_fat_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <map>
#include <memory>
#include <set>

#include "engine/recovery_paths.h"
#include "engine/scan_log_store.h"
#include "fat_test_bytes.h"
#include "platform/paths.h"
#include "support/test_support.h"

namespace mendwell {
namespace {

using test::Bytes;
using test::Entry;
using test::LongEntry;
using Raw = std::array<uint8_t, 32>;

constexpr uint32_t kSpc = 8;
constexpr uint64_t kDataArea = 976;  // cluster 2 of the old volume
constexpr uint64_t ClusterSector(uint32_t cluster) { return kDataArea + (cluster - 2ull) * kSpc; }

// The entries of a name: long-name pieces (highest ordinal first) and the
// short entry they belong to.
std::vector<Raw> Named(std::u16string_view longName, std::string_view short11, uint8_t attributes, uint32_t cluster,
                       uint32_t size = 0) {
  Raw shortEntry = Entry(short11, attributes, cluster, size);
  const uint8_t checksum = LongNameChecksum(ByteView(shortEntry.data(), 11));
  std::vector<Raw> out;
  const size_t pieces = (longName.size() + 12) / 13;
  for (size_t p = pieces; p >= 1; --p)
    out.push_back(LongEntry(longName, (p - 1) * 13, static_cast<uint8_t>((p == pieces ? 0x40 : 0) | p), checksum));
  out.push_back(shortEntry);
  return out;
}

// A medium of 512-byte sectors.
struct Medium {
  Bytes bytes;
  explicit Medium(uint64_t sectors = 4096) : bytes(sectors * 512, 0) {}
  // Writes entries from a sector on, as a folder's data.
  void Entries(uint64_t sector, const std::vector<Raw>& entries) {
    for (size_t i = 0; i < entries.size(); ++i)
      std::copy(entries[i].begin(), entries[i].end(),
                bytes.begin() + static_cast<std::ptrdiff_t>(sector * 512 + i * 32));
  }
  // A folder start: "." and "..", then entries.
  void Folder(uint32_t cluster, uint32_t parent, std::vector<Raw> entries) {
    entries.insert(entries.begin(), {Entry(".", 0x10, cluster), Entry("..", 0x10, parent)});
    Entries(ClusterSector(cluster), entries);
  }
  // File content: byte i of a file is (seed + i) mod 251.
  void Content(uint32_t cluster, uint32_t size, uint8_t seed) {
    for (uint32_t i = 0; i < size; ++i)
      bytes[ClusterSector(cluster) * 512 + i] = static_cast<uint8_t>((seed + i) % 251);
  }
  ByteView Sector(uint64_t s) const { return ByteView(bytes.data() + s * 512, 512); }
};

Bytes ContentOf(uint32_t size, uint8_t seed) {
  Bytes b(size);
  for (uint32_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((seed + i) % 251);
  return b;
}

std::unique_ptr<CProfessionalFatRecovery> OpenEngine(const Medium& medium) {
  SectorDevice device;
  EXPECT_EQ(OpenMemoryDevice(device, std::make_shared<const Bytes>(medium.bytes)), kOk);
  auto engine = std::make_unique<CProfessionalFatRecovery>();
  EXPECT_EQ(engine->OpenDevice(std::move(device), 7), kOk);
  GetScanLogStore().NewScanFolder();
  EXPECT_EQ(engine->BeginStore(nullptr), kOk);
  EXPECT_EQ(engine->ReadBootLayout(), kOk);
  return engine;
}

// Hands every sector in [from, to) to the engine the way the combined
// engine's sweep does.
void Sweep(CProfessionalFatRecovery& engine, const Medium& medium, uint64_t from = 0, uint64_t to = UINT64_MAX) {
  to = std::min<uint64_t>(to, medium.bytes.size() / 512);
  for (uint64_t s = from; s < to; ++s) {
    const ByteView sector = medium.Sector(s);
    if (IsFolderStart(sector))
      engine.OnFolderStartSector(sector, s);
    else if (IsPlausibleDirectoryBlock(sector))
      engine.OnDirectorySector(sector, s);
  }
}

// The names in a folder.
std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

// Every file the engine lists, by "path/name".
std::map<std::string, FileRecord> FilesByPath(CProfessionalFatRecovery& engine) {
  std::vector<FileRecord> found;
  EXPECT_EQ(engine.ListByType(".other|*.txt|*.dat", found), 1);
  std::map<std::string, FileRecord> out;
  for (const FileRecord& r : found) {
    std::string path;
    EXPECT_EQ(engine.GetPath(&r, &path), kOk) << r.Name();
    EXPECT_TRUE(out.emplace(path + std::string(r.Name()), r).second) << "listed twice: " << path << r.Name();
  }
  return out;
}

// An old volume, 8 sectors per cluster, cluster 2 at sector 976:
//   root (cluster 2)      volume label, "Alpha folder" (5), beta (9),
//                         empty (30), rootfile.txt
//   Alpha folder (5)      "first document.txt", empty fillers, then "split
//                         across two sectors.txt" whose first two long-name
//                         pieces end the first sector; !eleted.txt (deleted)
//   beta (9)              b.txt, gamma (6)
//   gamma (6)             deep.txt
//   cluster 12            a folder whose own entry is nowhere: notes.txt
//   empty (30)            nothing
struct OldVolume {
  Medium medium;
  struct File {
    std::string path;
    uint32_t cluster, size;
    uint8_t seed;
  };
  std::vector<File> files = {
      {"rootfile.txt", 20, 100, 1},
      {"Alpha folder/first document.txt", 21, 5000, 2},
      {"Alpha folder/split across two sectors.txt", 26, 700, 3},
      {"Alpha folder/!eleted.txt", 27, 300, 4},
      {"beta/b.txt", 23, 9000, 5},
      {"beta/gamma/deep.txt", 28, 64, 6},
      {"LostFolder12/notes.txt", 29, 2000, 7},
  };
  // Files without data that only fill Alpha's first sector.
  std::vector<std::string> fillers;

  OldVolume() {
    std::vector<Raw> root = {Entry("OLDVOL     ", 0x08)};
    for (auto list : {Named(u"Alpha folder", "ALPHAF~1   ", 0x10, 5), std::vector<Raw>{Entry("BETA       ", 0x10, 9)},
                      std::vector<Raw>{Entry("EMPTY      ", 0x10, 30)},
                      std::vector<Raw>{Entry("ROOTFILETXT", 0x20, 20, 100)}})
      root.insert(root.end(), list.begin(), list.end());
    medium.Entries(ClusterSector(2), root);

    // Alpha: ".", "..", twelve entries, then a three-piece name whose first
    // two pieces end the first sector (entries 14 and 15 | 16 and 17).
    std::vector<Raw> alpha = Named(u"first document.txt", "FIRSTD~1TXT", 0x20, 21, 5000);
    while (alpha.size() < 12) {
      char name[12];
      std::snprintf(name, sizeof name, "FILL%02zu  TXT", alpha.size());
      alpha.push_back(Entry(name, 0x20, 0, 0));
      fillers.push_back("Alpha folder/fill" + std::string(name + 4, 2) + ".txt");
    }
    auto split = Named(u"split across two sectors.txt", "SPLITA~1TXT", 0x20, 26, 700);
    EXPECT_EQ(split.size(), 4u);
    alpha.insert(alpha.end(), split.begin(), split.end());
    Raw deleted = Entry("DELETED TXT", 0x20, 27, 300);
    deleted[0] = 0xE5;
    alpha.push_back(deleted);
    medium.Folder(5, 0, alpha);

    medium.Folder(9, 0, {Entry("B       TXT", 0x20, 23, 9000), Entry("GAMMA      ", 0x10, 6)});
    medium.Folder(6, 9, {Named(u"deep.txt", "DEEP    TXT", 0x20, 28, 64)});
    medium.Folder(12, 0, {Entry("NOTES   TXT", 0x20, 29, 2000)});
    medium.Folder(30, 0, {});
    for (const File& f : files) medium.Content(f.cluster, f.size, f.seed);
  }
};

TEST(ProfessionalFatEngine, RebuildsTheOldTreeAndRecoversEveryFile) {
  OldVolume old;
  auto engine = OpenEngine(old.medium);
  EXPECT_TRUE(engine->layouts().empty());  // no boot sector on this medium
  Sweep(*engine, old.medium);
  ASSERT_EQ(engine->layouts().size(), 1u);
  EXPECT_EQ(engine->layouts()[0], (FatLayout{8, 976, 0, 32}));
  ASSERT_EQ(engine->FinishTree(), kOk);

  std::map<std::string, FileRecord> files = FilesByPath(*engine);
  std::set<std::string> names;
  for (const auto& [path, r] : files) names.insert(path);
  std::set<std::string> expected(old.fillers.begin(), old.fillers.end());
  for (const OldVolume::File& f : old.files) expected.insert(f.path);
  EXPECT_EQ(names, expected);

  test::TempDir out;
  for (const OldVolume::File& f : old.files) {
    ASSERT_EQ(files.count(f.path), 1u) << f.path;
    const FileRecord& r = files[f.path];
    EXPECT_EQ(r.sourceEngine, kSourceProFat);
    EXPECT_EQ(r.driveLetter, 7);
    EXPECT_EQ(r.nodeId, f.cluster);
    EXPECT_EQ(r.clusterSize, 4096);
    EXPECT_EQ(r.dataStart + r.origin, 976u);
    EXPECT_EQ(r.intact, 1u);
    const std::string dest = out.File(std::to_string(r.recordId));
    ASSERT_EQ(engine->Recover(&r, dest, 0), kOk) << f.path;
    EXPECT_EQ(test::ReadFile(dest), ContentOf(f.size, f.seed)) << f.path;
  }

  // Folders with found items appear once each; "empty" does not.
  std::vector<FileRecord> top;
  ASSERT_EQ(engine->ListChildren(nullptr, 0, top), kOk);
  std::multiset<std::string> folders;
  for (const FileRecord& r : top)
    if (r.isFolder) folders.insert(std::string(r.Name()));
  EXPECT_EQ(folders, (std::multiset<std::string>{"Alpha folder", "beta", "LostFolder12"}));

  // A whole folder recovers with its sub-folders.
  auto beta = std::find_if(top.begin(), top.end(), [](const FileRecord& r) { return r.Name() == "beta"; });
  ASSERT_NE(beta, top.end());
  ASSERT_EQ(engine->Recover(&*beta, out.File("beta"), 0), kOk);
  EXPECT_EQ(test::ReadFile(out.File("beta/gamma/deep.txt")), ContentOf(64, 6));
  EXPECT_EQ(test::ReadFile(out.File("beta/b.txt")).size(), 9000u);

  // The interface slots the combined engine does not use.
  EXPECT_EQ(engine->Scan(nullptr), kOk);
  uint64_t position = 5, length = 9;
  EXPECT_EQ(engine->NextFreeExtent(&position, &length), 0);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(engine->PrepareFreeMap(), kOk);
  EXPECT_EQ(engine->SetListCallback(nullptr, nullptr), kOk);
  EXPECT_EQ(CProfessionalFatRecovery().SetListCallback(nullptr, nullptr), kErrInvalidParameter);
}

TEST(ProfessionalFatEngine, AThirdFolderStartIsPlacedWithoutANewAnchor) {
  OldVolume old;
  auto engine = OpenEngine(old.medium);
  engine->OnFolderStartSector(old.medium.Sector(1000), 1000);  // cluster 5
  engine->OnFolderStartSector(old.medium.Sector(1032), 1032);  // cluster 9
  ASSERT_EQ(engine->layouts().size(), 1u);
  EXPECT_EQ(engine->layouts()[0], (FatLayout{8, 976, 0, 32}));
  EXPECT_EQ(engine->sweepState().anchors.size(), 2u);
  engine->OnFolderStartSector(old.medium.Sector(1008), 1008);  // cluster 6
  EXPECT_EQ(engine->sweepState().anchors.size(), 2u);
  EXPECT_EQ(engine->layouts().size(), 1u);
}

// A long name cut by a sector boundary is joined whichever of the two
// sectors comes first.
TEST(ProfessionalFatEngine, JoinsALongNameSplitAcrossSectorsInEitherOrder) {
  OldVolume old;
  for (bool reverse : {false, true}) {
    auto engine = OpenEngine(old.medium);
    engine->OnFolderStartSector(old.medium.Sector(1032), 1032);  // an anchor
    if (reverse) engine->OnDirectorySector(old.medium.Sector(1001), 1001);
    engine->OnFolderStartSector(old.medium.Sector(1000), 1000);
    if (!reverse) engine->OnDirectorySector(old.medium.Sector(1001), 1001);
    ASSERT_EQ(engine->FinishTree(), kOk);
    std::vector<FileRecord> found;
    engine->ListByType("*.txt", found);
    std::multiset<std::string> names;
    for (const FileRecord& r : found) names.insert(std::string(r.Name()));
    EXPECT_EQ(names.count("split across two sectors.txt"), 1u) << reverse;
    EXPECT_EQ(names.count("!eleted.txt"), 1u) << reverse;
  }
}

TEST(ProfessionalFatEngine, OrphansWaitForTheirLayoutAndFoldersWithoutFilesStayOut) {
  OldVolume old;
  auto engine = OpenEngine(old.medium);
  // Alpha's sectors come before any layout can be known.
  engine->OnFolderStartSector(old.medium.Sector(1000), 1000);
  engine->OnDirectorySector(old.medium.Sector(1001), 1001);
  EXPECT_FALSE(engine->sweepState().orphans.empty());
  EXPECT_EQ(engine->GetFoundCount(), 0u);
  engine->OnFolderStartSector(old.medium.Sector(1032), 1032);
  engine->OnFolderStartSector(old.medium.Sector(ClusterSector(30)), ClusterSector(30));
  ASSERT_EQ(engine->FinishTree(), kOk);
  EXPECT_TRUE(engine->sweepState().orphans.empty());
  std::map<std::string, FileRecord> files = FilesByPath(*engine);
  // Alpha's own entry was never seen: its files sit in a lost folder.
  EXPECT_EQ(files.count("LostFolder5/first document.txt"), 1u);
  EXPECT_EQ(files.count("LostFolder5/split across two sectors.txt"), 1u);
  EXPECT_EQ(files.count("LostFolder9/b.txt"), 1u);
  std::vector<FileRecord> top;
  ASSERT_EQ(engine->ListChildren(nullptr, 0, top), kOk);
  for (const FileRecord& r : top) EXPECT_NE(r.Name(), "LostFolder30");
  EXPECT_EQ(engine->sweepState().emit.size(), 0u);
  EXPECT_EQ(engine->sweepState().folders.size(), 0u);
}

// A re-formatted volume: the new boot sector's layout comes first, but the
// old directory data is placed with the old layout.
TEST(ProfessionalFatEngine, TheNewBootSectorDoesNotCaptureOldDirectoryData) {
  OldVolume old;
  test::BootFields f;
  f.sectorsPerCluster = 16;
  f.reservedSectors = 32;
  f.fatCount = 2;
  f.totalSectors32 = 4096;
  f.sectorsPerFat32 = 8;
  f.rootCluster = 2;
  f.typeText = "FAT32   ";
  Bytes boot = test::BootSector(f);  // data area at 48: 976 is a cluster start under it too
  std::copy(boot.begin(), boot.end(), old.medium.bytes.begin());
  auto engine = OpenEngine(old.medium);
  ASSERT_EQ(engine->layouts().size(), 1u);
  EXPECT_EQ(engine->layouts()[0], (FatLayout{16, 48, 0, 0}));
  Sweep(*engine, old.medium);
  ASSERT_EQ(engine->layouts().size(), 2u);
  ASSERT_EQ(engine->FinishTree(), kOk);
  std::map<std::string, FileRecord> files = FilesByPath(*engine);
  for (const OldVolume::File& file : old.files) {
    ASSERT_EQ(files.count(file.path), 1u) << file.path;
    EXPECT_EQ(files[file.path].clusterSize, 4096) << file.path;
  }
}

// An old FAT16 volume's fixed root region (sectors 944 to 975, before the
// data area at 976) holds entries in three sectors; a new FAT16 volume with
// one sector per cluster starts a cluster at every one of them. The later
// sectors of the region, which name no folder that could tell the layouts
// apart, stay in the old root all the same.
TEST(ProfessionalFatEngine, EverySectorOfAnOldFixedRootRegionStaysInTheRoot) {
  Medium medium;
  test::BootFields f;
  f.sectorsPerCluster = 1;
  f.totalSectors16 = 4096;
  f.sectorsPerFat16 = 16;
  Bytes boot = test::BootSector(f);  // data area at 49
  std::copy(boot.begin(), boot.end(), medium.bytes.begin());
  std::vector<Raw> root = {Entry("OLDVOL     ", 0x08), Entry("ALPHA      ", 0x10, 5), Entry("BETA       ", 0x10, 9)};
  for (unsigned i = 0; root.size() < 40; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "FILL%02u  TXT", i % 100);
    root.push_back(Entry(name, 0x20, 0, 0));
  }
  root.push_back(Entry("LATE    TXT", 0x20, 20, 3000));  // the third sector
  medium.Entries(944, root);
  medium.Folder(5, 0, {Entry("A       TXT", 0x20, 24, 10)});
  medium.Folder(9, 0, {Entry("B       TXT", 0x20, 25, 10)});
  medium.Content(20, 3000, 9);
  auto engine = OpenEngine(medium);
  ASSERT_EQ(engine->layouts().size(), 1u);
  Sweep(*engine, medium);
  ASSERT_EQ(engine->FinishTree(), kOk);
  ASSERT_EQ(engine->layouts().size(), 2u);
  std::map<std::string, FileRecord> files = FilesByPath(*engine);
  EXPECT_EQ(files.count("fill20.txt"), 1u);  // the second sector
  ASSERT_EQ(files.count("late.txt"), 1u);
  EXPECT_EQ(files.count("alpha/a.txt"), 1u);
  const FileRecord& late = files["late.txt"];
  EXPECT_EQ(late.clusterSize, 4096);
  test::TempDir out;
  ASSERT_EQ(engine->Recover(&late, out.File("late.txt"), 0), kOk);
  EXPECT_EQ(test::ReadFile(out.File("late.txt")), ContentOf(3000, 9));
}

// The live volume on the medium keeps its own data in some clusters: an old
// file that would be read from them is not intact, unless its entry lies in
// the live volume's used space too (then it is the live volume's own).
TEST(ProfessionalFatEngine, OldFilesInTheLiveVolumesUsedSpaceAreNotIntact) {
  const struct {
    uint64_t liveStart;
    std::vector<uint64_t> usedBits;  // clusters of 8 sectors from liveStart
    std::string notIntact;
  } cases[] = {
      // b.txt's second cluster; "first document.txt"'s first, but its
      // folder Alpha (where its entry is) is in use too.
      {0, {ClusterSector(24) / 8, ClusterSector(21) / 8, ClusterSector(5) / 8}, "beta/b.txt"},
      // A live volume 8 sectors further on: bit 140 is sectors 1128 to
      // 1135, the first of "first document.txt", not rootfile.txt's 1120.
      {8, {140}, "Alpha folder/first document.txt"},
  };
  for (const auto& c : cases) {
    OldVolume old;
    const uint64_t sectors = old.medium.bytes.size() / 512;
    FreeMap live;
    live.Reset(0, 8, sectors - c.liveStart, (sectors - c.liveStart) / 8);
    for (uint64_t bit : c.usedBits) live.MarkUsed(bit);
    auto engine = OpenEngine(old.medium);
    engine->SetLiveFreeMap(&live, c.liveStart);
    Sweep(*engine, old.medium);
    ASSERT_EQ(engine->FinishTree(), kOk);
    std::map<std::string, FileRecord> files = FilesByPath(*engine);
    for (const OldVolume::File& f : old.files) {
      ASSERT_EQ(files.count(f.path), 1u) << f.path;
      EXPECT_EQ(files[f.path].intact, f.path == c.notIntact ? 0u : 1u) << f.path << " live at " << c.liveStart;
    }
  }
}

// Damaged directory data: ".." naming the folder itself, two folders whose
// ".." name each other, a folder entry naming its own folder, a long name
// "..". Every walk ends, and recovery stays in the destination.
TEST(ProfessionalFatEngine, LoopsInTheTreeEndAndNamesStayInTheDestination) {
  Medium medium;
  medium.Folder(40, 40, {Entry("SELF    TXT", 0x20, 60, 10), Entry("LOOP       ", 0x10, 40)});
  medium.Folder(41, 42, {Entry("PING    TXT", 0x20, 61, 10), Entry("PONG       ", 0x10, 42)});
  medium.Folder(42, 41, {Entry("PONG    TXT", 0x20, 62, 10), Entry("PING       ", 0x10, 41)});
  medium.Folder(43, 44, {Named(u"..", "DOTDOT  TXT", 0x20, 63, 10)});
  medium.Folder(44, 0, {Entry("UP         ", 0x10, 44), Entry("DOWN       ", 0x10, 43)});
  auto engine = OpenEngine(medium);
  Sweep(*engine, medium);
  ASSERT_EQ(engine->layouts().size(), 1u);
  ASSERT_EQ(engine->FinishTree(), kOk);
  std::vector<FileRecord> found;
  engine->ListByType("*.txt|.other", found);
  EXPECT_EQ(found.size(), 4u);

  test::TempDir base;
  const std::string out = base.File("dest");
  for (const FileRecord& r : found) {
    std::string path;
    engine->GetPath(&r, &path);
    EXPECT_EQ(engine->Recover(&r, out + "/" + std::to_string(r.recordId) + "/" + SafeFileName(r.Name()), 0), kOk);
  }
  // Every folder record, listed and recovered with what is below it.
  for (uint32_t cluster = 40; cluster <= 44; ++cluster)
    for (uint32_t depth = 0; depth < 4; ++depth) {
      FileRecord folder;
      folder.isFolder = 1;
      folder.nodeId = cluster;
      std::vector<FileRecord> children;
      ASSERT_EQ(engine->ListChildren(&folder, static_cast<int32_t>(depth), children), kOk);
      uint32_t count = 0;
      ASSERT_EQ(engine->CountFiles(&folder, static_cast<int32_t>(depth), &count), kOk);
      for (const FileRecord& child : children)
        if (child.isFolder) engine->Recover(&child, out + "/f" + std::to_string(child.recordId), 0);
    }
  EXPECT_EQ(NamesIn(base.path()), std::set<std::string>{"dest"});
}

// A folder whose entry lies in another folder than its ".." names (it was
// moved) is filed where its entry was found, with that folder's path.
TEST(ProfessionalFatEngine, AFolderIsFiledWhereItsEntryWasFound) {
  Medium medium;
  medium.Folder(50, 0, {});                                    // with 51, gives the layout
  medium.Folder(51, 0, {});                                    // the folder ".." names
  medium.Folder(52, 51, {Entry("MOVED   TXT", 0x20, 60, 10)});  // the moved folder
  medium.Folder(53, 0, {Entry("M          ", 0x10, 52)});      // where its entry is
  medium.Folder(54, 0, {Entry("A          ", 0x10, 53)});
  medium.Entries(ClusterSector(2), {Entry("ROOT    TXT", 0x20, 61, 10), Entry("X          ", 0x10, 54)});
  auto engine = OpenEngine(medium);
  Sweep(*engine, medium);
  ASSERT_EQ(engine->FinishTree(), kOk);
  std::map<std::string, FileRecord> files = FilesByPath(*engine);
  EXPECT_EQ(files.count("x/a/m/moved.txt"), 1u);
  EXPECT_EQ(files.count("root.txt"), 1u);
}

// Directory sectors damaged at random (a fixed seed), handed over in disk
// order and shuffled: the sweep, the tree, listings and recovery end, and
// nothing is written outside the destination.
TEST(ProfessionalFatEngine, DamagedDirectorySectorsNeverStopTheSweep) {
  OldVolume old;
  std::vector<uint64_t> directory;
  for (uint64_t s = 0; s < old.medium.bytes.size() / 512; ++s)
    if (IsFolderStart(old.medium.Sector(s)) || IsPlausibleDirectoryBlock(old.medium.Sector(s))) directory.push_back(s);
  ASSERT_GE(directory.size(), 6u);
  std::mt19937 random(20240501);
  // Where damage hurts most: first bytes and ordinals, attributes, checksums,
  // cluster words, sizes.
  const size_t fields[] = {0, 1, 11, 13, 20, 21, 26, 27, 28, 31};
  for (int round = 0; round < 40; ++round) {
    Medium medium = old.medium;
    for (int k = 0; k < 24; ++k) {
      const uint64_t sector = directory[random() % directory.size()];
      const size_t at = sector * 512 + (random() % 16) * 32 + fields[random() % std::size(fields)];
      medium.bytes[at] = static_cast<uint8_t>(random());
    }
    auto engine = OpenEngine(medium);
    std::vector<uint64_t> order;
    for (uint64_t s = 0; s < medium.bytes.size() / 512; ++s) order.push_back(s);
    if (round % 2) std::shuffle(order.begin(), order.end(), random);
    for (uint64_t s : order) {
      const ByteView sector = medium.Sector(s);
      if (IsFolderStart(sector))
        engine->OnFolderStartSector(sector, s);
      else if (IsPlausibleDirectoryBlock(sector))
        engine->OnDirectorySector(sector, s);
    }
    ASSERT_EQ(engine->FinishTree(), kOk);
    std::vector<FileRecord> found, top;
    engine->ListByType(".other|*.txt|*.dat", found);
    engine->ListChildren(nullptr, 0, top);
    test::TempDir base;
    size_t done = 0;
    for (const std::vector<FileRecord>* list : {&found, &top})
      for (const FileRecord& r : *list) {
        if (++done > 12) break;
        std::string path;
        engine->GetPath(&r, &path);
        engine->Recover(&r, base.File("dest/" + std::to_string(done)), 0);
      }
    for (const std::string& name : NamesIn(base.path())) EXPECT_EQ(name, "dest") << round;
  }
}

// Bounded memory: folder starts that infer no layout and directory
// sectors that nothing places.
TEST(ProfessionalFatEngine, MemoryStaysBoundedOnHostileInput) {
  Medium medium(50000);
  // 3 sectors per cluster between every two folder starts: no layout.
  for (uint32_t i = 0; i < 5000; ++i)
    medium.Entries(3ull * i, {Entry(".", 0x10, 1000 + i), Entry("..", 0x10, 0), Entry("A       TXT", 0x20, 7, 10)});
  for (uint64_t s = 15000; s < 50000; ++s) medium.Entries(s, {Entry("B       TXT", 0x20, 7, 10)});
  auto engine = OpenEngine(medium);
  Sweep(*engine, medium);
  EXPECT_TRUE(engine->layouts().empty());
  EXPECT_EQ(engine->sweepState().anchors.size(), kProFatMaxAnchors);
  EXPECT_EQ(engine->sweepState().pending.size(), ProFatMaxPendingSectors(512));
  EXPECT_EQ(engine->FinishTree(), kOk);
  EXPECT_TRUE(engine->sweepState().pending.empty());
  EXPECT_LE(engine->sweepState().orphans.size(), kProFatMaxOrphans);
}

// A checkpoint taken mid-sweep, records appended after it, a crash: the
// resumed sweep cuts those records away and ends with the same result as
// an uninterrupted one.
TEST(ProfessionalFatEngine, ResumesFromACheckpoint) {
  OldVolume old;
  auto listing = [](CProfessionalFatRecovery& engine) {
    std::set<std::string> out;
    for (const auto& [path, r] : FilesByPath(engine)) out.insert(path + "@" + std::to_string(r.nodeId));
    return out;
  };
  auto whole = OpenEngine(old.medium);
  Sweep(*whole, old.medium);
  ASSERT_EQ(whole->FinishTree(), kOk);
  const std::set<std::string> expected = listing(*whole);
  ASSERT_GE(expected.size(), 7u);

  std::string logName, statePath;
  {
    auto engine = OpenEngine(old.medium);
    Sweep(*engine, old.medium, 0, 1020);  // Alpha, and the layout from gamma
    ASSERT_EQ(engine->SaveCheckpoint(), kOk);
    logName = engine->logName();
    statePath = engine->CheckpointPath();
    ASSERT_TRUE(PathExists(statePath));
    EXPECT_FALSE(PathExists(statePath + ".tmp"));
    Sweep(*engine, old.medium, 1020, 1100);  // beta's records: lost in the crash
    EXPECT_GT(engine->store()->RecordCount(), 0u);
  }  // the process dies here; what it appended reached the records file
  SectorDevice device;
  ASSERT_EQ(OpenMemoryDevice(device, std::make_shared<const Bytes>(old.medium.bytes)), kOk);
  CProfessionalFatRecovery resumed;
  ASSERT_EQ(resumed.OpenDevice(std::move(device), 7), kOk);
  ASSERT_EQ(resumed.BeginStore(logName.c_str()), kOk);
  ASSERT_EQ(resumed.ReadBootLayout(), kOk);
  EXPECT_EQ(resumed.layouts().size(), 1u);
  EXPECT_FALSE(resumed.sweepState().pending.empty());  // the root waits for the end
  Sweep(resumed, old.medium, 1020);
  ASSERT_EQ(resumed.FinishTree(), kOk);
  ASSERT_EQ(resumed.SaveCheckpoint(), kOk);
  EXPECT_EQ(listing(resumed), expected);
  EXPECT_EQ(resumed.store()->RecordCount(), whole->store()->RecordCount());

  // After FinishTree the state holds no maps: reopening it again writes
  // no folder twice.
  CProfessionalFatRecovery again;
  SectorDevice device2;
  ASSERT_EQ(OpenMemoryDevice(device2, std::make_shared<const Bytes>(old.medium.bytes)), kOk);
  ASSERT_EQ(again.OpenDevice(std::move(device2), 7), kOk);
  ASSERT_EQ(again.BeginStore(logName.c_str()), kOk);
  EXPECT_TRUE(again.sweepState().emit.empty());
  EXPECT_TRUE(again.sweepState().folders.empty());
  ASSERT_EQ(again.FinishTree(), kOk);
  EXPECT_EQ(listing(again), expected);
}

TEST(ProfessionalFatState, RoundTripsAndRefusesDamage) {
  ProFatSweepState s;
  s.rootCluster = 0;
  s.bootLayout = true;
  s.layouts = {{16, 48, 0, 0}, {8, 976, 0, 32}};
  s.anchors = {{5, 1000}, {9, 1032}};
  s.hasLastFolderStart = true;
  s.lastFolderStart = {9, 1032};
  s.continuation = FatPlacement{true, s.layouts[1], 9, 1032};
  FileRecord folder;
  folder.isFolder = 1;
  folder.recordId = 2;
  folder.SetName("Alpha folder");
  s.folders[5] = FatFolderEntry{folder, s.layouts[1]};
  s.emit[5] = FatEmitEntry{s.layouts[1], 1000};
  FileRecord orphan;
  orphan.recordId = 5;
  orphan.size = 123;
  orphan.SetName("orphan.txt");
  s.orphans.push_back(FatOrphan{orphan, false});
  s.pending[1001] = Bytes(512, 0x41);
  FatNameTail tail;
  tail.checksum = 0x5A;
  tail.cluster = 5;
  tail.sector = 1000;
  tail.length = 64;
  tail.bytes[0] = 0x42;
  s.tails.push_back(tail);
  const ProFatCheckpointHeader header{512, 0, 17};
  const Bytes bytes = EncodeSweepCheckpoint(header, s);

  ProFatCheckpointHeader h;
  ProFatSweepState d;
  ASSERT_TRUE(DecodeSweepCheckpoint(ByteView(bytes.data(), bytes.size()), 512, &h, &d));
  EXPECT_EQ(h.recordCount, 17u);
  EXPECT_EQ(EncodeSweepCheckpoint(h, d), bytes);
  EXPECT_EQ(d.folders.at(5).record.Name(), "Alpha folder");
  EXPECT_EQ(d.pending.at(1001), Bytes(512, 0x41));

  EXPECT_FALSE(DecodeSweepCheckpoint(ByteView(bytes.data(), bytes.size()), 4096, &h, &d));  // another medium
  for (size_t cut : {size_t{0}, size_t{7}, bytes.size() / 2, bytes.size() - 1}) {
    Bytes shorter(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(DecodeSweepCheckpoint(ByteView(shorter.data(), shorter.size()), 512, &h, &d)) << cut;
  }
  for (size_t at = 0; at < bytes.size(); at += 97) {
    Bytes damaged = bytes;
    damaged[at] ^= 0x10;
    EXPECT_FALSE(DecodeSweepCheckpoint(ByteView(damaged.data(), damaged.size()), 512, &h, &d)) << at;
  }
}

}  // namespace
}  // namespace mendwell

// The professional NTFS engine: FILE records found anywhere become files
// below their folders, on images built record by record and on a volume
// that mkntfs quick-formatted over an old folder tree.
#include "ntfs/professional_ntfs_engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "engine/recovery_paths.h"
#include "engine/scan_log_store.h"
#include "platform/paths.h"
#include "record_builder.h"
#include "support/test_support.h"

namespace mendwell {
namespace {

using test::RecordBuilder;
using test::TempDir;

constexpr uint64_t kImageSectors = 16384;  // 8 MiB: default SPC 1

std::unique_ptr<CProfessionalNtfsRecovery> OpenEngine(const std::vector<uint8_t>& image, bool startLog = true) {
  auto engine = std::make_unique<CProfessionalNtfsRecovery>();
  SectorDevice device;
  EXPECT_EQ(OpenMemoryDevice(device, std::make_shared<const std::vector<uint8_t>>(image)), kOk);
  EXPECT_EQ(engine->OpenDevice(std::move(device), 7), kOk);
  if (startLog) {
    GetScanLogStore().NewScanFolder();
    EXPECT_EQ(engine->StartLog(nullptr), kOk);
  }
  return engine;
}

// Hands a copy of a record to the raw pass (or the folder pass).
Status Feed(CProfessionalNtfsRecovery& engine, std::vector<uint8_t> record, uint64_t sector, int32_t mode = 0,
            uint32_t number = 0) {
  return engine.ExamineRecord(record.data(), record.size(), sector, mode, number);
}

void Put(std::vector<uint8_t>& image, uint64_t sector, const std::vector<uint8_t>& bytes) {
  std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<long>(sector * 512));
}

// Every record below the root, by path (folders' children at their depth).
void WalkTree(IFileRecoveryParse& engine, const FileRecord* folder, int32_t depth, const std::string& path,
              std::map<std::string, FileRecord>* out) {
  std::vector<FileRecord> children;
  ASSERT_EQ(engine.ListChildren(folder, depth, children), kOk);
  for (const FileRecord& child : children) {
    const std::string childPath = path + std::string(child.Name());
    (*out)[childPath] = child;
    if (child.isFolder && depth < 64) WalkTree(engine, &child, depth + 1, childPath + "/", out);
  }
}

std::map<std::string, FileRecord> Tree(IFileRecoveryParse& engine) {
  std::map<std::string, FileRecord> tree;
  WalkTree(engine, nullptr, 0, "", &tree);
  return tree;
}

std::vector<uint8_t> Pattern(size_t size, char tag) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(tag + i % 7);
  return bytes;
}

// A quick check that an engine's copy of a file holds these bytes.
void ExpectContent(CProfessionalNtfsRecovery& engine, const FileRecord& file, const std::vector<uint8_t>& want) {
  TempDir out;
  ASSERT_EQ(engine.Recover(&file, out.File("f"), 0), kOk) << file.Name();
  EXPECT_EQ(test::ReadFile(out.File("f")), want) << file.Name();
}

TEST(ProfessionalNtfsEngine, ClusterSizeStartsByVolumeSizeAndFollowsTheRecords) {
  TempDir dir;
  for (auto [mib, spc] : {std::pair<uint64_t, uint32_t>{5, 8}, {300, 1}, {1536, 4}}) {
    const std::string path = dir.File(std::to_string(mib));
    { std::ofstream(path).close(); }
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(mib << 20)), 0);
    CProfessionalNtfsRecovery engine;
    ASSERT_EQ(engine.OpenImage(path, 1), kOk);
    EXPECT_EQ(engine.sectorsPerCluster(), spc) << mib;
    EXPECT_EQ(engine.RecordSize(), 1024u);
  }

  std::vector<uint8_t> image(kImageSectors * 512);
  auto engine = OpenEngine(image);
  ASSERT_EQ(engine->sectorsPerCluster(), 1u);
  const struct {
    std::vector<uint8_t> record;
    uint32_t spcAfter;
  } steps[] = {
      {RecordBuilder(30, 1).FileName(5, u"small.txt").Resident(0x80, {1, 2, 3}).Build(), 1},
      // 16 KiB in 4 clusters: 8 sectors per cluster.
      {RecordBuilder(31, 1).FileName(5, u"big.bin").NonResident(0x80, {0x11, 0x04, 0x40}, 16384).Build(), 8},
      // 1.5 KiB in one cluster is no cluster size: the value stays.
      {RecordBuilder(32, 1).FileName(5, u"odd.bin").NonResident(0x80, {0x11, 0x01, 0x50}, 1536).Build(), 8},
      {RecordBuilder(33, 1).FileName(5, u"two.bin").NonResident(0x80, {0x11, 0x02, 0x60}, 2048).Build(), 2},
  };
  uint64_t sector = 1000;
  for (const auto& step : steps) {
    ASSERT_EQ(Feed(*engine, step.record, sector += 2), kOk);
    EXPECT_EQ(engine->sectorsPerCluster(), step.spcAfter);
  }
  std::vector<FileRecord> root;
  ASSERT_EQ(engine->ListChildren(nullptr, 0, root), kOk);
  std::map<std::string, int32_t> clusterSize;
  for (const FileRecord& r : root) clusterSize[std::string(r.Name())] = r.clusterSize;
  EXPECT_EQ(clusterSize, (std::map<std::string, int32_t>{{"small.txt", 512}, {"big.bin", 4096}, {"odd.bin", 4096},
                                                          {"two.bin", 1024}}));
}

// An old volume at sector 2048 with 4 KiB clusters whose MFT has two
// fragments: records 0-15 at cluster 10, records 16-47 at cluster 100.
class OldVolume : public ::testing::Test {
 protected:
  static constexpr uint64_t kOrigin = 2048;
  static uint64_t Sector(uint32_t number) {
    return number < 16 ? kOrigin + 80 + 2 * number : kOrigin + 800 + 2 * (number - 16);
  }

  OldVolume() : image_(kImageSectors * 512) {
    Put(image_, Sector(0), MftRecord());
    Put(image_, Sector(14), RecordBuilder(14, 3).FileName(5, u"docs").Build());
    Put(image_, Sector(21), RecordBuilder(21, 3).FileName(5, u"more").Build());
    // a.txt: one cluster at cluster 500 of the old volume.
    Put(image_, Sector(30), RecordBuilder(30, 1).FileName(14, u"a.txt").NonResident(0x80, {0x21, 0x01, 0xF4, 0x01}, 4096).Build());
    Put(image_, kOrigin + 500 * 8, content_);
    Put(image_, Sector(40), RecordBuilder(40, 1).FileName(21, u"b.txt").Resident(0x80, {'b', '!'}).Build());
  }

  static std::vector<uint8_t> MftRecord() {
    return RecordBuilder(0, 1).FileName(5, u"$MFT").NonResident(0x80, {0x11, 0x04, 0x0A, 0x11, 0x08, 0x5A}, 12 * 4096).Build();
  }

  // The raw pass in disk order, then the folder pass.
  std::map<std::string, FileRecord> Run(CProfessionalNtfsRecovery& engine, bool withMftRecord) {
    if (withMftRecord) {
      EXPECT_EQ(Feed(engine, MftRecord(), Sector(0)), kOk);
    }
    for (uint32_t number : {14u, 21u, 30u, 40u}) {
      std::vector<uint8_t> record(image_.begin() + static_cast<long>(Sector(number) * 512),
                                  image_.begin() + static_cast<long>(Sector(number) * 512 + 1024));
      EXPECT_EQ(Feed(engine, record, Sector(number)), kOk);
    }
    EXPECT_EQ(engine.FinishFolders(), kOk);
    return Tree(engine);
  }

  std::vector<uint8_t> image_;
  std::vector<uint8_t> content_ = Pattern(4096, 'A');
};

TEST_F(OldVolume, AnOldMftRecordMetEarlierPlacesParentsAndContent) {
  // A second old volume further on, with 1 KiB clusters: its MFT at its
  // cluster 16, c.txt (record 30 too) with one cluster at its cluster 100.
  constexpr uint64_t kSecond = 8192;
  const std::vector<uint8_t> secondMft =
      RecordBuilder(0, 1).FileName(5, u"$mft").NonResident(0x80, {0x11, 0x40, 0x10}, 64 * 1024).Build();
  const std::vector<uint8_t> c =
      RecordBuilder(30, 1).FileName(5, u"c.txt").NonResident(0x80, {0x11, 0x01, 0x64}, 1000).Build();
  const std::vector<uint8_t> cContent = Pattern(1024, 'C');
  Put(image_, kSecond + 200, cContent);
  Put(image_, kSecond + 32, secondMft);
  Put(image_, kSecond + 32 + 60, c);
  auto engine = OpenEngine(image_);
  auto tree = Run(*engine, true);
  ASSERT_EQ(Feed(*engine, secondMft, kSecond + 32), kOk);
  ASSERT_EQ(Feed(*engine, c, kSecond + 32 + 60), kOk);
  EXPECT_EQ(engine->mftMap().mfts().size(), 2u);
  tree = Tree(*engine);
  ASSERT_EQ(tree.count("c.txt"), 1u);
  EXPECT_EQ(tree["c.txt"].origin, kSecond);
  EXPECT_EQ(tree["c.txt"].clusterSize, 1024);
  ExpectContent(*engine, tree["c.txt"], std::vector<uint8_t>(cContent.begin(), cContent.begin() + 1000));

  ASSERT_EQ(tree.count("docs/a.txt"), 1u);
  ASSERT_EQ(tree.count("more/b.txt"), 1u);
  EXPECT_EQ(tree.size(), 5u);
  const FileRecord& a = tree["docs/a.txt"];
  EXPECT_EQ(a.origin, kOrigin);
  EXPECT_EQ(a.clusterSize, 4096);
  EXPECT_EQ(a.sourceEngine, kSourceProNtfs);
  EXPECT_EQ(a.driveLetter, 7);
  EXPECT_EQ(a.nodeId, 30u);
  EXPECT_EQ(a.location, Sector(30));
  ExpectContent(*engine, a, content_);
  ExpectContent(*engine, tree["more/b.txt"], {'b', '!'});
  std::string path;
  ASSERT_EQ(engine->GetPath(&a, &path), kOk);
  EXPECT_EQ(path, "docs/");
}

TEST_F(OldVolume, TheBootSectorsMftPlacesRecordsLikeAnMftRecord) {
  // A boot sector at the medium's start whose MFT is that old MFT.
  std::vector<uint8_t> boot(512, 0);
  std::copy_n("NTFS    ", 8, boot.begin() + 3);
  PutLe16(boot.data() + 0x0B, 512);
  boot[0x0D] = 8;
  PutLe64(boot.data() + 0x28, kImageSectors - 1);
  PutLe64(boot.data() + 0x30, (kOrigin + 80) / 8);
  boot[510] = 0x55;
  boot[511] = 0xAA;
  Put(image_, 0, boot);
  auto engine = OpenEngine(image_);
  ASSERT_EQ(engine->mftMap().keys().count(Sector(0)), 1u);
  auto tree = Run(*engine, false);
  ASSERT_EQ(tree.count("docs/a.txt"), 1u);
  EXPECT_EQ(tree["docs/a.txt"].origin, kOrigin);
  // The $MFT record met again adds nothing.
  EXPECT_EQ(Feed(*engine, MftRecord(), Sector(0)), kOk);
  EXPECT_EQ(engine->mftMap().mfts().size(), 1u);
}

TEST_F(OldVolume, WithoutAnMftRecordTheMftIsTakenToRunContiguouslyAroundTheRecord) {
  auto engine = OpenEngine(image_);
  auto tree = Run(*engine, false);
  // b.txt's folder lies in the record's own fragment; a.txt's in the other,
  // which the assumption cannot find.
  EXPECT_EQ(tree.count("more/b.txt"), 1u);
  ASSERT_EQ(tree.count("LostFolder14/a.txt"), 1u);
  EXPECT_EQ(tree["LostFolder14/a.txt"].origin, 0u);
  EXPECT_EQ(tree.count("docs"), 0u);
}

// Every way a parent can fail to be the folder its child names, next to a
// file and a folder at the root.
TEST(ProfessionalNtfsEngine, ParentsThatAreNotTheNamedFolderBecomeLostFolders) {
  std::vector<uint8_t> image(kImageSectors * 512);
  constexpr uint64_t kMft = 4000;  // record N at 4000 + 2N
  auto at = [](uint32_t number) { return kMft + 2 * number; };
  std::vector<uint8_t> inconsistent = RecordBuilder(22, 3).FileName(5, u"bad offsets").Build();
  PutLe32(inconsistent.data() + 0x18, 1024);  // bytes in use: the whole record
  std::vector<uint8_t> emptied = RecordBuilder(24, 3).FileName(5, u"emptied").Build();
  PutLe32(emptied.data() + 0x18, 0x38);  // no attribute in use
  const struct {
    uint32_t parent;
    std::vector<uint8_t> record;  // at the parent's place; empty: nothing there
  } parents[] = {
      {20, {}},
      {21, RecordBuilder(21, 1).FileName(5, u"a file now").Build()},
      {22, inconsistent},
      {23, RecordBuilder(77, 3).FileName(5, u"another folder").Build()},  // its own number differs
      {24, emptied},
      {0x00FFFFF0, {}},                                                   // past the medium
  };
  for (const auto& p : parents)
    if (!p.record.empty()) Put(image, at(p.parent), p.record);
  Put(image, at(30), RecordBuilder(30, 3).FileName(5, u"top").Build());
  auto engine = OpenEngine(image);
  uint32_t number = 40;
  for (const auto& p : parents) {
    std::string name = "in" + std::to_string(p.parent) + ".txt";
    ASSERT_EQ(Feed(*engine, RecordBuilder(number, 1).FileName(p.parent, std::u16string(name.begin(), name.end())).Resident(0x80, {1}).Build(),
                   at(number)),
              kOk);
    ++number;
  }
  ASSERT_EQ(Feed(*engine, RecordBuilder(50, 1).FileName(5, u"root.txt").Build(), at(50)), kOk);
  ASSERT_EQ(Feed(*engine, RecordBuilder(51, 1).FileName(30, u"below.txt").Build(), at(51)), kOk);
  EXPECT_EQ(engine->FinishFolders(), kOk);
  EXPECT_TRUE(engine->folderItems().empty());

  std::vector<FileRecord> root;
  ASSERT_EQ(engine->ListChildren(nullptr, 0, root), kOk);
  std::vector<std::string> names;
  for (const FileRecord& r : root) names.push_back(std::string(r.Name()));
  EXPECT_EQ(names, (std::vector<std::string>{"root.txt", "LostFolder16777200", "LostFolder20", "LostFolder21",
                                             "LostFolder22", "LostFolder23", "LostFolder24", "top"}));
  auto tree = Tree(*engine);
  for (const auto& p : parents) {
    const std::string lost = "LostFolder" + std::to_string(p.parent);
    ASSERT_EQ(tree.count(lost + "/in" + std::to_string(p.parent) + ".txt"), 1u) << lost;
    const FileRecord& folder = tree[lost];
    EXPECT_EQ(folder.nodeId, p.parent);
    EXPECT_EQ(folder.isFolder, 1u);
    EXPECT_EQ(folder.intact, 1u);
    EXPECT_EQ(folder.sourceEngine, kSourceProNtfs);
    std::string path;
    ASSERT_EQ(engine->GetPath(&tree[lost + "/in" + std::to_string(p.parent) + ".txt"], &path), kOk);
    EXPECT_EQ(path, lost + "/");
  }
  EXPECT_EQ(tree.count("top/below.txt"), 1u);
  std::vector<FileRecord> out;
  EXPECT_EQ(engine->ListChildren(nullptr, 1, out), kErrInvalidParameter);
  uint32_t files = 0;
  ASSERT_EQ(engine->CountFiles(nullptr, 0, &files), kOk);
  EXPECT_EQ(files, 8u);
}

// A new volume's MFT at the place of the old one's: up to its initialized
// size its records are the new volume's, beyond it the old records remain.
// An old file whose folder's record was overwritten by a new folder of the
// same number goes to a lost folder, apart from the new folder's files.
TEST(ProfessionalNtfsEngine, ANewVolumesRecordAtTheParentsPlaceIsNotTheParent) {
  std::vector<uint8_t> image(kImageSectors * 512);
  constexpr uint64_t kMft = 4000;  // both MFTs: record N at 4000 + 2N
  auto at = [](uint32_t number) { return kMft + 2 * uint64_t{number}; };
  // The new $MFT: 24 records allocated at cluster 4000 (512-byte clusters),
  // the first 16 written.
  std::vector<uint8_t> data(0x48, 0);
  PutLe32(data.data(), 0x80);
  PutLe32(data.data() + 4, 0x48);
  data[8] = 1;
  PutLe16(data.data() + 0x20, 0x40);
  PutLe64(data.data() + 0x28, 24 * 1024);
  PutLe64(data.data() + 0x30, 24 * 1024);
  PutLe64(data.data() + 0x38, 16 * 1024);
  const uint8_t pairs[] = {0x21, 0x30, 0xA0, 0x0F};
  std::copy(std::begin(pairs), std::end(pairs), data.begin() + 0x40);
  const std::vector<uint8_t> mft = RecordBuilder(0, 1).FileName(5, u"$MFT").Raw(data).Build();
  Put(image, at(0), mft);
  Put(image, at(14), RecordBuilder(14, 3).FileName(5, u"new folder").Build());
  Put(image, at(20), RecordBuilder(20, 3).FileName(5, u"old folder").Build());
  const std::vector<uint8_t> a = RecordBuilder(21, 1).FileName(14, u"a.txt").Build();
  const std::vector<uint8_t> b = RecordBuilder(22, 1).FileName(20, u"b.txt").Build();
  const std::vector<uint8_t> c = RecordBuilder(15, 1).FileName(14, u"c.txt").Build();  // the new volume's
  for (bool newFileFirst : {true, false}) {
    auto engine = OpenEngine(image);
    ASSERT_EQ(Feed(*engine, mft, at(0)), kOk);
    ASSERT_EQ(engine->mftMap().mfts().size(), 1u);
    if (newFileFirst) {
      ASSERT_EQ(Feed(*engine, c, at(15)), kOk);
    }
    ASSERT_EQ(Feed(*engine, a, at(21)), kOk);
    ASSERT_EQ(Feed(*engine, b, at(22)), kOk);
    if (!newFileFirst) {
      ASSERT_EQ(Feed(*engine, c, at(15)), kOk);
    }
    ASSERT_EQ(engine->FinishFolders(), kOk);
    auto tree = Tree(*engine);
    EXPECT_EQ(tree.count("LostFolder14/a.txt"), 1u);
    EXPECT_EQ(tree["LostFolder14"].nodeId, 14u | kForeignFolderBit);
    EXPECT_EQ(tree.count("old folder/b.txt"), 1u);
    EXPECT_EQ(tree.count("new folder/c.txt"), 1u);
    EXPECT_EQ(tree.size(), 6u);
  }
}

// With the map of the file system now on the medium, a file whose data
// clusters it uses is not intact, unless it is one of that file system's
// own live files.
TEST(ProfessionalNtfsEngine, FilesWhoseClustersTheNewFileSystemUsesAreNotIntact) {
  std::vector<uint8_t> image(kImageSectors * 512);
  // The current volume: 512-byte clusters, its MFT at cluster 4000 with 32
  // records written.
  std::vector<uint8_t> boot(512, 0);
  std::copy_n("NTFS    ", 8, boot.begin() + 3);
  PutLe16(boot.data() + 0x0B, 512);
  boot[0x0D] = 1;
  PutLe64(boot.data() + 0x28, kImageSectors - 1);
  PutLe64(boot.data() + 0x30, 4000);
  boot[510] = 0x55;
  boot[511] = 0xAA;
  Put(image, 0, boot);
  Put(image, 4000, RecordBuilder(0, 1).FileName(5, u"$MFT").NonResident(0x80, {0x21, 0x40, 0xA0, 0x0F}, 32 * 1024).Build());
  auto run = [](uint8_t length, uint16_t cluster) {
    return std::vector<uint8_t>{0x21, length, static_cast<uint8_t>(cluster), static_cast<uint8_t>(cluster >> 8)};
  };
  // Sectors 6000 to 6099 are in use now.
  const struct {
    const char* name;
    uint32_t number;
    uint16_t flags;
    uint64_t sector;
    std::vector<uint8_t> runs;  // empty: resident
    uint64_t size;
    uint32_t intact;
  } cases[] = {
      {"live.txt", 20, 1, 4040, run(1, 6000), 512, 1},     // a live file of the volume now in place
      {"deleted.txt", 21, 0, 4042, run(1, 6001), 512, 0},  // its deleted file, cluster taken again
      {"old.txt", 40, 1, 9000, run(1, 6050), 512, 0},      // an old volume's file
      {"kept.txt", 41, 1, 9002, run(1, 7000), 512, 1},
      {"tail.txt", 42, 1, 9004, run(2, 5999), 1024, 0},    // its second cluster is in use
      {"short.txt", 43, 1, 9006, run(2, 5999), 512, 1},    // only its first cluster holds bytes
      {"resident.txt", 44, 1, 9008, {}, 3, 1},
  };
  for (bool withProbe : {false, true}) {
    auto engine = OpenEngine(image);
    ASSERT_EQ(engine->mftMap().mfts().size(), 1u);
    if (withProbe) engine->SetInUseProbe([](uint64_t first, uint64_t count) { return first < 6100 && first + count > 6000; });
    for (const auto& c : cases) {
      RecordBuilder b(c.number, c.flags);
      b.FileName(5, std::u16string(c.name, c.name + std::strlen(c.name)));
      if (c.runs.empty())
        b.Resident(0x80, std::vector<uint8_t>(c.size, 'r'));
      else
        b.NonResident(0x80, c.runs, c.size);
      ASSERT_EQ(Feed(*engine, b.Build(), c.sector), kOk) << c.name;
    }
    ASSERT_EQ(engine->FinishFolders(), kOk);
    auto tree = Tree(*engine);
    for (const auto& c : cases) {
      ASSERT_EQ(tree.count(c.name), 1u) << c.name;
      EXPECT_EQ(tree[c.name].intact, withProbe ? c.intact : 1u) << c.name;
    }
  }
}

TEST(ProfessionalNtfsEngine, RecordsWithInconsistentOffsetsAreRejected) {
  std::vector<uint8_t> image(kImageSectors * 512);
  auto engine = OpenEngine(image);
  const std::vector<uint8_t> good = RecordBuilder(40, 1).FileName(5, u"ok.txt").Build();
  auto with = [&](size_t offset, uint32_t value, bool wide) {
    std::vector<uint8_t> r = good;
    if (wide)
      PutLe32(r.data() + offset, value);
    else
      PutLe16(r.data() + offset, static_cast<uint16_t>(value));
    return r;
  };
  std::vector<uint8_t> notFile = good;
  notFile[0] = 'X';
  const struct {
    const char* what;
    std::vector<uint8_t> record;
    Status result;
  } cases[] = {
      {"bytes in use past the record", with(0x18, 1025, true), kErrInvalidParameter},
      {"first attribute past the record", with(0x14, 1026, false), kErrInvalidParameter},
      {"first attribute past bytes in use", with(0x14, 0x200, false), kErrInvalidParameter},
      {"nothing in use", with(0x18, 0x38, true), kOk},
      {"no FILE signature", notFile, kNtfsNotFileRecord},
      {"a directory", with(0x16, 3, false), kOk},
  };
  for (const auto& c : cases) EXPECT_EQ(Feed(*engine, c.record, 2000), c.result) << c.what;
  std::vector<uint8_t> shortBuffer = good;
  EXPECT_EQ(engine->ExamineRecord(shortBuffer.data(), 512, 2000, 0, 0), kErrInvalidParameter);
  EXPECT_EQ(engine->ExamineRecord(shortBuffer.data(), 1024, 2000, 2, 0), kErrInvalidParameter);
  EXPECT_EQ(engine->GetFoundCount(), 0u);
  EXPECT_TRUE(engine->folderItems().empty());
  EXPECT_EQ(Feed(*engine, good, 2000), kOk);
  EXPECT_EQ(engine->GetFoundCount(), 1u);
}

TEST(ProfessionalNtfsEngine, CircularParentChainsEndAndStayReachable) {
  std::vector<uint8_t> image(kImageSectors * 512);
  auto at = [](uint32_t number) { return 4000 + 2 * uint64_t{number}; };
  Put(image, at(20), RecordBuilder(20, 3).FileName(21, u"a").Build());  // a and b hold each other
  Put(image, at(21), RecordBuilder(21, 3).FileName(20, u"b").Build());
  Put(image, at(22), RecordBuilder(22, 3).FileName(22, u"self").Build());
  Put(image, at(23), RecordBuilder(23, 3).FileName(21, u"c").Build());
  const std::pair<uint32_t, const char16_t*> files[] = {{20, u"x.txt"}, {22, u"y.txt"}, {23, u"z.txt"}, {21, u"w.txt"}};
  // The sweep is interrupted after two files and resumed from its
  // checkpoint: walks after the resume end where those before it did.
  std::string logName;
  uint32_t number = 40;
  {
    auto first = OpenEngine(image);
    logName = first->logName();
    for (size_t i = 0; i < 2; ++i, ++number)
      ASSERT_EQ(Feed(*first, RecordBuilder(number, 1).FileName(files[i].first, files[i].second).Build(), at(number)), kOk);
    ASSERT_EQ(first->SaveCheckpoint(), kOk);
  }
  auto engine = OpenEngine(image, false);
  ASSERT_EQ(engine->StartLog(logName.c_str()), kOk);
  for (size_t i = 2; i < 4; ++i, ++number)
    ASSERT_EQ(Feed(*engine, RecordBuilder(number, 1).FileName(files[i].first, files[i].second).Build(), at(number)), kOk);
  EXPECT_EQ(engine->FinishFolders(), kOk);
  auto tree = Tree(*engine);
  size_t reachable = 0;
  for (const auto& [path, r] : tree) reachable += r.isFolder ? 0 : 1;
  EXPECT_EQ(reachable, 4u);
  EXPECT_EQ(tree.count("self/y.txt"), 1u);
  EXPECT_TRUE(tree.count("b/a/x.txt") || tree.count("a/x.txt")) << "x.txt";
}

TEST(ProfessionalNtfsEngine, CheckpointsRestoreTheFoldersAndCutTheStoreBack) {
  std::vector<uint8_t> image(kImageSectors * 512);
  auto at = [](uint32_t number) { return 4000 + 2 * uint64_t{number}; };
  Put(image, at(14), RecordBuilder(14, 3).FileName(5, u"docs").Build());
  Put(image, at(21), RecordBuilder(21, 3).FileName(5, u"more").Build());
  const std::vector<uint8_t> first = RecordBuilder(30, 1).FileName(14, u"a.bin").NonResident(0x80, {0x11, 0x02, 0x40}, 4096).Build();
  const std::vector<uint8_t> second = RecordBuilder(40, 1).FileName(21, u"b.txt").Build();

  std::string logName, statePath;
  std::vector<ProNtfsFolderItem> savedItems;
  {
    auto engine = OpenEngine(image);
    logName = engine->logName();
    ASSERT_EQ(Feed(*engine, first, at(30)), kOk);
    ASSERT_EQ(engine->SaveCheckpoint(), kOk);
    savedItems = engine->folderItems();
    statePath = engine->store()->recordsPath() + "_State";
    // Found after the checkpoint, then the process ends without another.
    ASSERT_EQ(Feed(*engine, second, at(40)), kOk);
    ASSERT_EQ(engine->store()->Flush(), kOk);
    EXPECT_EQ(engine->store()->RecordCount(), 2u);
  }
  ASSERT_TRUE(PathExists(statePath));
  EXPECT_FALSE(PathExists(statePath + ".tmp"));
  const std::vector<uint8_t> state = test::ReadFile(statePath);

  {
    auto engine = OpenEngine(image, false);
    ASSERT_EQ(engine->StartLog(logName.c_str()), kOk);
    EXPECT_EQ(engine->store()->RecordCount(), 1u);
    ASSERT_EQ(engine->folderItems().size(), savedItems.size());
    EXPECT_EQ(engine->folderItems()[0].number, 14u);
    EXPECT_EQ(engine->folderItems()[0].placement.mftStart, savedItems[0].placement.mftStart);
    EXPECT_EQ(engine->sectorsPerCluster(), 4u);  // from a.bin, as at the checkpoint
    // The resumed sweep meets the second record again.
    ASSERT_EQ(Feed(*engine, second, at(40)), kOk);
    ASSERT_EQ(engine->FinishFolders(), kOk);
    ASSERT_EQ(engine->SaveCheckpoint(), kOk);
    auto tree = Tree(*engine);
    EXPECT_EQ(tree.count("docs/a.bin"), 1u);
    EXPECT_EQ(tree.count("more/b.txt"), 1u);
    EXPECT_EQ(tree.size(), 4u);
  }
  {
    // After the folder pass the saved state has no folders left to make.
    auto engine = OpenEngine(image, false);
    ASSERT_EQ(engine->StartLog(logName.c_str()), kOk);
    EXPECT_TRUE(engine->folderItems().empty());
    EXPECT_EQ(engine->store()->RecordCount(), 4u);
  }
  // A damaged state is ignored: nothing restored, nothing cut.
  std::vector<uint8_t> damaged = state;
  damaged[damaged.size() / 2] ^= 1;
  test::WriteFile(statePath, damaged);
  auto engine = OpenEngine(image, false);
  ASSERT_EQ(engine->StartLog(logName.c_str()), kOk);
  EXPECT_TRUE(engine->folderItems().empty());
  EXPECT_EQ(engine->store()->RecordCount(), 4u);
}

TEST(ProfessionalNtfsEngine, HostileRecordsNeitherCrashNorReadPastTheMedium) {
  std::vector<uint8_t> image(kImageSectors * 512);
  auto at = [](uint32_t number) { return 4000 + 2 * uint64_t{number}; };
  Put(image, at(20), RecordBuilder(20, 3).FileName(21, u"a").Build());
  auto engine = OpenEngine(image);
  // Runs far past the medium, and a huge length: listed, never read.
  const std::vector<uint8_t> far =
      RecordBuilder(40, 1).FileName(20, u"far.jpg").NonResident(0x80, {0x44, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x7F}, 1 << 20).Build();
  ASSERT_EQ(Feed(*engine, far, at(40)), kOk);
  std::vector<FileRecord> found;
  ASSERT_EQ(engine->ListByType("*.jpg", found), 1);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].intact, 1u);  // its first sector cannot be read
  TempDir out;
  EXPECT_NE(engine->Recover(&found[0], out.File("far.jpg"), 0), kOk);
  EXPECT_FALSE(PathExists(out.File("far.jpg")));

  // Mutated records, in both passes: every call returns.
  std::mt19937 random(11);
  const std::vector<uint8_t> base = RecordBuilder(41, 1)
                                        .FileName(20, u"m.bin")
                                        .NonResident(0x80, {0x21, 0x04, 0x00, 0x10, 0x11, 0x02, 0x20}, 6000)
                                        .Build();
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> r = base;
    for (int k = 0; k < 1 + round % 8; ++k) r[random() % r.size()] = static_cast<uint8_t>(random());
    const uint64_t sector = random() % (kImageSectors + 100);
    engine->ExamineRecord(r.data(), r.size(), sector, round % 2, static_cast<uint32_t>(random()));
  }
  EXPECT_LE(engine->folderItems().size(), kMaxProFolderItems);
  engine->FinishFolders();
  EXPECT_TRUE(engine->folderItems().empty());
}

// --- a volume quick-formatted over an old folder tree -----------------------

// An entry of tests/fixtures/ntfs/ntfs_reformatted.img.expected.
struct OldEntry {
  uint32_t record = 0;
  uint64_t size = 0;
  std::string sha256, path, name, note;
  uint64_t recordOffset = 0;
  std::string recordSha;
  uint64_t clusterBytes = 0;
  std::vector<std::pair<uint64_t, uint64_t>> runs;  // first cluster, count
  bool folder() const { return note == "folder"; }
};

std::vector<OldEntry> ReadOldEntries() {
  std::vector<OldEntry> out;
  std::ifstream in(test::FixturePath("ntfs/ntfs_reformatted.img.expected"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string part; std::getline(fields, part, '\t');) f.push_back(part);
    if (f.size() != 8) continue;
    OldEntry e;
    e.record = static_cast<uint32_t>(std::stoul(f[0]));
    e.size = std::stoull(f[1]);
    e.sha256 = f[2];
    e.path = f[3];
    e.name = f[4];
    e.note = f[5];
    e.recordOffset = std::stoull(f[6].substr(0, f[6].find(':')));
    e.recordSha = f[6].substr(f[6].find(':') + 1);
    if (f[7] != "-") {
      e.clusterBytes = std::stoull(f[7].substr(0, f[7].find(':')));
      std::istringstream runs(f[7].substr(f[7].find(':') + 1));
      for (std::string run; std::getline(runs, run, ',');)
        e.runs.push_back({std::stoull(run.substr(0, run.find('+'))), std::stoull(run.substr(run.find('+') + 1))});
    }
    out.push_back(e);
  }
  return out;
}

// The sha256 of each file, by one sha256sum run.
std::vector<std::string> Sha256OfFiles(const std::vector<std::string>& paths) {
  std::string command = "sha256sum";
  for (const std::string& p : paths) command += " '" + p + "'";
  std::string out;
  test::RunCommand(command + " 2>/dev/null", &out);
  std::map<std::string, std::string> byPath;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.size() > 66) byPath[line.substr(66)] = line.substr(0, 64);
  std::vector<std::string> sums;
  for (const std::string& p : paths) sums.push_back(byPath[p]);
  return sums;
}

// The combined engine's sweep: every sector that passes the raw-area FILE
// test and is no directory record goes to the engine, read in 64 KiB blocks
// (a record that runs past a block's end is read again whole).
void Sweep(CProfessionalNtfsRecovery& engine, std::shared_ptr<const std::vector<uint8_t>> bytes) {
  SectorDevice device;
  ASSERT_EQ(OpenMemoryDevice(device, bytes), kOk);
  const uint32_t m = engine.RecordSize();
  std::vector<uint8_t> block(65536);
  MftRecordBuffer whole;
  for (uint64_t first = 0; first < device.sectorCount;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(128, device.sectorCount - first));
    uint32_t got = 0;
    ASSERT_EQ(ReadSectors(device, block.data(), first, n, 512, &got), kOk);
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t* s = block.data() + size_t{i} * 512;
      const ByteView v(s, 512);
      if (!v.Equals(0, "FILE") || v.le32(24) > m || v.le32(28) != m || v.le16(48) != v.le16(510)) continue;
      if (v.u8(22) & 0x02) continue;
      if ((n - i) * 512 >= m) {
        engine.ExamineRecord(s, m, first + i, 0, 0);
      } else {
        NtfsGeometry g = MakeNtfsGeometry(512, 1, 0, device.sectorCount);
        ASSERT_EQ(ReadMftRecord(device, first + i, g, whole), kOk);
        engine.ExamineRecord(whole.data(), whole.size(), first + i, 0, 0);
      }
    }
    first += n;
  }
}

TEST(ProfessionalNtfsEngine, QuickFormattedVolumeGivesBackItsOldTree) {
  const std::string imagePath = test::FixturePath("ntfs/ntfs_reformatted.img");
  auto bytes = std::make_shared<const std::vector<uint8_t>>(test::ReadFile(imagePath));
  ASSERT_GT(bytes->size(), 1u << 20);
  const std::vector<OldEntry> entries = ReadOldEntries();
  ASSERT_GT(entries.size(), 50u);

  // Which old records and data the format and the new files left intact.
  TempDir blobs;
  std::vector<std::string> blobPaths;
  for (size_t i = 0; i < entries.size(); ++i) {
    const OldEntry& e = entries[i];
    ASSERT_LE(e.recordOffset + 1024, bytes->size());
    test::WriteFile(blobs.File("r" + std::to_string(i)),
                    std::vector<uint8_t>(bytes->begin() + static_cast<long>(e.recordOffset),
                                         bytes->begin() + static_cast<long>(e.recordOffset + 1024)));
    std::vector<uint8_t> data;
    for (auto [cluster, count] : e.runs) {
      ASSERT_LE((cluster + count) * e.clusterBytes, bytes->size());
      data.insert(data.end(), bytes->begin() + static_cast<long>(cluster * e.clusterBytes),
                  bytes->begin() + static_cast<long>((cluster + count) * e.clusterBytes));
    }
    data.resize(std::min<uint64_t>(data.size(), e.size));
    test::WriteFile(blobs.File("d" + std::to_string(i)), data);
    blobPaths.push_back(blobs.File("r" + std::to_string(i)));
    blobPaths.push_back(blobs.File("d" + std::to_string(i)));
  }
  const std::vector<std::string> blobSums = Sha256OfFiles(blobPaths);
  std::map<std::string, const OldEntry*> folders;
  std::map<std::string, bool> folderIntact;
  std::vector<const OldEntry*> survivors, dataLost;
  for (size_t i = 0; i < entries.size(); ++i) {
    const OldEntry& e = entries[i];
    const bool record = blobSums[2 * i] == e.recordSha;
    if (e.folder()) {
      folders[e.path] = &e;
      folderIntact[e.path] = record;
    } else if (record && (e.runs.empty() || blobSums[2 * i + 1] == e.sha256)) {
      survivors.push_back(&e);
    } else if (record) {
      dataLost.push_back(&e);
    }
  }
  ASSERT_GT(survivors.size(), 30u);
  ASSERT_FALSE(dataLost.empty());
  // Where a survivor should be listed: below the innermost old folder whose
  // record is gone, that folder being a lost folder at the root.
  auto expectedPath = [&](const OldEntry& e) {
    std::string path = e.path;
    for (size_t slash = e.path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = e.path.rfind('/', slash - 1)) {
      const std::string folder = e.path.substr(0, slash);
      if (!folderIntact.at(folder)) return "LostFolder" + std::to_string(folders[folder]->record) + path.substr(slash);
    }
    return path;
  };

  auto engine = std::make_unique<CProfessionalNtfsRecovery>();
  SectorDevice device;
  ASSERT_EQ(OpenMemoryDevice(device, bytes), kOk);
  ASSERT_EQ(engine->OpenDevice(std::move(device), 1), kOk);
  GetScanLogStore().NewScanFolder();
  ASSERT_EQ(engine->StartLog(nullptr), kOk);
  EXPECT_EQ(engine->logName().rfind("Pro_Ntfs_0_", 0), 0u) << engine->logName();
  Sweep(*engine, bytes);
  ASSERT_EQ(engine->FinishFolders(), kOk);
  auto tree = Tree(*engine);

  TempDir out;
  std::vector<std::string> recovered;
  std::vector<const OldEntry*> listed;
  for (const OldEntry* e : survivors) {
    const std::string path = expectedPath(*e);
    auto found = tree.find(path);
    if (found == tree.end()) {
      ADD_FAILURE() << "not listed: " << path;
      continue;
    }
    const FileRecord& r = found->second;
    EXPECT_EQ(r.size, e->size) << path;
    std::string folder;
    ASSERT_EQ(engine->GetPath(&r, &folder), kOk);
    EXPECT_EQ(folder + e->name, path);
    const std::string dest = out.File(std::to_string(listed.size()));
    EXPECT_EQ(engine->Recover(&r, dest, 0), kOk) << path;
    recovered.push_back(dest);
    listed.push_back(e);
  }
  const std::vector<std::string> sums = Sha256OfFiles(recovered);
  size_t identical = 0;
  for (size_t i = 0; i < listed.size(); ++i) {
    if (sums[i] == listed[i]->sha256)
      ++identical;
    else
      ADD_FAILURE() << "content differs: " << listed[i]->path;
  }
  EXPECT_GE(identical * 10, survivors.size() * 9) << identical << " of " << survivors.size();
  // Resident files and lost folders are among them.
  EXPECT_TRUE(tree.count("LostFolder64/résumé.txt")) << "a resident file below a lost folder";
  EXPECT_TRUE(tree.count("LostFolder64/Reports/2020/notes.md"));
  // Pictures whose data the new files overwrote are not offered as intact.
  for (const OldEntry* e : dataLost)
    if (e->name.ends_with(".jpg")) {
      EXPECT_EQ(tree.count(expectedPath(*e)), 0u) << e->path;
    }

  // A folder comes back whole, with a picture extracted for preview.
  ASSERT_EQ(tree.count("Photos"), 1u);
  ASSERT_EQ(engine->Recover(&tree["Photos"], out.File("Photos"), CountSeparators(out.path())), kOk);
  for (const OldEntry* e : survivors)
    if (e->path.starts_with("Photos/")) {
      EXPECT_EQ(test::Sha256OfFile(out.File(e->path)), e->sha256) << e->path;
    }
  std::string preview;
  uint32_t size = 0;
  ASSERT_EQ(engine->Extract(&tree["Photos/Family/mum.jpg"], &preview, nullptr, &size, nullptr, nullptr), kOk);
  EXPECT_EQ(preview, DefaultScanLogRoot() + "/tmp.jpg");
}

}  // namespace
}  // namespace mendwell

// The fast exFAT engine end to end, through the factory as the front ends
// use it, on the volumes made by mkfs.exfat and exfat-fuse
// (tests/fixtures/exfat) and on damaged copies of them.
#include "exfat/fast_exfat_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "device/medium_list.h"
#include "engine/recovery_paths.h"
#include "engine/scan_log_store.h"
#include "exfat/exfat_boot_sector.h"
#include "exfat_manifest.h"
#include "factory/engine_factory.h"
#include "platform/paths.h"
#include "support/test_support.h"

namespace mendwell {
namespace {

using test::ExfatExpected;
using test::FixturePath;
using test::TempDir;

std::string ExfatFixture(const std::string& name) { return FixturePath("exfat/" + name); }

// Scans as the scan driver does: in a fresh numbered log folder.
Status ScanFresh(IFileRecoveryParse& engine) {
  GetScanLogStore().NewScanFolder();
  return engine.Scan(nullptr);
}

std::unique_ptr<IFileRecoveryParse> Engine(const std::string& path) {
  auto engine = CreateImageEngine(path, 1, kModeDeletedFiles);
  EXPECT_NE(dynamic_cast<CFastExfatRecovery*>(engine.get()), nullptr) << path;
  return engine;
}

// The engine over bytes held in memory (a damaged copy of a fixture).
std::unique_ptr<CFastExfatRecovery> MemoryEngine(std::vector<uint8_t> bytes,
                                                 std::vector<std::pair<uint64_t, uint64_t>> unreadable = {}) {
  SectorDevice device;
  EXPECT_EQ(OpenMemoryDevice(device, std::make_shared<const std::vector<uint8_t>>(std::move(bytes))), kOk);
  device.unreadable = std::move(unreadable);
  auto engine = std::make_unique<CFastExfatRecovery>();
  EXPECT_EQ(engine->OpenDevice(std::move(device), 1), kOk);
  return engine;
}

// Every record of the tree below the root, by path.
void WalkTree(IFileRecoveryParse& engine, const FileRecord* folder, int32_t depth, const std::string& path,
              std::map<std::string, FileRecord>* out) {
  std::vector<FileRecord> children;
  ASSERT_EQ(engine.ListChildren(folder, depth, children), kOk);
  for (const FileRecord& child : children) {
    const std::string childPath = path + std::string(child.Name());
    (*out)[childPath] = child;
    if (child.isFolder && depth < 16) WalkTree(engine, &child, folder ? depth + 1 : 1, childPath + "/", out);
  }
}

std::map<std::string, FileRecord> Tree(IFileRecoveryParse& engine) {
  std::map<std::string, FileRecord> tree;
  WalkTree(engine, nullptr, 0, "", &tree);
  return tree;
}

// Copy progress as the recovery driver sees it: the 100 % reports per path.
struct CopyLog {
  std::map<std::string, std::vector<int32_t>> finals;
  static int32_t Fn(void* user, int32_t percent, int32_t, int32_t error, const char* path) {
    if (percent == 100) static_cast<CopyLog*>(user)->finals[path].push_back(error);
    return 0;
  }
};

constexpr const char* kEveryType = ".other|*.txt|*.jpg|*.bin";

class FastExfatImages : public ::testing::TestWithParam<const char*> {};

TEST_P(FastExfatImages, FindsDeletedFilesUnderTheirPathsAndRecoversThemByteIdentical) {
  const std::string image = GetParam();
  auto engine = Engine(ExfatFixture(image));
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(ScanFresh(*engine), kOk);
  const std::map<std::string, FileRecord> tree = Tree(*engine);
  const std::vector<ExfatExpected> expected = test::ReadExfatManifest(image);
  std::vector<FileRecord> byType;
  ASSERT_EQ(engine->ListByType(kEveryType, byType), 1);
  EXPECT_EQ(byType.size(), expected.size());

  TempDir out;
  CopyLog log;
  engine->SetCallbacks(nullptr, CopyLog::Fn, &log, 100);
  for (const ExfatExpected& e : expected) {
    SCOPED_TRACE(e.path);
    ASSERT_EQ(tree.count(e.path), 1u);
    const FileRecord& r = tree.at(e.path);
    EXPECT_EQ(r.size, e.size);
    EXPECT_TRUE(r.deleted);
    EXPECT_EQ(r.sourceEngine, kSourceFastExfat);
    EXPECT_EQ(r.intact, 1u);
    EXPECT_NE(r.modified, 0u);
    std::string folder;
    ASSERT_EQ(engine->GetPath(&r, &folder), kOk);
    EXPECT_EQ(folder + e.name, e.path);
    const std::string dest = out.File(std::to_string(r.recordId));
    ASSERT_EQ(engine->Recover(&r, dest, 0), kOk);
    // Under its original name too, as the user recovers it.
    EXPECT_EQ(test::Sha256OfFile(dest), e.sha256);
    EXPECT_EQ(log.finals[dest], std::vector<int32_t>{0}) << "one final report, success";
  }
  // The folders on the way are listed once, deleted when they were.
  for (const auto& [path, r] : tree)
    if (r.isFolder) {
      EXPECT_EQ(r.deleted != 0, path.rfind("gone", 0) == 0) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Images, FastExfatImages, ::testing::Values("exfat_mixed.img", "exfat_4k.img"));

TEST(FastExfatEngine, RecoversWholeFolderTreesLiveAndDeleted) {
  auto engine = Engine(ExfatFixture("exfat_mixed.img"));
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(ScanFresh(*engine), kOk);
  std::map<std::string, FileRecord> tree = Tree(*engine);
  TempDir out;
  for (const char* folder : {"docs", "gone"}) {
    ASSERT_EQ(tree.count(folder), 1u);
    ASSERT_EQ(engine->Recover(&tree[folder], out.File(folder), CountSeparators(out.path())), kOk) << folder;
  }
  size_t checked = 0;
  for (const ExfatExpected& e : test::ReadExfatManifest("exfat_mixed.img")) {
    if (e.path.rfind("docs/", 0) != 0 && e.path.rfind("gone/", 0) != 0) continue;
    EXPECT_EQ(test::Sha256OfFile(out.File(e.path)), e.sha256) << e.path;
    ++checked;
  }
  EXPECT_EQ(checked, 8u);
  uint32_t count = 0;
  ASSERT_EQ(engine->CountFiles(&tree["gone"], 1, &count), kOk);
  EXPECT_EQ(count, 4u);
}

TEST(FastExfatEngine, AReopenedLogRecoversFromTheVolumeAsItIs) {
  std::string logName;
  {
    auto engine = Engine(ExfatFixture("exfat_mixed.img"));
    ASSERT_EQ(ScanFresh(*engine), kOk);
    logName = dynamic_cast<StoreEngine*>(engine.get())->logName();
  }
  auto engine = Engine(ExfatFixture("exfat_mixed.img"));
  ASSERT_EQ(engine->Scan(logName.c_str()), kOk);
  std::map<std::string, FileRecord> tree = Tree(*engine);
  ASSERT_EQ(tree.count("frag.bin"), 1u);
  TempDir out;
  ASSERT_EQ(engine->Recover(&tree["frag.bin"], out.File("frag.bin"), 0), kOk);
  for (const ExfatExpected& e : test::ReadExfatManifest("exfat_mixed.img"))
    if (e.path == "frag.bin") {
      EXPECT_EQ(test::Sha256OfFile(out.File("frag.bin")), e.sha256);
    }
  // A record whose entry no longer names its clusters is not copied.
  FileRecord moved = tree["frag.bin"];
  moved.nodeId += 1;
  EXPECT_EQ(engine->Recover(&moved, out.File("moved.bin"), 0), kErrFileNotFound);
  EXPECT_FALSE(PathExists(out.File("moved.bin")));
}

TEST(FastExfatEngine, PreviewsToTheScanLogFolderOrToMemory) {
  auto engine = Engine(ExfatFixture("exfat_mixed.img"));
  ASSERT_EQ(ScanFresh(*engine), kOk);
  std::map<std::string, FileRecord> tree = Tree(*engine);
  std::map<std::string, std::string> sums;
  for (const ExfatExpected& e : test::ReadExfatManifest("exfat_mixed.img")) sums[e.path] = e.sha256;
  std::string path;
  uint32_t size = 0;
  ASSERT_EQ(engine->Extract(&tree["docs/sub/photo.jpg"], &path, nullptr, &size, nullptr, nullptr), kOk);
  EXPECT_EQ(path, DefaultScanLogRoot() + "/tmp.jpg");
  EXPECT_EQ(test::Sha256OfFile(path), sums["docs/sub/photo.jpg"]);
  // To memory, cut to the buffer.
  std::vector<uint8_t> buffer(100);
  size = static_cast<uint32_t>(buffer.size());
  path.clear();
  ASSERT_EQ(engine->Extract(&tree["frag.bin"], &path, buffer.data(), &size, nullptr, nullptr), kOk);
  EXPECT_EQ(size, 100u);
  const std::string head = test::PatternContent("frag1", 100);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), head);
  // The combined engine is told where the picture's data begins.
  uint64_t sector = 0;
  auto* exfat = dynamic_cast<CFastExfatRecovery*>(engine.get());
  ASSERT_TRUE(exfat->FirstDataSector(tree["docs/sub/photo.jpg"], 512, &sector));
  const std::vector<uint8_t> image = test::ReadFile(ExfatFixture("exfat_mixed.img"));
  EXPECT_EQ(image[sector * 512], 0xFF);
  EXPECT_EQ(image[sector * 512 + 1], 0xD8);
  EXPECT_FALSE(exfat->FirstDataSector(tree["gone"], 512, &sector));
}

// A sink that keeps a file's two ends and checks that the rest is zero.
class EndsSink : public CopySink {
 public:
  explicit EndsSink(uint64_t total) : total_(total) {}
  Status Write(const uint8_t* data, size_t size) override {
    static const std::vector<uint8_t> zeros(1u << 20, 0);
    for (size_t i = 0; i < size;) {
      if (at_ < kEnd || at_ >= total_ - kEnd) {
        (at_ < kEnd ? head_ : tail_).push_back(static_cast<char>(data[i]));
        ++i;
        ++at_;
        continue;
      }
      // The middle, up to the tail, a zero block at a time.
      const size_t n = static_cast<size_t>(std::min<uint64_t>({size - i, total_ - kEnd - at_, zeros.size()}));
      if (std::memcmp(data + i, zeros.data(), n) != 0) nonZero_ = true;
      i += n;
      at_ += n;
    }
    return kOk;
  }
  static constexpr uint64_t kEnd = 65536;
  uint64_t total_, at_ = 0;
  bool nonZero_ = false;
  std::string head_, tail_;
};

class OpenEngine : public CFastExfatRecovery {
 public:
  using CFastExfatRecovery::CopyContent;
};

TEST(FastExfatEngine, AContiguousFileOverFourGibComesBackWhole) {
  auto engine = std::make_unique<OpenEngine>();
  ASSERT_EQ(engine->OpenImage(ExfatFixture("exfat_big.img"), 1), kOk);
  ASSERT_EQ(ScanFresh(*engine), kOk);
  std::map<std::string, FileRecord> tree = Tree(*engine);
  ASSERT_EQ(tree.count("huge.bin"), 1u);
  const FileRecord& huge = tree["huge.bin"];
  const uint64_t size = 4ull * 1024 * 1024 * 1024 + 1024 * 1024;
  EXPECT_EQ(huge.size, size);
  EndsSink sink(size);
  ASSERT_EQ(engine->CopyContent(huge, sink, CopyProgress{}), kOk);
  EXPECT_EQ(sink.at_, size);
  EXPECT_EQ(sink.head_, test::PatternContent("hugehead", 65536));
  EXPECT_EQ(sink.tail_, test::PatternContent("hugetail", 65536));
  EXPECT_FALSE(sink.nonZero_);
  std::vector<ExfatExpected> expected = test::ReadExfatManifest("exfat_big.img");
  ASSERT_EQ(tree.count("small.txt"), 1u);
  TempDir out;
  ASSERT_EQ(engine->Recover(&tree["small.txt"], out.File("small.txt"), 0), kOk);
  EXPECT_EQ(test::Sha256OfFile(out.File("small.txt")), expected[1].sha256);
}

// Damaged copies of the mixed volume. Each may give wrong results, but the
// scan ends, copies stay in the destination, and nothing is read outside
// the volume: the volume is followed by sectors that cannot be read and
// that, if read, would say so.
TEST(FastExfatEngine, HostileEntriesGiveWrongResultsAtWorst) {
  const std::vector<uint8_t> clean = test::ReadFile(ExfatFixture("exfat_mixed.img"));
  ExfatBootSector boot;
  ASSERT_TRUE(DecodeExfatBootSector(ByteView(clean.data(), 512), &boot));
  const uint64_t fat = static_cast<uint64_t>(boot.fatOffset) * 512;
  const uint64_t heap = static_cast<uint64_t>(boot.clusterHeapOffset) * 512;
  auto clusterByte = [&](uint32_t c) { return heap + (c - 2) * 4096ull; };
  // The stream entries of root entries, by name (in use or deleted).
  auto streamOf = [&](const char* name) -> size_t {
    const std::u16string units(name, name + std::strlen(name));
    for (size_t at = clusterByte(boot.rootCluster); at + 64 <= clusterByte(boot.rootCluster) + 4096; at += 32)
      if ((clean[at] & 0x7F) == 0x40 && clean[at + 3] == units.size() &&
          std::memcmp(&clean[at + 34], units.data(), 2 * std::min<size_t>(units.size(), 15)) == 0)
        return at;
    return 0;
  };
  const size_t rootSmall = streamOf("root_small.txt"), frag = streamOf("frag.bin"), docs = streamOf("docs"),
               gone = streamOf("gone");
  ASSERT_TRUE(rootSmall && frag && docs && gone);
  auto refresh = [](std::vector<uint8_t>& bytes, size_t stream) {
    const size_t file = stream - 32;
    const size_t count = bytes[file + 1] + 1u;
    PutLe16(&bytes[file + 2], ExfatSetChecksum(ByteView(&bytes[file], count * 32)));
  };
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    int found;  // files listed, -1 when any number will do
  };
  const Case cases[] = {
      {"every set checksum in the root broken",
       [&](std::vector<uint8_t>& b) {
         for (size_t at = clusterByte(boot.rootCluster); at < clusterByte(boot.rootCluster) + 4096; at += 32)
           if ((b[at] & 0x7F) == 0x05) b[at + 2] ^= 0x55;
       },
       0},
      {"a name longer than its declared length",
       [&](std::vector<uint8_t>& b) {
         const size_t s = rootSmall;
         b[s + 3] = 4;
         refresh(b, s);
       },
       16},
      {"the root's chain loops onto itself",
       [&](std::vector<uint8_t>& b) { PutLe32(&b[fat + boot.rootCluster * 4], boot.rootCluster); }, 16},
      {"every FAT entry links to the next, the last to the first",
       [&](std::vector<uint8_t>& b) {
         for (uint32_t c = 2; c <= boot.clusterCount + 1; ++c)
           PutLe32(&b[fat + c * 4], c == boot.clusterCount + 1 ? 2 : c + 1);
       },
       -1},
      {"a valid data length beyond the data length",
       [&](std::vector<uint8_t>& b) {
         const size_t s = rootSmall;
         PutLe64(&b[s + 8], 1ull << 40);
         refresh(b, s);
       },
       16},
      {"clusters beyond the volume",
       [&](std::vector<uint8_t>& b) {
         const size_t s = frag;
         PutLe32(&b[s + 20], boot.clusterCount + 3);  // in the sectors after the volume
         refresh(b, s);
         const size_t t = rootSmall;
         PutLe32(&b[t + 20], boot.clusterCount + 1);  // the last cluster: the data runs past it
         PutLe64(&b[t + 24], 1ull << 20);
         PutLe64(&b[t + 8], 1ull << 20);
         refresh(b, t);
       },
       16},
      {"a folder whose first cluster is the root",
       [&](std::vector<uint8_t>& b) {
         const size_t s = docs;
         PutLe32(&b[s + 20], boot.rootCluster);
         refresh(b, s);
       },
       12},
      {"a deleted folder whose first cluster is its parent's",
       [&](std::vector<uint8_t>& b) {
         const size_t s = gone;
         PutLe32(&b[s + 20], ByteView(b.data(), b.size()).le32(docs + 20));
         refresh(b, s);
       },
       12},
      {"a huge data length for a deleted folder",
       [&](std::vector<uint8_t>& b) {
         const size_t s = gone;
         PutLe64(&b[s + 24], ~0ull);
         PutLe64(&b[s + 8], ~0ull);
         b[s + 1] = 0x01;  // and a FAT chain to follow
         refresh(b, s);
       },
       -1},
  };
  const std::string outside = "OUTSIDE THE VOLUME ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = clean;
    c.damage(bytes);
    const uint64_t end = bytes.size();
    for (size_t i = 0; i < (1u << 20); ++i) bytes.push_back(static_cast<uint8_t>(outside[i % outside.size()]));
    auto engine = MemoryEngine(bytes, {{end, end + (1u << 19)}});
    ScanFresh(*engine);
    std::vector<FileRecord> found;
    engine->ListByType(kEveryType, found);
    if (c.found >= 0) {
      EXPECT_EQ(found.size(), static_cast<size_t>(c.found));
    }
    Tree(*engine);
    TempDir out;
    for (const FileRecord& r : found) {
      const std::string dest = out.File(std::to_string(r.recordId));
      engine->Recover(&r, dest, 0);
      if (!PathExists(dest)) continue;
      std::vector<uint8_t> got = test::ReadFile(dest);
      EXPECT_EQ(std::search(got.begin(), got.end(), outside.begin(), outside.end()), got.end()) << r.Name();
      EXPECT_LE(got.size(), r.size);
    }
  }
}

TEST(FastExfatEngine, UnwrittenBytesPastTheValidDataLengthReadAsZeros) {
  std::vector<uint8_t> bytes = test::ReadFile(ExfatFixture("exfat_mixed.img"));
  FileRecord small;
  {
    auto engine = MemoryEngine(bytes);
    ASSERT_EQ(ScanFresh(*engine), kOk);
    small = Tree(*engine)["root_small.txt"];
  }
  ASSERT_EQ(small.size, 333u);
  const uint64_t at = small.location * 512;
  size_t stream = 0;
  for (size_t i = 0; i < 512; i += 32)
    if (bytes[at + i] == 0x40 && ByteView(&bytes[at + i], 32).le32(20) == small.nodeId) stream = at + i;
  ASSERT_NE(stream, 0u);
  PutLe64(&bytes[stream + 8], 100);
  PutLe16(&bytes[stream - 30], ExfatSetChecksum(ByteView(&bytes[stream - 32], 96)));
  auto engine = MemoryEngine(bytes);
  ASSERT_EQ(ScanFresh(*engine), kOk);
  std::map<std::string, FileRecord> tree = Tree(*engine);
  ASSERT_EQ(tree.count("root_small.txt"), 1u);
  TempDir out;
  ASSERT_EQ(engine->Recover(&tree["root_small.txt"], out.File("r.txt"), 0), kOk);
  std::string got;
  for (uint8_t b : test::ReadFile(out.File("r.txt"))) got.push_back(static_cast<char>(b));
  EXPECT_EQ(got, test::PatternContent("rootsmall", 100) + std::string(233, '\0'));
}

int32_t CancelAt(void* user, int32_t percent, int32_t, int32_t, uint64_t, uint64_t, uint64_t, int32_t) {
  static_cast<std::vector<int32_t>*>(user)->push_back(percent);
  return RESULT_CANCELLED;
}

// A folder holding 40 folders that start at different clusters and each
// claim the largest length, contiguous: every one of them reaches to the
// end of the volume. Read one by one that is 30 times the volume; the walk
// reads a small multiple of it and still lists what the root holds.
TEST(FastExfatEngine, OverlappingFoldersAreNotReadOverAndOver) {
  std::vector<uint8_t> bytes = test::ReadFile(ExfatFixture("exfat_mixed.img"));
  ExfatBootSector boot;
  ASSERT_TRUE(DecodeExfatBootSector(ByteView(bytes.data(), 512), &boot));
  const uint64_t heap = static_cast<uint64_t>(boot.clusterHeapOffset) * 512;
  auto clusterByte = [&](uint32_t c) { return heap + (c - 2) * 4096ull; };
  // An in-use folder entry set: NoFatChain, `length` bytes from `cluster`.
  auto putFolder = [&](size_t at, const std::string& name, uint32_t cluster, uint64_t length) {
    std::fill(bytes.begin() + at, bytes.begin() + at + 96, 0);
    bytes[at] = 0x85;
    bytes[at + 1] = 2;
    PutLe16(&bytes[at + 4], kExfatAttrFolder);
    bytes[at + 32] = 0xC0;
    bytes[at + 33] = 0x03;
    bytes[at + 35] = static_cast<uint8_t>(name.size());
    PutLe64(&bytes[at + 40], length);
    PutLe32(&bytes[at + 52], cluster);
    PutLe64(&bytes[at + 56], length);
    bytes[at + 64] = 0xC1;
    for (size_t i = 0; i < name.size(); ++i) PutLe16(&bytes[at + 66 + 2 * i], static_cast<uint8_t>(name[i]));
    PutLe16(&bytes[at + 2], ExfatSetChecksum(ByteView(&bytes[at], 96)));
  };
  auto before = MemoryEngine(bytes);
  ASSERT_EQ(ScanFresh(*before), kOk);
  const auto clean = Tree(*before);
  ASSERT_GE(clean.size(), 10u);

  size_t slot = clusterByte(boot.rootCluster);
  while (bytes[slot] != 0) slot += 32;
  ASSERT_LE(slot + 96, clusterByte(boot.rootCluster) + 4096);
  const uint32_t manyCluster = 1000;  // free
  putFolder(slot, "many", manyCluster, 4096);
  for (uint32_t i = 0; i < 40; ++i)
    putFolder(clusterByte(manyCluster) + i * 96, "f" + std::to_string(i), 2 + i, kExfatMaxDirectoryBytes);

  auto engine = MemoryEngine(bytes);
  ASSERT_EQ(ScanFresh(*engine), kOk);
  EXPECT_LE(engine->directoryBytesRead(), 12 * bytes.size());
  const auto tree = Tree(*engine);
  for (const auto& [path, record] : clean) {
    if (path.find('/') == std::string::npos) {
      EXPECT_TRUE(tree.count(path)) << path;
    }
  }
}

TEST(FastExfatEngine, CancelledScanEndsWithoutTheFinalReport) {
  auto engine = Engine(ExfatFixture("exfat_mixed.img"));
  std::vector<int32_t> reports;
  engine->SetCallbacks(CancelAt, nullptr, &reports, 100);
  EXPECT_EQ(ScanFresh(*engine), RESULT_CANCELLED);
  EXPECT_EQ(reports, std::vector<int32_t>{1});
}

TEST(FastExfatEngine, FreeSpaceIsWhatTheAllocationBitmapLeavesFree) {
  auto engine = Engine(ExfatFixture("exfat_mixed.img"));
  ASSERT_EQ(engine->PrepareFreeMap(), kOk);
  const std::vector<uint8_t> image = test::ReadFile(ExfatFixture("exfat_mixed.img"));
  auto* exfat = dynamic_cast<CFastExfatRecovery*>(engine.get());
  const ExfatVolume& v = exfat->volume();
  uint64_t freeClusters = 0;
  for (uint32_t c = 2; c <= v.lastCluster(); ++c) freeClusters += !v.IsAllocated(c);
  ASSERT_GT(freeClusters, 0u);
  uint64_t position = 0, length = 0, total = 0;
  for (int i = 0; i < 10000; ++i) {
    engine->NextFreeExtent(&position, &length);
    if (length == 0) break;
    ASSERT_EQ((position - v.heapSector()) % v.clusterSectors(), 0u);
    for (uint64_t s = position; s < position + length; s += v.clusterSectors())
      EXPECT_FALSE(v.IsAllocated(static_cast<uint32_t>((s - v.heapSector()) / v.clusterSectors() + 2))) << s;
    total += length;
    position += length;
  }
  EXPECT_EQ(total, freeClusters * v.clusterSectors());
  // The deleted files lie in free space.
  std::map<std::string, FileRecord> tree;
  ASSERT_EQ(ScanFresh(*engine), kOk);
  tree = Tree(*engine);
  EXPECT_FALSE(v.IsAllocated(tree["docs/report.txt"].nodeId));
}

TEST(FastExfatEngine, APartitionOfADiskIsListedAndScanned) {
  ::setenv("MENDWELL_DISKS", ExfatFixture("disk_mbr_exfat.img").c_str(), 1);
  MediumList list;
  ASSERT_TRUE(list.Refresh());
  std::vector<MediumRecord> records;
  list.ListAll(&records);
  ASSERT_GE(records.size(), 1u);
  EXPECT_EQ(records[0].fileSystem, "exFAT");
  EXPECT_EQ(records[0].volumeLabel, "MIXED");
  EXPECT_EQ(records[0].startSector, 2048u);

  FileSystemClass fsClass = FileSystemClass::kOther;
  ASSERT_EQ(ClassifyPartition(0, 2048, &fsClass), kOk);
  EXPECT_EQ(fsClass, FileSystemClass::kExfat);
  auto engine = CreatePartitionEngine(0, 2048, 16384, 1, kModeDeletedFiles);
  ASSERT_NE(dynamic_cast<CFastExfatRecovery*>(engine.get()), nullptr);
  ASSERT_EQ(ScanFresh(*engine), kOk);
  std::map<std::string, FileRecord> tree = Tree(*engine);
  TempDir out;
  for (const ExfatExpected& e : test::ReadExfatManifest("exfat_mixed.img")) {
    ASSERT_EQ(tree.count(e.path), 1u) << e.path;
    EXPECT_EQ(tree[e.path].origin, 2048u);
    if (e.path != "gone/b.bin" && e.path != "frag.bin") continue;
    ASSERT_EQ(engine->Recover(&tree[e.path], out.File(e.name), 0), kOk);
    EXPECT_EQ(test::Sha256OfFile(out.File(e.name)), e.sha256) << e.path;
  }
  ::unsetenv("MENDWELL_DISKS");
}

TEST(FastExfatEngine, TheCommandLineClassifiesScansAndNamesTheEngine) {
  std::string out;
  EXPECT_EQ(test::RunCommand(test::CliPath() + " classify " + ExfatFixture("exfat_4k.img"), &out), 0);
  EXPECT_EQ(out, "EXFAT\n");
  out.clear();
  EXPECT_EQ(test::RunCommand(
                test::CliPath() + " scan --mode deleted --json " + ExfatFixture("exfat_4k.img") + " 2>/dev/null", &out),
            0);
  EXPECT_NE(out.find("\"path\":\"keep/gone_big.bin\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"engine\":\"fast-exfat\""), std::string::npos) << out;
}

}  // namespace
}  // namespace mendwell

// A failing medium acted by a memory-backed device with injected faults:
// tolerant reads, the rescue copy's phases, its map file and resuming it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device/image_copy.h"
#include "device/rescue_map.h"
#include "device/sector_device.h"
#include "platform/paths.h"
#include "support/test_support.h"

namespace mendwell {
namespace {

using test::TempDir;

constexpr uint64_t kSector = 512;

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = 2463534242u;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return bytes;
}

SectorDevice MemoryDevice(const std::shared_ptr<const std::vector<uint8_t>>& bytes, std::vector<SectorFault> faults) {
  SectorDevice device;
  EXPECT_EQ(OpenMemoryDevice(device, bytes), kOk);
  device.faults = std::move(faults);
  return device;
}

SectorFault Bad(uint64_t sector, uint64_t count = 1, uint32_t failures = kFailAlways) {
  return {sector * kSector, (sector + count) * kSector, failures};
}

// The bad sectors a map gives, one number per sector.
std::vector<uint64_t> BadSectorsOf(const RescueMap& map) {
  std::vector<uint64_t> out;
  for (const MapBlock& b : map.Blocks())
    if (b.status == kBadSector)
      for (uint64_t s = b.pos / kSector; s < (b.pos + b.size) / kSector; ++s) out.push_back(s);
  return out;
}

std::string BlockLines(const std::string& mapPath) {
  RescueMap map;
  EXPECT_EQ(ReadMapFile(mapPath, &map), kOk);
  std::string text;
  for (const MapBlock& b : map.Blocks())
    text += std::to_string(b.pos) + " " + std::to_string(b.size) + " " + b.status + "\n";
  return text;
}

TEST(FailingMedia, FaultsFailTheirTriesAndTolerantReadsCostOneSectorEach) {
  auto bytes = std::make_shared<const std::vector<uint8_t>>(Pattern(64 * kSector));
  // Sector 5 always fails, sector 9 only on its first try, 20..22 always.
  SectorDevice device = MemoryDevice(bytes, {Bad(5), Bad(9, 1, 1), Bad(20, 3)});
  std::vector<uint8_t> buffer(64 * kSector, 0xEE);
  uint32_t got = 99;
  // A plain read stops before the first fault and reports what arrived.
  EXPECT_EQ(ReadSectors(device, buffer.data(), 0, 8, kSector, &got), kErrReadFault);
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(ReadSectors(device, buffer.data(), 6, 8, kSector, &got), kErrReadFault);  // sector 9's one failure
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(ReadSectors(device, buffer.data(), 6, 8, kSector, &got), kOk);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 8 * kSector, bytes->begin() + 6 * kSector));

  // A tolerant read of everything fills exactly the bad sectors with zeros.
  uint32_t badCount = 0;
  std::vector<uint32_t> bad;
  EXPECT_EQ(ReadSectorsTolerant(device, buffer.data(), 0, 64, kSector, &badCount, &bad), kErrReadFault);
  EXPECT_EQ(bad, (std::vector<uint32_t>{5, 20, 21, 22}));
  EXPECT_EQ(badCount, 4u);
  EXPECT_EQ(device.badSectors, 4u);
  for (uint64_t s = 0; s < 64; ++s) {
    const bool isBad = std::count(bad.begin(), bad.end(), s) != 0;
    const auto from = buffer.begin() + static_cast<ptrdiff_t>(s * kSector);
    if (isBad)
      EXPECT_TRUE(std::all_of(from, from + kSector, [](uint8_t b) { return b == 0; })) << s;
    else
      EXPECT_TRUE(std::equal(from, from + kSector, bytes->begin() + static_cast<ptrdiff_t>(s * kSector))) << s;
  }
  // Found once, counted once; the medium is not asked again.
  device.faults.clear();
  EXPECT_EQ(ReadSectorsTolerant(device, buffer.data(), 4, 4, kSector, &badCount, &bad), kErrReadFault);
  EXPECT_EQ(bad, (std::vector<uint32_t>{1}));
  EXPECT_EQ(device.badSectors, 4u);
  EXPECT_EQ(ReadSectorsTolerant(device, buffer.data(), 30, 4, kSector, &badCount), kOk);
  EXPECT_EQ(badCount, 0u);
  EXPECT_EQ(ReadSectorsTolerant(device, buffer.data(), 63, 2, kSector, &badCount), kErrInvalidParameter);
}

TEST(FailingMedia, MapTextRoundTripsAndBadMapsAreRefused) {
  RescueMap map;
  map.Reset(0x10000);
  map.Set(0x200, 0x400, kBadSector);
  map.Set(0x600, 0x200, kNonScraped);
  map.Set(0, 0x200, kFinished);
  map.Set(0x800, 0xF800, kFinished);
  map.currentPos = 0x600;
  map.currentStatus = kNonScraped;
  map.currentPass = 1;
  const std::string text = map.Text({"a comment"});
  EXPECT_NE(text.find("0x00000200  0x00000400  -\n"), std::string::npos) << text;
  RescueMap back;
  ASSERT_EQ(RescueMap::Parse(text, &back), kOk);
  EXPECT_EQ(back.Text({"a comment"}), text);
  EXPECT_EQ(back.Areas(kBadSector), 1u);
  EXPECT_EQ(back.Bytes(kFinished), 0x200u + 0xF800u);

  const char* bad[] = {
      "",                                          // no status line
      "0 x 1\n",                                   // unknown phase
      "0 + 1\n0x0 0x200 +\n0x100 0x200 -\n",       // overlapping blocks
      "0 + 1\n0x0 0x0 +\n",                        // empty block
      "0 + 1\n0x0 0x200 !\n",                      // unknown status
      "0 + 1\nzero 0x200 +\n",                     // not a number
      "0 + 1\n0x0 0x200 + extra\n",                // a fourth field
      "0 + 1\n0x0 0xFFFFFFFFFFFFFFFF +\n0x1 1 +",  // wraps around
      "0 + 1\n0 \v-1 +\n",                        // a sign behind a vertical tab
      "0 + 1\n0 \f+512 +\n",                      // a sign behind a form feed
  };
  for (const char* t : bad) EXPECT_EQ(RescueMap::Parse(t, &back), kErrInvalidData) << t;
  // A gap is not tried yet.
  ASSERT_EQ(RescueMap::Parse("# c\n0 ? 2\n0x0 0x200 +\n0x400 0x200 -\n", &back), kOk);
  EXPECT_EQ(back.Bytes(kNonTried), 0x200u);
  EXPECT_EQ(back.currentPass, 2);
}

struct CopyRun {
  Status status = kOk;
  RescueSummary summary;
};

class RescueCopy : public ::testing::Test {
 protected:
  // 4 MiB, about 1% of its sectors bad in a few clusters, some of them
  // failing only on their first try.
  void SetUp() override {
    bytes_ = std::make_shared<const std::vector<uint8_t>>(Pattern(8192 * kSector));
    // A sector that fails only its first try, inside a large read, is
    // rescued by trimming.
    faults_ = {Bad(100, 8), Bad(1000), Bad(1003, 2), Bad(2050, 30), Bad(5000, 16), Bad(7000, 25), Bad(8191),
               Bad(3000, 1, 1), Bad(6500, 2, 1)};
    for (const SectorFault& f : faults_)
      if (f.failures == kFailAlways)
        for (uint64_t s = f.first / kSector; s < f.end / kSector; ++s) bad_.push_back(s);
    std::sort(bad_.begin(), bad_.end());
  }

  CopyRun Copy(const std::string& image, bool resume, int32_t retries = 0, ImageProgressFn progress = nullptr) {
    SectorDevice device = MemoryDevice(bytes_, faults_);
    ImageCopyJob job;
    job.mapPath = image + kMapSuffix;
    job.resume = resume;
    job.retries = retries;
    job.progress = progress;
    CopyRun run;
    run.status = CopyDeviceToImage(job, device, kSector, 0, 8192, image, nullptr);
    run.summary = job.summary;
    return run;
  }

  // The image holds every good sector and zeros for the bad ones.
  void ExpectExactImage(const std::string& image) {
    std::vector<uint8_t> copy = test::ReadFile(image);
    ASSERT_EQ(copy.size(), bytes_->size());
    std::vector<uint8_t> expected = *bytes_;
    for (uint64_t s : bad_) std::fill_n(expected.begin() + static_cast<ptrdiff_t>(s * kSector), kSector, 0);
    EXPECT_TRUE(copy == expected);
  }

  std::shared_ptr<const std::vector<uint8_t>> bytes_;
  std::vector<SectorFault> faults_;
  std::vector<uint64_t> bad_;
  TempDir dir_;
};

TEST_F(RescueCopy, EveryGoodSectorIsRescuedAndTheMapIsExact) {
  const std::string image = dir_.File("disk.img");
  CopyRun run = Copy(image, false);
  ASSERT_EQ(run.status, kOk);
  ExpectExactImage(image);
  RescueMap map;
  ASSERT_EQ(ReadMapFile(image + kMapSuffix, &map), kOk);
  EXPECT_EQ(BadSectorsOf(map), bad_);
  EXPECT_EQ(map.currentStatus, kFinished);
  EXPECT_EQ(map.Bytes(kNonTried) + map.Bytes(kNonTrimmed) + map.Bytes(kNonScraped), 0u);
  // 1% of the sectors are bad. The summary: bytes rescued, bytes bad and
  // the bad areas (1003 and 1004 make one, 1000 another).
  EXPECT_GE(bad_.size() * 100, 8192u);
  EXPECT_EQ(run.summary.phase, kFinished);
  EXPECT_EQ(run.summary.rescuedBytes, bytes_->size() - bad_.size() * kSector);
  EXPECT_EQ(run.summary.badBytes, bad_.size() * kSector);
  EXPECT_EQ(run.summary.badAreas, 7u);
  EXPECT_GT(run.summary.readErrors, 0u);

  // GNU ddrescuelog reads the map and finds the same bad sectors.
  if (test::RunCommand("command -v ddrescuelog >/dev/null") != 0) GTEST_SKIP() << "ddrescuelog is not installed";
  std::string listed;
  ASSERT_EQ(test::RunCommand("ddrescuelog -l- '" + image + kMapSuffix + "'", &listed), 0);
  std::string expected;
  for (uint64_t s : bad_) expected += std::to_string(s) + "\n";
  EXPECT_EQ(listed, expected);
  std::string summary;
  ASSERT_EQ(test::RunCommand("ddrescuelog -t '" + image + kMapSuffix + "'", &summary), 0);
  EXPECT_NE(summary.find("current status: finished"), std::string::npos) << summary;
  const size_t badLine = summary.find("bad-sector:");
  ASSERT_NE(badLine, std::string::npos) << summary;
  EXPECT_NE(summary.substr(badLine, summary.find('\n', badLine) - badLine).find(" 7 area(s)"), std::string::npos)
      << summary;
}

// The phases run in ddrescue's order, each pass of a phase once, and the
// map on disk always names the pass the copy is in.
TEST_F(RescueCopy, PhasesRunInOrder) {
  struct Order {
    ImageCopyJob* job = nullptr;
    std::string mapPath;
    std::vector<std::pair<char, int32_t>> seen;
    bool mapBehind = false;
  };
  static Order order;
  order = Order{};
  order.mapPath = dir_.File("o.img") + kMapSuffix;
  SectorDevice device = MemoryDevice(bytes_, faults_);
  ImageCopyJob job;
  job.mapPath = order.mapPath;
  job.retries = 2;
  order.job = &job;
  job.progress = [](void*, int32_t, uint64_t, uint64_t, int32_t) {
    const RescueSummary& s = order.job->summary;
    if (order.seen.empty() || order.seen.back() != std::make_pair(s.phase, s.pass)) {
      order.seen.push_back({s.phase, s.pass});
      RescueMap onDisk;
      if (ReadMapFile(order.mapPath, &onDisk) != kOk || onDisk.currentStatus != s.phase ||
          onDisk.currentPass != s.pass)
        order.mapBehind = true;
    }
    return 0;
  };
  ASSERT_EQ(CopyDeviceToImage(job, device, kSector, 0, 8192, dir_.File("o.img"), nullptr), kOk);
  const std::vector<std::pair<char, int32_t>> expected = {
      {kNonTried, 1}, {kNonTried, 2}, {kNonTrimmed, 1}, {kNonScraped, 1}, {kBadSector, 1}, {kBadSector, 2}};
  EXPECT_EQ(order.seen, expected);
  EXPECT_FALSE(order.mapBehind);
}

// With no time between map writes, the map on disk keeps up with every
// read: it never claims more, nor less, than the copy has rescued.
TEST_F(RescueCopy, TheMapOnDiskFollowsTheCopy) {
  static ImageCopyJob* running = nullptr;
  static int behind = 0;
  behind = 0;
  // A small medium: every map write is flushed to the disk.
  auto bytes = std::make_shared<const std::vector<uint8_t>>(Pattern(1024 * kSector));
  SectorDevice device = MemoryDevice(bytes, {Bad(100, 3), Bad(500), Bad(700, 1, 1)});
  ImageCopyJob job;
  job.mapPath = dir_.File("f.img") + kMapSuffix;
  job.mapIntervalMs = 0;
  running = &job;
  job.progress = [](void*, int32_t, uint64_t, uint64_t, int32_t) {
    RescueMap onDisk;
    if (ReadMapFile(running->mapPath, &onDisk) != kOk ||
        onDisk.Bytes(kFinished) != running->summary.rescuedBytes ||
        onDisk.Bytes(kBadSector) != running->summary.badBytes)
      ++behind;
    return 0;
  };
  ASSERT_EQ(CopyDeviceToImage(job, device, kSector, 0, 1024, dir_.File("f.img"), nullptr), kOk);
  EXPECT_EQ(behind, 0);
  EXPECT_EQ(job.summary.badAreas, 2u);
}

// A sector that fails its first tries is rescued by a retry pass, and only
// when one is asked for.
TEST(FailingMediaRetries, RetryPassesRescueSectorsThatFailSeveralTimes) {
  auto bytes = std::make_shared<const std::vector<uint8_t>>(Pattern(1024 * kSector));
  const struct {
    uint32_t failures;
    int32_t retries;
    bool rescued;
  } cases[] = {{1, 0, true}, {2, 0, false}, {2, 1, true}, {3, 1, false}, {3, 2, true}, {kFailAlways, 3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.failures << " failures, " << c.retries << " retries");
    TempDir dir;
    SectorDevice device = MemoryDevice(bytes, {Bad(300, 1, c.failures)});
    ImageCopyJob job;
    job.mapPath = dir.File("r.map");
    job.retries = c.retries;
    ASSERT_EQ(CopyDeviceToImage(job, device, kSector, 0, 1024, dir.File("r.img"), nullptr), kOk);
    EXPECT_EQ(job.summary.badBytes, c.rescued ? 0u : kSector);
    const std::vector<uint8_t> copy = test::ReadFile(dir.File("r.img"));
    ASSERT_EQ(copy.size(), bytes->size());
    EXPECT_EQ(copy[300 * kSector + 7], c.rescued ? (*bytes)[300 * kSector + 7] : 0);
  }
}

// Killed at any point (SIGKILL: nothing is saved on the way out) and
// resumed with its map, the copy ends with the image and map of a copy that
// was never interrupted.
TEST_F(RescueCopy, AKilledCopyResumesToTheSameImageAndMap) {
  // Faults that give way after some tries would make the two copies meet
  // different histories.
  faults_.erase(std::remove_if(faults_.begin(), faults_.end(),
                               [](const SectorFault& f) { return f.failures != kFailAlways; }),
                faults_.end());
  const std::string whole = dir_.File("whole.img");
  ASSERT_EQ(Copy(whole, false).status, kOk);
  const std::string wholeMap = BlockLines(whole + kMapSuffix);

  // Progress calls: 64 blocks of the first pass, then trimming and scraping.
  for (int killAt : {3, 70, 75, 90}) {
    SCOPED_TRACE(killAt);
    const std::string image = dir_.File("killed" + std::to_string(killAt) + ".img");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      static int calls = 0;
      static int stopAt = 0;
      stopAt = killAt;
      Copy(image, false, 0, [](void*, int32_t, uint64_t, uint64_t, int32_t) {
        if (++calls == stopAt) ::raise(SIGKILL);
        return 0;
      });
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_TRUE(PathExists(image + kMapSuffix));
    CopyRun resumed = Copy(image, true);
    ASSERT_EQ(resumed.status, kOk);
    ExpectExactImage(image);
    EXPECT_EQ(BlockLines(image + kMapSuffix), wholeMap);
  }
}

// A cancelled copy keeps its partial image and map; resuming needs the map.
TEST_F(RescueCopy, CancelledCopiesResumeAndResumingNeedsAMap) {
  const std::string image = dir_.File("c.img");
  static int calls = 0;
  calls = 0;
  CopyRun cancelled = Copy(image, false, 0, [](void*, int32_t, uint64_t, uint64_t, int32_t) {
    return ++calls == 20 ? RESULT_CANCELLED : 0;
  });
  EXPECT_EQ(cancelled.status, RESULT_CANCELLED);
  RescueMap map;
  ASSERT_EQ(ReadMapFile(image + kMapSuffix, &map), kOk);
  EXPECT_GT(map.Bytes(kNonTried), 0u);
  EXPECT_EQ(map.Bytes(kFinished), cancelled.summary.rescuedBytes);
  ASSERT_EQ(Copy(image, true).status, kOk);
  ExpectExactImage(image);

  // No map, or a map of a larger copy: nothing is touched.
  const std::string other = dir_.File("other.img");
  test::WriteFile(other, {1, 2, 3});
  EXPECT_EQ(Copy(other, true).status, kErrFileNotFound);
  RescueMap larger;
  larger.Reset(8193 * kSector);
  ASSERT_EQ(WriteMapFile(other + kMapSuffix, larger, {}), kOk);
  EXPECT_EQ(Copy(other, true).status, kErrInvalidData);
  EXPECT_EQ(test::ReadFile(other), (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace mendwell

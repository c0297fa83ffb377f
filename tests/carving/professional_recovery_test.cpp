// The combined engine of the formatted and deep scans on re-formatted
// fixture images: an interrupted scan, resumed, lists what an uninterrupted
// one lists, whether it was cancelled or killed outright.
#include "carving/professional_recovery.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include <cctype>
#include <set>
#include <tuple>
#include <string>

#include "device/rescue_map.h"
#include "engine/file_classification.h"
#include "engine/scan_log_store.h"
#include "factory/engine_factory.h"
#include "platform/paths.h"
#include "support/test_support.h"

namespace mendwell {
namespace {

using test::FixturePath;
using test::TempDir;

// Every file the engine lists, as "path/name size", detailed with where
// its data is read from ("@location/origin/cluster size").
std::multiset<std::string> Listing(IFileRecoveryParse& engine, bool detailed = false) {
  std::vector<FileRecord> found;
  engine.ListByType(DefaultTypeFilter() + "|.other", found);
  std::multiset<std::string> out;
  for (const FileRecord& r : found) {
    std::string path;
    engine.GetPath(&r, &path);
    std::string line = path + std::string(r.Name()) + " " + std::to_string(r.size);
    if (detailed)
      line += " @" + std::to_string(r.location) + "/" + std::to_string(r.origin) + "/" + std::to_string(r.clusterSize);
    out.insert(line);
  }
  return out;
}

std::unique_ptr<IFileRecoveryParse> OpenDeep(const std::string& image) {
  Status st = kOk;
  auto engine = CreateImageEngine(image, 1, kModeProfessional, &st);
  EXPECT_EQ(st, kOk);
  return engine;
}

// Stops the scan after a number of blocks: by cancelling, or by ending the
// process at once as a kill would.
struct Interrupt {
  int blocks = 0;
  bool kill = false;
};
int32_t InterruptAfter(void* user, int32_t percent, int32_t scale, int32_t, uint64_t sectorsDone, uint64_t, uint64_t,
                       int32_t) {
  auto* stop = static_cast<Interrupt*>(user);
  if (scale != kProfessionalScale || percent >= 100 || sectorsDone == 0) return 0;
  if (stop->kill) ::usleep(2000);  // time for a few checkpoints
  if (--stop->blocks > 0) return 0;
  if (stop->kill) ::raise(SIGKILL);
  return RESULT_CANCELLED;
}

// Keeps the sectors done at the sweep's first report (user: uint64_t*):
// where a continued scan went on from.
int32_t RecordFirstDone(void* user, int32_t, int32_t scale, int32_t, uint64_t sectorsDone, uint64_t, uint64_t,
                        int32_t) {
  auto* done = static_cast<uint64_t*>(user);
  if (scale == kProfessionalScale && *done == 0) *done = sectorsDone;
  return 0;
}

// Interrupted by a cancel a third of the way in, or killed outright
// (SIGKILL) at a quarter, half and three quarters of the way.
struct Interruption {
  bool kill;
  int quarters;  // of the blocks scanned before the interruption (0: a third)
};

// The image, and how its scan is interrupted.
class ResumedDeepScan : public ::testing::TestWithParam<std::tuple<const char*, Interruption>> {};

TEST_P(ResumedDeepScan, ListsWhatAnUninterruptedScanLists) {
  const Interruption how = std::get<1>(GetParam());
  const bool kill = how.kill;
  TempDir dir;
  // Copies, so that the index tells the interrupted medium from the other.
  const std::string whole = dir.File("whole.img"), broken = dir.File("broken.img");
  const std::vector<uint8_t> bytes = test::ReadFile(FixturePath("formatted/" + std::string(std::get<0>(GetParam()))));
  test::WriteFile(whole, bytes);
  test::WriteFile(broken, bytes);

  std::multiset<std::string> expected;
  {
    auto engine = OpenDeep(whole);
    ASSERT_EQ(engine->Scan(nullptr), kOk);
    expected = Listing(*engine);
  }
  ASSERT_GT(expected.size(), 20u);

  // A killed scan saved a checkpoint every 100 ms.
  const size_t blocks = bytes.size() / 65536;
  Interrupt stop{static_cast<int>(how.quarters ? blocks * how.quarters / 4 : blocks / 3), kill};
  if (kill) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto engine = OpenDeep(broken);
      static_cast<CProfessionalRecovery*>(engine.get())->SetCheckpointInterval(100);
      engine->SetCallbacks(InterruptAfter, nullptr, &stop, 100);
      engine->Scan(nullptr);
      ::_exit(1);  // the scan should never end
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    GetScanLogStore().LoadIndex();  // the child wrote it
  } else {
    auto engine = OpenDeep(broken);
    engine->SetCallbacks(InterruptAfter, nullptr, &stop, 100);
    ASSERT_EQ(engine->Scan(nullptr), RESULT_CANCELLED);
  }

  auto engine = OpenDeep(broken);
  auto* resumable = dynamic_cast<IResumableScan*>(engine.get());
  ASSERT_TRUE(resumable && resumable->HasResumableLog());
  // It goes on where it stopped, not from the start.
  uint64_t firstDone = 0;
  engine->SetCallbacks(RecordFirstDone, nullptr, &firstDone, 100);
  ASSERT_EQ(engine->Scan(nullptr), kOk);
  EXPECT_GT(firstDone, 10 * 128u);
  const std::multiset<std::string> resumed = Listing(*engine);
  if (kill) {
    // Every file is there; a folder the killed scan had not written yet may
    // show under a lost folder as well.
    for (const std::string& file : expected) EXPECT_EQ(resumed.count(file), expected.count(file)) << file;
  } else {
    EXPECT_EQ(resumed, expected);
  }
}

// A FAT32 card re-formatted as FAT32 at every moment, an exFAT card
// re-formatted as exFAT cancelled and killed half-way.
INSTANTIATE_TEST_SUITE_P(
    CancelledOrKilled, ResumedDeepScan,
    ::testing::Values(std::make_tuple("fat32_reformatted.img", Interruption{false, 0}),
                      std::make_tuple("fat32_reformatted.img", Interruption{true, 1}),
                      std::make_tuple("fat32_reformatted.img", Interruption{true, 2}),
                      std::make_tuple("fat32_reformatted.img", Interruption{true, 3}),
                      std::make_tuple("exfat_reformatted.img", Interruption{false, 0}),
                      std::make_tuple("exfat_reformatted.img", Interruption{true, 2})),
    [](const auto& info) {
      const std::string image = std::get<0>(info.param);
      const Interruption how = std::get<1>(info.param);
      return image.substr(0, image.find('_')) +
             (how.kill ? "KilledAt" + std::to_string(how.quarters) + "Quarters" : std::string("Cancelled"));
    });

// A resumed scan goes on from the engines' checkpoint states only when each
// is whole and belongs to the saved position. A state that is damaged or
// missing, or a position older than the states (a scan stopped between
// saving the two), makes the sweep start over: every file is still listed,
// once.
struct StateDamage {
  const char* image;
  const char* prefix;  // the engine's log; "" for the position
  const char* how;
};
class DamagedCheckpoint : public ::testing::TestWithParam<StateDamage> {};

TEST_P(DamagedCheckpoint, StartsTheSweepOverAndListsEverything) {
  const StateDamage damage = GetParam();
  TempDir dir;
  const std::string whole = dir.File("whole.img"), broken = dir.File("broken.img");
  const std::vector<uint8_t> bytes = test::ReadFile(FixturePath("formatted/" + std::string(damage.image)));
  test::WriteFile(whole, bytes);
  test::WriteFile(broken, bytes);
  std::multiset<std::string> expected;
  {
    auto engine = OpenDeep(whole);
    ASSERT_EQ(engine->Scan(nullptr), kOk);
    expected = Listing(*engine, true);
  }
  {
    Interrupt stop{static_cast<int>(bytes.size() / 65536 / 3), false};
    auto engine = OpenDeep(broken);
    engine->SetCallbacks(InterruptAfter, nullptr, &stop, 100);
    ASSERT_EQ(engine->Scan(nullptr), RESULT_CANCELLED);
  }
  ScanLogEntry entry;
  ASSERT_TRUE(GetScanLogStore().LookupImage(broken, 0, &entry));
  const std::string how = damage.how;
  if (how == "older position") {
    ResumePosition older = entry.resume;
    older.extentOffset -= 128;
    older.sectorsDone -= 128;
    ASSERT_EQ(GetScanLogStore().SaveEntry(entry.diskIndex, entry.startSector, entry.sectorCount, older,
                                          entry.logFolder, entry.imagePath, entry.mediumMark),
              kOk);
  } else {
    std::string log;
    ASSERT_TRUE(ScanLogStore::FindLogByPrefix(damage.prefix, entry.logFolder, &log));
    const std::string state = entry.logFolder + log + "_State";
    std::vector<uint8_t> saved = test::ReadFile(state);
    ASSERT_FALSE(saved.empty());
    if (how == "truncated") saved.resize(saved.size() / 2);
    if (how == "flipped") saved[saved.size() / 2] ^= 0x10;
    if (how == "removed")
      ASSERT_EQ(::unlink(state.c_str()), 0);
    else
      test::WriteFile(state, saved);
  }

  auto engine = OpenDeep(broken);
  ASSERT_TRUE(dynamic_cast<IResumableScan*>(engine.get())->HasResumableLog());
  uint64_t firstDone = 0;
  engine->SetCallbacks(RecordFirstDone, nullptr, &firstDone, 100);
  ASSERT_EQ(engine->Scan(nullptr), kOk);
  EXPECT_LE(firstDone, 128u);  // from the start
  const std::multiset<std::string> listed = Listing(*engine, true);
  for (const std::string& file : expected) EXPECT_EQ(listed.count(file), expected.count(file)) << file;
  for (const std::string& file : listed) EXPECT_EQ(listed.count(file), expected.count(file)) << file;
}

INSTANTIATE_TEST_SUITE_P(
    Resume, DamagedCheckpoint,
    ::testing::Values(StateDamage{"fat32_reformatted.img", "Pro_Fat_", "truncated"},
                      StateDamage{"fat32_reformatted.img", "Pro_Fat_", "flipped"},
                      StateDamage{"fat32_reformatted.img", "File_Type_", "removed"},
                      StateDamage{"exfat_reformatted.img", "Pro_Exfat_", "flipped"},
                      StateDamage{"exfat_reformatted.img", "Pro_Exfat_", "removed"},
                      StateDamage{"ntfs_reformatted.img", "Pro_Ntfs_", "truncated"},
                      StateDamage{"ntfs_reformatted.img", "File_Type_", "flipped"},  // the others' restored
                      StateDamage{"exfat_reformatted.img", "", "older position"}),
    [](const auto& info) {
      std::string name = std::string(info.param.image).substr(0, std::string(info.param.image).find('_')) +
                         info.param.prefix + info.param.how;
      std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
      return name;
    });

// A finished scan saves an empty range: opening the same medium again
// offers its logs, and continuing reads nothing and lists the same files.
TEST(DeepScan, AFinishedScanReopensWithoutReadingAgain) {
  TempDir dir;
  const std::string image = dir.File("disk.img");
  test::WriteFile(image, test::ReadFile(FixturePath("formatted/fat16_reformatted.img")));
  std::multiset<std::string> first;
  {
    auto engine = OpenDeep(image);
    ASSERT_EQ(engine->Scan(nullptr), kOk);
    first = Listing(*engine);
  }
  auto engine = OpenDeep(image);
  ASSERT_TRUE(dynamic_cast<IResumableScan*>(engine.get())->HasResumableLog());
  std::vector<uint64_t> done;
  auto record = [](void* user, int32_t, int32_t scale, int32_t, uint64_t sectorsDone, uint64_t, uint64_t, int32_t) {
    if (scale == kProfessionalScale) static_cast<std::vector<uint64_t>*>(user)->push_back(sectorsDone);
    return 0;
  };
  engine->SetCallbacks(record, nullptr, &done, 100);
  ASSERT_EQ(engine->Scan(nullptr), kOk);
  EXPECT_TRUE(done.empty());  // no block was read
  EXPECT_EQ(Listing(*engine), first);
}

// Another medium in the place of the scanned one (here an image replaced
// by another with the old time kept, as a copy that keeps times makes) is
// not taken for it: its scan starts afresh instead of listing the old
// scan's files at places that now hold other data.
TEST(DeepScan, AnotherMediumInTheSamePlaceIsNotResumed) {
  TempDir dir;
  const std::string image = dir.File("card.img");
  test::WriteFile(image, test::ReadFile(FixturePath("formatted/fat16_reformatted.img")));
  {
    Interrupt stop{2, false};
    auto engine = OpenDeep(image);
    engine->SetCallbacks(InterruptAfter, nullptr, &stop, 100);
    ASSERT_EQ(engine->Scan(nullptr), RESULT_CANCELLED);
  }
  ScanLogEntry entry;
  ASSERT_TRUE(GetScanLogStore().LookupImage(image, 0, &entry));
  struct stat saved {};
  ASSERT_EQ(::stat(image.c_str(), &saved), 0);
  const std::vector<uint8_t> other = test::ReadFile(FixturePath("formatted/fat32_reformatted.img"));
  test::WriteFile(image, other);
  const timespec times[2] = {saved.st_atim, saved.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, image.c_str(), times, 0), 0);

  auto engine = OpenDeep(image);
  EXPECT_FALSE(dynamic_cast<IResumableScan*>(engine.get())->HasResumableLog());
  EXPECT_FALSE(PathExists(entry.logFolder));
  ASSERT_EQ(engine->Scan(nullptr), kOk);
  auto fresh = OpenDeep(FixturePath("formatted/fat32_reformatted.img"));
  ASSERT_EQ(fresh->Scan(nullptr), kOk);
  EXPECT_EQ(Listing(*engine), Listing(*fresh));
}

// A file found through a file system is not listed again as a carved copy
// of the same bytes (the carver, measuring by structure, gives it the same
// size and extension).
TEST(DeepScan, CarvedCopiesOfFilesFoundThroughAFileSystemAreHidden) {
  auto engine = OpenDeep(FixturePath("formatted/fat32_reformatted.img"));
  ASSERT_EQ(engine->Scan(nullptr), kOk);
  std::vector<FileRecord> found;
  engine->ListByType(DefaultTypeFilter() + "|.other", found);
  std::multiset<std::string> named;  // "extension size" of files with a name
  size_t pictures = 0;
  for (const FileRecord& r : found) {
    const std::string name(r.Name());
    const std::string key = name.substr(name.rfind('.') + 1) + " " + std::to_string(r.size);
    if (r.sourceEngine != kSourceCarving) {
      named.insert(key);
      pictures += key.rfind("jpg", 0) == 0 || key.rfind("png", 0) == 0;
    }
  }
  ASSERT_GE(pictures, 2u);
  for (const FileRecord& r : found)
    if (r.sourceEngine == kSourceCarving) {
      const std::string name(r.Name());
      EXPECT_EQ(named.count(name.substr(name.rfind('.') + 1) + " " + std::to_string(r.size)), 0u) << name;
    }
}

// A sector that cannot be read costs itself, not the rest of its block: a
// file that starts after it in the same block is still carved, and the
// scan's reports count the bad sector.
int32_t MostBad(void* user, int32_t, int32_t, int32_t, uint64_t, uint64_t, uint64_t, int32_t bad) {
  auto* most = static_cast<int32_t*>(user);
  *most = std::max(*most, bad);
  return 0;
}

TEST(DeepScan, ABadSectorCostsOnlyItselfAndIsCounted) {
  TempDir dir;
  std::vector<uint8_t> bytes(512 * 512, 0);  // no file system
  const std::string pdf = "%PDF-1.4\n1 0 obj\n<< >>\nendobj\ntrailer\n<< >>\n%%EOF\n";
  std::copy(pdf.begin(), pdf.end(), bytes.begin() + 64 * 512);
  const std::string path = dir.File("bad.img");
  test::WriteFile(path, bytes);
  RescueMap map;
  map.Reset(bytes.size());
  map.Set(0, bytes.size(), kFinished);
  map.Set(40 * 512, 512, kBadSector);  // in the pdf's block, before it
  ASSERT_EQ(WriteMapFile(path + kMapSuffix, map, {}), kOk);

  auto engine = OpenDeep(path);
  ASSERT_NE(engine, nullptr);
  int32_t mostBad = 0;
  engine->SetCallbacks(MostBad, nullptr, &mostBad, 100);
  ASSERT_EQ(engine->Scan(nullptr), kOk);
  EXPECT_EQ(mostBad, 1);
  std::vector<FileRecord> found;
  engine->ListByType(DefaultTypeFilter() + "|.other", found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(ExtensionOfName(found[0].Name()), "pdf");
  EXPECT_EQ(found[0].location, 64u);
}

}  // namespace
}  // namespace mendwell

// A deleted-files scan of a FAT volume on a failing medium: bad sectors in
// the middle of the data area cost the entries they hold and nothing more,
// the scan counts them, and files over them are recovered with zeros there
// and reported damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "engine/recovery_driver.h"
#include "engine/scan_log_store.h"
#include "fat/fast_fat_engine.h"
#include "platform/paths.h"
#include "support/test_support.h"

namespace mendwell {
namespace {

using test::FixturePath;
using test::TempDir;

constexpr const char* kFilter = "*.txt|*.bin|*.dat|*.jpg";

struct Scanned {
  std::unique_ptr<CFastFatRecovery> engine;
  std::map<std::string, FileRecord> files;  // by path and name
  int32_t mostBadSectors = 0;               // the highest count a progress report gave
};

int32_t RecordBad(void* user, int32_t, int32_t, int32_t, uint64_t, uint64_t, uint64_t, int32_t badSectors) {
  auto* s = static_cast<Scanned*>(user);
  s->mostBadSectors = std::max(s->mostBadSectors, badSectors);
  return 0;
}

Scanned Scan(const std::shared_ptr<const std::vector<uint8_t>>& bytes, std::vector<SectorFault> faults) {
  Scanned s;
  SectorDevice device;
  EXPECT_EQ(OpenMemoryDevice(device, bytes), kOk);
  device.faults = std::move(faults);
  s.engine = std::make_unique<CFastFatRecovery>();
  EXPECT_EQ(s.engine->OpenDevice(std::move(device), 1), kOk);
  s.engine->SetCallbacks(RecordBad, nullptr, &s, 100);
  GetScanLogStore().NewScanFolder();
  EXPECT_EQ(s.engine->Scan(nullptr), kOk);
  std::vector<FileRecord> found;
  s.engine->ListByType(kFilter, found);
  for (const FileRecord& r : found) {
    std::string path;
    s.engine->GetPath(&r, &path);
    s.files[path + std::string(r.Name())] = r;
  }
  return s;
}

SectorFault BadSector(uint64_t sector) { return {sector * 512, (sector + 1) * 512, kFailAlways}; }

TEST(FatFailingMedia, EveryReadableEntryIsListedAndFilesOverBadSectorsAreDamaged) {
  auto bytes = std::make_shared<const std::vector<uint8_t>>(test::ReadFile(FixturePath("fat32_deleted.img")));
  Scanned clean = Scan(bytes, {});
  ASSERT_EQ(clean.files.size(), 11u);
  EXPECT_EQ(clean.mostBadSectors, 0);

  // Bad: the second data sector of two files, and the folder sector that
  // holds the entry of the deepest file.
  std::set<std::string> damaged = {"live/sub/!ested.dat", "live/deleted in live.txt"};
  std::vector<SectorFault> faults;
  for (const std::string& key : damaged) {
    ASSERT_TRUE(clean.files.count(key)) << key;
    uint64_t first = 0;
    ASSERT_TRUE(clean.engine->FirstDataSector(clean.files[key], 512, &first));
    faults.push_back(BadSector(first + 1));
  }
  const uint64_t entrySector = clean.files.at("!one/!nner/!wo.txt").location;
  faults.push_back(BadSector(entrySector));

  Scanned faulty = Scan(bytes, faults);
  // Every file whose entry is readable is listed; only the entries in the
  // bad folder sector are missing.
  std::set<std::string> expected;
  for (const auto& [key, r] : clean.files)
    if (r.location != entrySector) expected.insert(key);
  std::set<std::string> listed;
  for (const auto& [key, r] : faulty.files) listed.insert(key);
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(faulty.mostBadSectors, 1);  // the folder sector; data is not read by this scan

  // Recovered through the recovery driver: damaged files keep their zeros,
  // with error 30 and the count in their rows; the others are byte-identical.
  TempDir cleanOut, faultyOut;
  struct Quiet : RecoveryObserver {} quiet;
  std::vector<RecoveryItem> cleanItems, faultyItems;
  for (const std::string& key : listed) {
    cleanItems.push_back({clean.files.at(key), clean.engine.get()});
    faultyItems.push_back({faulty.files.at(key), faulty.engine.get()});
  }
  RecoveryDriver(cleanOut.path(), cleanItems, quiet).Run();
  RecoveryDriver recovery(faultyOut.path(), faultyItems, quiet);
  recovery.Run();
  EXPECT_EQ(recovery.counters().processed, static_cast<int32_t>(listed.size()));
  EXPECT_EQ(recovery.counters().failed, 2);
  for (const RecoveryResultRow& row : recovery.rows()) {
    SCOPED_TRACE(row.path);
    const std::string relative = row.path.substr(faultyOut.path().size());
    const std::vector<uint8_t> good = test::ReadFile(cleanOut.path() + relative);
    ASSERT_FALSE(good.empty());
    const std::vector<uint8_t> got = test::ReadFile(row.path);
    ASSERT_EQ(got.size(), good.size());
    const bool isDamaged = std::any_of(damaged.begin(), damaged.end(), [&](const std::string& key) {
      return relative.find(std::string(faulty.files.at(key).Name())) != std::string::npos;
    });
    if (!isDamaged) {
      EXPECT_EQ(row.error, 0);
      EXPECT_TRUE(got == good);
      continue;
    }
    EXPECT_EQ(row.error, kErrReadFault);
    EXPECT_EQ(row.badSectors, 1u);
    EXPECT_NE(row.text.find("1 bad sector is filled with zeros."), std::string::npos) << row.text;
    std::vector<uint8_t> zeroed = good;
    std::fill(zeroed.begin() + 512, zeroed.begin() + std::min<size_t>(1024, zeroed.size()), 0);
    EXPECT_TRUE(got == zeroed);
  }
}

}  // namespace
}  // namespace mendwell

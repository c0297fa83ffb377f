// A deleted-files scan of an NTFS volume on a failing medium: a bad sector
// in the MFT costs the record it holds, not the scan, and a file over a bad
// sector is recovered with zeros there and reported damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "engine/scan_log_store.h"
#include "ntfs/fast_ntfs_engine.h"
#include "support/test_support.h"

namespace mendwell {
namespace {

using test::TempDir;

struct Scanned {
  std::unique_ptr<CFastNtfsRecovery> engine;
  Status status = kOk;
  std::map<std::string, FileRecord> files;  // by name
  int32_t mostBadSectors = 0;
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
  s.engine = std::make_unique<CFastNtfsRecovery>();
  EXPECT_EQ(s.engine->OpenDevice(std::move(device), 1), kOk);
  s.engine->SetCallbacks(RecordBad, nullptr, &s, 100);
  GetScanLogStore().NewScanFolder();
  s.status = s.engine->Scan(nullptr);
  std::vector<FileRecord> found;
  s.engine->ListByType(".other|*.txt|*.jpg|*.bin", found);
  for (const FileRecord& r : found) s.files[std::string(r.Name())] = r;
  return s;
}

SectorFault BadSector(uint64_t sector) { return {sector * 512, (sector + 1) * 512, kFailAlways}; }

TEST(NtfsFailingMedia, ABadMftSectorCostsItsRecordAndFilesOverBadSectorsAreDamaged) {
  auto bytes =
      std::make_shared<const std::vector<uint8_t>>(test::ReadFile(test::FixturePath("ntfs/ntfs_mixed.img")));
  Scanned clean = Scan(bytes, {});
  ASSERT_EQ(clean.status, kOk);
  ASSERT_TRUE(clean.files.count("c.txt") && clean.files.count("big.bin") && clean.files.count("a.txt"));
  uint64_t bigFirst = 0;
  ASSERT_TRUE(clean.engine->FirstDataSector(clean.files.at("big.bin"), 512, &bigFirst));

  Scanned faulty = Scan(bytes, {BadSector(clean.files.at("c.txt").location), BadSector(bigFirst + 1)});
  ASSERT_EQ(faulty.status, kOk);
  EXPECT_EQ(faulty.mostBadSectors, 1);
  EXPECT_EQ(faulty.files.count("c.txt"), 0u);
  std::map<std::string, FileRecord> expected = clean.files;
  expected.erase("c.txt");
  EXPECT_EQ(faulty.files.size(), expected.size());
  for (const auto& [name, r] : expected) EXPECT_EQ(faulty.files.count(name), 1u) << name;

  TempDir out;
  ASSERT_EQ(clean.engine->Recover(&clean.files.at("big.bin"), out.File("clean.bin"), 0), kOk);
  uint64_t reported = 0;
  faulty.engine->SetCallbacks(nullptr, [](void* user, int32_t percent, int32_t, int32_t, const char*) {
    if (percent == 100) *static_cast<uint64_t*>(user) = ReportedDamagedSectors();
    return 0;
  }, &reported, 100);
  EXPECT_EQ(faulty.engine->Recover(&faulty.files.at("big.bin"), out.File("big.bin"), 0), kErrReadFault);
  EXPECT_EQ(reported, 1u);
  std::vector<uint8_t> zeroed = test::ReadFile(out.File("clean.bin"));
  ASSERT_EQ(zeroed.size(), 307200u);
  std::fill(zeroed.begin() + 512, zeroed.begin() + 1024, 0);
  EXPECT_TRUE(test::ReadFile(out.File("big.bin")) == zeroed);
  // A file away from the bad sectors is recovered clean.
  EXPECT_EQ(faulty.engine->Recover(&faulty.files.at("a.txt"), out.File("a.txt"), 0), kOk);
}

}  // namespace
}  // namespace mendwell

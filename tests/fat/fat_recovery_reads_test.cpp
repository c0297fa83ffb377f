#include "fat/fat_recovery_reads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "carving/signature_catalogue.h"
#include "fat_test_bytes.h"
#include "support/test_support.h"

namespace mendwell {
namespace {

using test::Append;
using test::Bytes;
using test::Entry;

Bytes FolderStartBytes(uint32_t self, uint32_t parent) {
  Bytes b;
  Append(b, Entry(".", 0x10, self));
  Append(b, Entry("..", 0x10, parent));
  b.resize(512, 0);
  return b;
}

// Root region at sectors 8-9, cluster 2 at sector 10, one sector per cluster.
class FolderLevelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string path = dir_.File("tree.img");
    Bytes label;
    Append(label, Entry("VOLUME     ", 0x08));
    label.resize(512, 0);
    test::WriteAt(path, 8 * 512, label);
    auto folder = [&](uint32_t cluster, uint32_t parent) {
      test::WriteAt(path, ClusterToSector(layout_, cluster) * 512, FolderStartBytes(cluster, parent));
    };
    folder(2, 0);  // /a
    folder(3, 2);  // /a/b
    folder(4, 3);  // /a/b/c
    folder(5, 6);  // 5 and 6 name each other as parent
    folder(6, 5);
    test::WriteAt(path, ClusterToSector(layout_, 7) * 512, Bytes(512, 'x'));  // not a folder
    folder(8, 7);
    folder(9, 4);   // /a/b/c/d
    folder(10, 5);  // below the ring
    test::Resize(path, 40 * 512);
    ASSERT_EQ(OpenImageDevice(device_, path), kOk);
    medium_ = {&device_, 512, 40};
  }

  uint32_t Level(uint32_t cluster, FolderLevelMode mode, Status expected = kOk) {
    uint32_t level = 99;
    EXPECT_EQ(FolderLevel(medium_, layout_, 0, cluster, mode, &level), expected) << cluster;
    return level;
  }

  test::TempDir dir_;
  SectorDevice device_;
  FatLayout layout_{1, 10, 0, 2};
  FatMedium medium_;
};

TEST_F(FolderLevelTest, CountsDotDotLinksUpToTheRoot) {
  struct Case {
    uint32_t cluster, fast, professional;
  } cases[] = {{0, 0, 0}, {2, 1, 1}, {3, 2, 2}, {4, 3, 3}, {5, 2, 2}, {7, 0, 1}, {8, 1, 2}, {9, 4, 4}, {10, 3, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(Level(c.cluster, FolderLevelMode::kFast), c.fast) << c.cluster;
    EXPECT_EQ(Level(c.cluster, FolderLevelMode::kProfessional), c.professional) << c.cluster;
  }
  // A FAT32-style root cluster ends the walk there.
  uint32_t level = 99;
  EXPECT_EQ(FolderLevel(medium_, layout_, 3, 4, FolderLevelMode::kFast, &level), kOk);
  EXPECT_EQ(level, 1u);
  // A folder beyond the medium: the read error is returned.
  EXPECT_EQ(Level(1000, FolderLevelMode::kFast, kErrInvalidParameter), 0u);
}

// Levels remembered across walks answer as fresh walks do, whichever
// folder is asked first, and the folders above one already walked are not
// read again.
TEST_F(FolderLevelTest, RememberedLevelsAnswerAsFreshWalksWithoutReadingAgain) {
  const std::vector<uint32_t> clusters = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  for (FolderLevelMode mode : {FolderLevelMode::kFast, FolderLevelMode::kProfessional})
    for (bool reverse : {false, true}) {
      std::vector<uint32_t> order = clusters;
      if (reverse) std::reverse(order.begin(), order.end());
      FolderLevels known;
      for (uint32_t cluster : order) {
        uint32_t level = 99;
        EXPECT_EQ(FolderLevel(medium_, layout_, 0, cluster, mode, &level, &known), kOk) << cluster;
        EXPECT_EQ(level, Level(cluster, mode)) << cluster << " reverse " << reverse;
        // The professional walk answers cluster 0 (the root) without a walk.
        if (cluster == 0 && mode == FolderLevelMode::kProfessional) continue;
        const FolderLevels::Known* k = known.Find(cluster);
        ASSERT_NE(k, nullptr) << cluster;
        EXPECT_EQ(k->level, level) << cluster;
      }
    }

  FolderLevels known;
  uint32_t level = 99;
  ASSERT_EQ(FolderLevel(medium_, layout_, 0, 4, FolderLevelMode::kFast, &level, &known), kOk);
  EXPECT_EQ(level, 3u);
  // /a, /a/b and /a/b/c can no longer be read.
  device_.faults.push_back({ClusterToSector(layout_, 2) * 512, ClusterToSector(layout_, 5) * 512});
  EXPECT_EQ(Level(9, FolderLevelMode::kFast, kErrReadFault), 1u);
  ASSERT_EQ(FolderLevel(medium_, layout_, 0, 9, FolderLevelMode::kFast, &level, &known), kOk);
  EXPECT_EQ(level, 4u);
}

class HighWordTest : public ::testing::Test {
 protected:
  static constexpr uint16_t kFolderLow = 5;
  static constexpr uint16_t kFileLow = 7;
  uint64_t SectorOf(uint32_t high, uint16_t low) { return ClusterToSector(layout_, (high << 16) | low); }

  void SetUp() override {
    std::string path = dir_.File("hw.img");
    Bytes notDotDot;
    Append(notDotDot, Entry(".", 0x10, 5));
    Append(notDotDot, Entry("X.", 0x10, 0));
    notDotDot.resize(512, 0);
    test::WriteAt(path, SectorOf(1, kFolderLow) * 512, notDotDot);
    test::WriteAt(path, SectorOf(2, kFolderLow) * 512, Bytes(512, '.'));
    test::WriteAt(path, SectorOf(3, kFolderLow) * 512, FolderStartBytes((3 << 16) | kFolderLow, 0));
    jpeg_ = Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01};
    jpeg_.resize(512, 0x20);
    test::WriteAt(path, SectorOf(1, kFileLow) * 512, jpeg_);
    end_ = SectorOf(3, kFolderLow) + 1;
    test::Resize(path, end_ * 512);
    ASSERT_EQ(OpenImageDevice(device_, path), kOk);
  }

  FatMedium Medium(uint64_t endSector) { return {&device_, 512, endSector}; }

  test::TempDir dir_;
  SectorDevice device_;
  FatLayout layout_{1, 10, 0, 0};
  uint64_t end_ = 0;
  Bytes jpeg_;
};

TEST_F(HighWordTest, FolderIsFoundAtTheFirstFittingHighWord) {
  EXPECT_EQ(FindFolderHighWord(Medium(end_), layout_, kFolderLow), 3);
  // A sector exactly at the end of the area is still read ...
  EXPECT_EQ(FindFolderHighWord(Medium(SectorOf(3, kFolderLow)), layout_, kFolderLow), 3);
  // ... one beyond it ends the search.
  EXPECT_EQ(FindFolderHighWord(Medium(SectorOf(3, kFolderLow) - 1), layout_, kFolderLow), 0);
  // Nothing fits: no high word.
  EXPECT_EQ(FindFolderHighWord(Medium(end_), layout_, 9), 0);
}

TEST_F(HighWordTest, FileIsFoundByItsSignature) {
  Bytes zeros(512, 0);
  bool zerosPass = ContentMatchesExtension(ByteView(zeros.data(), zeros.size()), 512, "jpg", nullptr, 0);
  EXPECT_EQ(FindFileHighWord(Medium(end_), layout_, kFileLow, "photo.jpg"), zerosPass ? 0 : 1);
  EXPECT_EQ(FindFileHighWord(Medium(end_), layout_, kFileLow, "README"), 0);
  EXPECT_EQ(NameExtension("archive.tar.gz"), "gz");
  EXPECT_EQ(NameExtension("README"), "");
}

// A file's high-word search judges the first sector the intact check
// reads: where it did, its verdict is the check's.
TEST_F(HighWordTest, FileSearchGivesTheFirstSectorChecksVerdictWhenItReadThatSector) {
  const struct {
    uint16_t low;
    const char* name;
    uint64_t end;
    bool judged;
  } cases[] = {
      {kFileLow, "photo.jpg", end_, true},                      // found (at high word 1, or 0 if zeros pass)
      {9, "photo.jpg", end_, true},                             // nowhere: high word 0's verdict
      {kFileLow, "README", end_, false},                        // not searched
      {1, "photo.jpg", end_, false},                            // cluster 1: taken as intact unread
      {kFileLow, "photo.jpg", SectorOf(0, kFileLow) - 1, false},  // nothing read
  };
  for (const auto& c : cases) {
    std::optional<uint32_t> intact;
    const uint16_t high = FindFileHighWord(Medium(c.end), layout_, c.low, c.name, &intact);
    EXPECT_EQ(high, FindFileHighWord(Medium(c.end), layout_, c.low, c.name)) << c.name << " " << c.low;
    EXPECT_EQ(intact.has_value(), c.judged) << c.name << " " << c.low;
    FileRecord record;
    record.SetName(c.name);
    record.dataStart = 10;
    record.nodeId = (static_cast<uint32_t>(high) << 16) | c.low;
    if (intact) {
      EXPECT_EQ(*intact, CheckFirstSector(Medium(end_), record, 1)) << c.name << " " << c.low;
    }
  }
}

TEST_F(HighWordTest, FirstSectorCheck) {
  Bytes zeros(512, 0);
  bool zerosPass = ContentMatchesExtension(ByteView(zeros.data(), zeros.size()), 512, "jpg", nullptr, 0);
  FileRecord record;
  record.SetName("photo.jpg");
  record.dataStart = 10;
  record.nodeId = (1 << 16) | kFileLow;
  EXPECT_EQ(CheckFirstSector(Medium(end_), record, 1), 1u);
  record.nodeId = kFileLow;  // zeros there
  EXPECT_EQ(CheckFirstSector(Medium(end_), record, 1), zerosPass ? 1u : 0u);
  record.nodeId = 1;
  EXPECT_EQ(CheckFirstSector(Medium(end_), record, 1), 1u);
  record.nodeId = 0x0FFFFFF0;  // unreadable
  EXPECT_EQ(CheckFirstSector(Medium(end_), record, 1), 1u);
  record.nodeId = kFileLow;
  record.SetName("photo");
  EXPECT_EQ(CheckFirstSector(Medium(end_), record, 1), 1u);
}

}  // namespace
}  // namespace mendwell

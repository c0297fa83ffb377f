// mendwell-cli on failing media without FUSE: the image command's map and
// resume options, and scan and recover on an image whose map marks bad
// areas (as a copy of a failing disk leaves it).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "device/rescue_map.h"
#include "support/test_support.h"

namespace mendwell {
namespace {

namespace fs = std::filesystem;
using test::CliPath;
using test::FixturePath;
using test::RunCommand;

std::string Quote(const std::string& path) { return "'" + path + "'"; }

TEST(ImageCommandMap, MapAndResumeOptions) {
  test::TempDir dir;
  const std::string env = "MENDWELL_DISKS=" + FixturePath("fat12.img") + " ";
  const std::string image = dir.File("card.img");
  std::string out;
  // Nothing to resume from: refused before anything is written.
  EXPECT_EQ(RunCommand(env + CliPath() + " image --disk 0 --out " + Quote(image) + " --resume 2>&1", &out), 1);
  EXPECT_NE(out.find("there is no map file " + image + ".map"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(image));
  EXPECT_EQ(RunCommand(env + CliPath() + " image --disk 0 --out x.img --retries many 2>/dev/null"), 2);
  out.clear();
  EXPECT_EQ(RunCommand(env + CliPath() + " image --disk 0 --out " + Quote(image) + " --map " + Quote(image) + " 2>&1",
                       &out),
            2);
  EXPECT_NE(out.find("--map must name another file than --out."), std::string::npos) << out;
  // A map on the source itself would be replaced by every write.
  EXPECT_EQ(RunCommand(env + CliPath() + " image --disk 0 --out " + Quote(image) + " --map " +
                       Quote(FixturePath("fat12.img")) + " >/dev/null 2>&1"),
            1);
  EXPECT_TRUE(test::ReadFile(FixturePath("fat12.img")).size() == 2880u * 512);
  EXPECT_FALSE(fs::exists(image));

  // A good medium: every byte rescued, the map where --map says.
  const std::string map = dir.File("elsewhere.map");
  out.clear();
  ASSERT_EQ(RunCommand(env + CliPath() + " image --disk 0 --out " + Quote(image) + " --map " + Quote(map) +
                           " --retries 3 2>&1",
                       &out),
            0)
      << out;
  EXPECT_NE(out.find("Rescued: 1.41 MB; bad: 0 Bytes in 0 areas; not read yet: 0 Bytes"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(image + ".map"));
  RescueMap read;
  ASSERT_EQ(ReadMapFile(map, &read), kOk);
  EXPECT_EQ(read.currentStatus, kFinished);
  EXPECT_EQ(read.Bytes(kFinished), 2880u * 512);
  EXPECT_TRUE(test::ReadFile(image) == test::ReadFile(FixturePath("fat12.img")));

  // Resuming a finished copy reads nothing and keeps the image.
  ASSERT_EQ(RunCommand(env + CliPath() + " image --disk 0 --out " + Quote(image) + " --map " + Quote(map) +
                       " --resume >/dev/null 2>&1"),
            0);
  EXPECT_TRUE(test::ReadFile(image) == test::ReadFile(FixturePath("fat12.img")));
  // The map of another copy is refused.
  RescueMap other;
  other.Reset(4096 * 512);
  ASSERT_EQ(WriteMapFile(map, other, {}), kOk);
  out.clear();
  EXPECT_EQ(RunCommand(env + CliPath() + " image --disk 0 --out " + Quote(image) + " --map " + Quote(map) +
                           " --resume 2>&1",
                       &out),
            1);
  EXPECT_NE(out.find("is not the map of this copy"), std::string::npos) << out;
}

// The copy of a failing disk: the image holds zeros where the disk could
// not be read, and its map says where.
class ImageWithMap : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = dir_.File("card.img");
    fs::copy_file(FixturePath("fat16_deleted.img"), image_);
    bytes_ = test::ReadFile(image_);
    // Where "deleted in live.txt" keeps its data: found by its content.
    std::string out;
    ASSERT_EQ(RunCommand(CliPath() + " recover --mode deleted " + Quote(image_) + " --to " +
                             Quote(dir_.File("clean")) + " >/dev/null 2>&1"),
              0);
    clean_ = test::ReadFile(dir_.File("clean/document/deleted in live.txt"));
    ASSERT_EQ(clean_.size(), 3000u);
    auto at = std::search(bytes_.begin(), bytes_.end(), clean_.begin(), clean_.begin() + 1024);
    ASSERT_NE(at, bytes_.end());
    fileStart_ = static_cast<uint64_t>(at - bytes_.begin());
    ASSERT_EQ(fileStart_ % 512, 0u);
  }

  // Marks sectors bad in the map and zeros them in the image.
  void MarkBad(const std::vector<uint64_t>& byteOffsets) {
    RescueMap map;
    map.Reset(bytes_.size());
    map.Set(0, bytes_.size(), kFinished);
    for (uint64_t at : byteOffsets) {
      map.Set(at, 512, kBadSector);
      std::fill_n(bytes_.begin() + static_cast<ptrdiff_t>(at), 512, 0);
    }
    map.currentStatus = kFinished;
    ASSERT_EQ(WriteMapFile(image_ + ".map", map, {}), kOk);
    test::WriteFile(image_, bytes_);
  }

  test::TempDir dir_;
  std::string image_;
  std::vector<uint8_t> bytes_, clean_;
  uint64_t fileStart_ = 0;
};

TEST_F(ImageWithMap, FilesOverTheMapsBadAreasAreRecoveredDamaged) {
  // The file's second sector, and the root folder's second sector (FAT16:
  // after the reserved sectors and the FATs), which the scan meets.
  const uint64_t root = (bytes_[14] | bytes_[15] << 8) + bytes_[16] * (bytes_[22] | bytes_[23] << 8);
  MarkBad({fileStart_ + 512, (root + 1) * 512});
  std::string out;
  EXPECT_EQ(RunCommand(CliPath() + " recover --mode deleted " + Quote(image_) + " --to " + Quote(dir_.File("out")) +
                           " 2>&1",
                       &out),
            1);
  EXPECT_NE(out.find("DAMAGED    " + dir_.File("out") +
                     "/document/deleted in live.txt: The system cannot read from the specified device. 1 bad "
                     "sector is filled with zeros."),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("bad sectors: 1"), std::string::npos) << out;  // the scan's progress
  EXPECT_NE(out.find(" recovered, 1 failed"), std::string::npos) << out;
  std::vector<uint8_t> expected = clean_;
  std::fill_n(expected.begin() + 512, 512, 0);
  EXPECT_TRUE(test::ReadFile(dir_.File("out/document/deleted in live.txt")) == expected);

  // Without its map the zeros would pass for the file's data.
  fs::remove(image_ + ".map");
  out.clear();
  EXPECT_EQ(RunCommand(CliPath() + " recover --mode deleted " + Quote(image_) + " --to " +
                           Quote(dir_.File("nomap")) + " 2>&1",
                       &out),
            0)
      << out;
  EXPECT_EQ(out.find("DAMAGED"), std::string::npos) << out;
}

TEST_F(ImageWithMap, AMapThatCannotBeReadStopsTheScan) {
  test::WriteFile(image_ + ".map", {'n', 'o', 't', ' ', 'a', ' ', 'm', 'a', 'p', '\n'});
  std::string out;
  EXPECT_EQ(RunCommand(CliPath() + " scan --mode deleted " + Quote(image_) + " 2>&1", &out), 1);
  EXPECT_NE(out.find("The data is invalid."), std::string::npos) << out;
}

}  // namespace
}  // namespace mendwell

// mendwell-cli scan and recover, run as a user runs them.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/paths.h"
#include "support/test_support.h"

namespace mendwell {
namespace {

using test::CliPath;
using test::FixturePath;
using test::RunCommand;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

TEST(ScanCommand, ADiskScanSkipsPartitionsWithoutEngineWithANote) {
  test::TempDir dir;
  const std::string disk = dir.File("disk.img");
  // Swap and LVM partitions (no file system with an engine) around a FAT12
  // partition with ten deleted files.
  test::WriteMbrDisk(disk, {{0x82, 2048, 2048, {}},
                   {0x01, 4096, 2880, test::ReadFile(FixturePath("fat12_deleted.img"))},
                   {0x8E, 8192, 2048, {}}});
  std::string out, err;
  const std::string run = "MENDWELL_DISKS=" + disk + " " + CliPath() + " scan --mode deleted --json --disk 0";
  EXPECT_EQ(RunCommand(run + " 2>/dev/null", &out), 0);
  EXPECT_EQ(Lines(out).size(), 10u) << out;
  RunCommand(run + " 2>&1 >/dev/null", &err);
  EXPECT_NE(err.find("Skipped disk 0 from sector 2048, row 1: it holds no file system"), std::string::npos) << err;
  EXPECT_NE(err.find("Skipped disk 0 from sector 8192, row 3:"), std::string::npos) << err;
  EXPECT_NE(err.find("10 files found"), std::string::npos) << err;

  // A disk with nothing to scan is an error, not an empty result.
  test::WriteMbrDisk(disk, {{0x82, 2048, 2048, {}}, {0x8E, 4096, 2048, {}}});
  err.clear();
  EXPECT_EQ(RunCommand(run + " 2>&1 >/dev/null", &err), 1);
  EXPECT_NE(err.find("no partition of the disk could be scanned"), std::string::npos) << err;
}

TEST(ScanCommand, AFailingEngineIsReportedAndTheExitStatusSaysSo) {
  test::TempDir dir;
  const std::vector<uint8_t> ntfs = test::ReadFile(FixturePath("ntfs/ntfs_mixed.img"));
  test::WriteFile(dir.File("cut.img"), std::vector<uint8_t>(ntfs.begin(), ntfs.begin() + 100 * 1000));
  const std::vector<uint8_t> fat = test::ReadFile(FixturePath("fat32_deleted.img"));
  test::WriteFile(dir.File("cutfat.img"), std::vector<uint8_t>(fat.begin(), fat.begin() + 100 * 1024));
  test::WriteFile(dir.File("plain"), {'x'});
  const struct {
    std::string run;
    const char* reason;
  } cases[] = {
      // The volume's MFT, or its FAT32 root folder, lies beyond the end of
      // the image: a damaged volume, not an empty one.
      {CliPath() + " scan --mode deleted " + dir.File("cut.img"),
       "cut.img could not be scanned: The disk structure is corrupted and unreadable."},
      {CliPath() + " scan --mode deleted " + dir.File("cutfat.img"),
       "cutfat.img could not be scanned: The disk structure is corrupted and unreadable."},
      // No scan log can be written: the data folder lies under a plain file.
      {"XDG_DATA_HOME=" + dir.File("plain") + "/data " + CliPath() + " scan --mode deleted " +
           FixturePath("fat12_deleted.img"),
       "could not be scanned: The system cannot find the path specified."},
      {"XDG_DATA_HOME=" + dir.File("plain") + "/data " + CliPath() + " recover --mode deleted " +
           FixturePath("fat12_deleted.img") + " --to " + dir.File("out"),
       "could not be scanned: The system cannot find the path specified."},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_EQ(RunCommand(c.run + " 2>&1 >/dev/null", &err), 1) << c.run << "\n" << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << c.run << "\n" << err;
  }
}

TEST(ScanCommand, JsonHasOneObjectPerFoundFile) {
  std::string out;
  ASSERT_EQ(RunCommand(CliPath() + " scan --mode deleted --json " + FixturePath("fat16_deleted.img") + " 2>/dev/null",
                       &out),
            0);
  std::vector<std::string> lines = Lines(out);
  EXPECT_EQ(lines.size(), 10u);  // the ten deleted files of the fixture's manifest
  bool sawNested = false;
  for (const std::string& l : lines) {
    for (const char* key : {"\"path\":", "\"name\":", "\"size\":", "\"folder\":", "\"deleted\":true", "\"intact\":",
                            "\"engine\":\"fast-fat\"", "\"created\":", "\"modified\":\"20"})
      EXPECT_NE(l.find(key), std::string::npos) << key << " in " << l;
    if (l.find("\"path\":\"live/sub/!ested.dat\"") != std::string::npos) {
      sawNested = true;
      EXPECT_NE(l.find("\"folder\":\"live/sub/\""), std::string::npos) << l;
      EXPECT_NE(l.find("\"size\":5000"), std::string::npos) << l;
    }
  }
  EXPECT_TRUE(sawNested) << out;
}

TEST(RecoverCommand, RecoversTheChosenTypesIntoCategoryFolders) {
  test::TempDir dir;
  std::string out;
  int status = RunCommand(CliPath() + " recover --mode deleted " + FixturePath("fat32_deleted.img") + " --to " +
                              dir.path() + "/out --type jpg,dat 2>/dev/null",
                          &out);
  EXPECT_EQ(status, 0) << out;
  std::vector<std::string> lines = Lines(out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "2 recovered, 0 failed");
  EXPECT_TRUE(PathExists(dir.path() + "/out/photo/!ighword.jpg"));
  EXPECT_TRUE(PathExists(dir.path() + "/out/others/!ested.dat"));
}

TEST(RecoverCommand, AFileWhoseCategoryFolderCannotBeMadeCountsAsFailed) {
  test::TempDir dir;
  // A plain file stands where the "photo" folder would go.
  ASSERT_EQ(CreateDirectories(dir.path() + "/out"), kOk);
  test::WriteFile(dir.path() + "/out/photo", {'x'});
  std::string out;
  int status = RunCommand(CliPath() + " recover --mode deleted " + FixturePath("fat32_deleted.img") + " --to " +
                              dir.path() + "/out --type jpg,dat 2>/dev/null",
                          &out);
  EXPECT_EQ(status, 1) << out;
  std::vector<std::string> lines = Lines(out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "1 recovered, 1 failed");
  EXPECT_NE(out.find("FAILED     " + dir.path() + "/out/photo/!ighword.jpg: "), std::string::npos) << out;
  EXPECT_TRUE(PathExists(dir.path() + "/out/others/!ested.dat"));
}

TEST(RecoverCommand, RefusesBadRequestsWithAMessage) {
  test::TempDir dir;
  const struct {
    std::string args;
    int status;
    const char* message;
  } cases[] = {
      {"recover --mode deleted " + FixturePath("fat16_deleted.img"), 2, "--to"},
      {"scan --mode deleted --whole " + FixturePath("fat16_deleted.img"), 2, "--whole goes with --mode formatted"},
      {"scan --mode deleted " + FixturePath("blank.img"), 1, "cannot be scanned"},
      {"scan --mode deleted " + dir.path(), 2, "folder"},
      {"scan --mode deleted --disk 0 --start 0 --count 99999999", 2, "beyond the end"},
  };
  for (const auto& c : cases) {
    std::string err;
    std::string env = "MENDWELL_DISKS=" + FixturePath("fat12.img") + " ";
    EXPECT_EQ(RunCommand(env + CliPath() + " " + c.args + " 2>&1 >/dev/null", &err), c.status) << c.args;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.args << ": " << err;
  }
}

}  // namespace
}  // namespace mendwell

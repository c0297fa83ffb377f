// Deep scans of formatted NTFS, FAT and exFAT media, from the command line
// as a user runs them, scored against the fixtures' manifests by
// check_recovery.py: the old files whose data survived come back under their
// names and folders, and the overwritten ones are not offered as intact.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace mendwell {
namespace {

using test::CliPath;
using test::FixturePath;
using test::RunCommand;

TEST(DeepScan, FormattedMediaGiveBackTheirOldFiles) {
  const struct {
    const char* image;
    const char* scanOptions;
    const char* checkOptions;
  } cases[] = {
      // Quick-formatted as NTFS over the old MFT, then new files.
      {"ntfs_reformatted.img", "", ""},
      // Formatted as FAT32, then new files on the FAT32.
      {"ntfs_to_fat32.img", "", ""},
      // A scan of all of it brings back the new FAT32 tree as well.
      {"ntfs_to_fat32.img", " --whole", " --live"},
      // A disk whose partition table was wiped: a FAT32 and an NTFS tree.
      {"disk_wiped.img", "", ""},
      // FAT32 re-formatted with another cluster size, new files over an old
      // folder and an old file.
      {"fat32_reformatted.img", "", ""},
      // FAT16 re-formatted, a new file over the old root's first sectors.
      {"fat16_reformatted.img", "", ""},
      // exFAT re-formatted as exFAT with larger clusters over an old tree with
      // long Unicode names, then new files.
      {"exfat_reformatted.img", "", ""},
      // FAT32 re-formatted as exFAT, then new files.
      {"fat32_to_exfat.img", "", ""},
      // No file system at all: carving alone.
      {"raw_embedded.img", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.image) + c.scanOptions);
    test::TempDir dir;
    const std::string image = FixturePath("formatted/" + std::string(c.image));
    // Each case with its own scan logs: nothing is resumed from another.
    const std::string cli = "XDG_DATA_HOME=" + dir.File("data") + " " + CliPath();
    ASSERT_EQ(RunCommand(cli + " scan --mode deep" + c.scanOptions + " --json " + image + " >" + dir.File("scan.json") +
                         " 2>/dev/null"),
              0);
    ASSERT_EQ(RunCommand(cli + " recover --mode deep" + c.scanOptions + " --restart " + image + " --to " +
                         dir.File("out") + " >/dev/null 2>&1"),
              0);
    std::string report;
    EXPECT_EQ(RunCommand("python3 " + std::string(MENDWELL_SOURCE_DIR) + "/tests/fixtures/check_recovery.py --strict" +
                             c.checkOptions + " --verbose " + image + ".expected " + dir.File("scan.json") + " " +
                             dir.File("out") + " 2>&1",
                         &report),
              0)
        << report;
    EXPECT_NE(report.find(" PASS "), std::string::npos) << report;
  }
}

}  // namespace
}  // namespace mendwell

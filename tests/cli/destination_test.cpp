// mendwell-cli recover and image refuse a destination on the medium they
// read, whatever form the medium argument takes; --force gets past it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>

#include "platform/paths.h"
#include "support/test_support.h"

namespace mendwell {
namespace {

using test::CliPath;
using test::FixturePath;
using test::RunCommand;

const char kRefused[] = "lies on the medium being recovered";

TEST(DestinationCheck, ADeviceNodeMediumRefusesADestinationOnItself) {
  test::TempDir dir;
  std::string disk;
  const std::string node = test::BlockDeviceOf(dir.path(), &disk);
  if (node.empty()) GTEST_SKIP() << "the temporary folder lies on no block device of this system";
  std::vector<std::string> media = {node};
  if (!disk.empty()) media.push_back(disk);
  for (const std::string& medium : media) {
    std::string err;
    // Refused before the medium is read.
    EXPECT_EQ(RunCommand(CliPath() + " recover --mode deleted " + medium + " --to " + dir.File("out") + " 2>&1", &err),
              1)
        << medium;
    EXPECT_NE(err.find(kRefused), std::string::npos) << medium << ": " << err;
    EXPECT_FALSE(PathExists(dir.File("out")));
  }
}

// An ext4 file system on a loop device over part of an image file, mounted
// in a folder. Only root may set one up; ok() is false elsewhere.
class LoopMount {
 public:
  LoopMount(const std::string& image, uint64_t offset, uint64_t size, const std::string& mountPoint)
      : mountPoint_(mountPoint) {
    if (::geteuid() != 0 || CreateDirectories(mountPoint) != kOk) return;
    std::string out;
    if (RunCommand("losetup --find --show --offset " + std::to_string(offset) + " --sizelimit " +
                       std::to_string(size) + " '" + image + "' 2>/dev/null",
                   &out) != 0)
      return;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    loop_ = out;
    mounted_ = RunCommand("mount -t ext4 " + loop_ + " '" + mountPoint + "' 2>/dev/null") == 0;
  }
  ~LoopMount() {
    if (mounted_) RunCommand("umount '" + mountPoint_ + "'");
    if (!loop_.empty()) RunCommand("losetup -d " + loop_);
  }
  bool ok() const { return mounted_; }

 private:
  std::string mountPoint_;
  std::string loop_;
  bool mounted_ = false;
};

TEST(DestinationCheck, EveryFormOfTheMediumRefusesADestinationOnALoopMountOfIt) {
  test::TempDir dir;
  // A disk image: FAT12 with deleted files at 2048, ext4 at 8192.
  const std::string ext4 = dir.File("ext4.part");
  test::WriteFile(ext4, std::vector<uint8_t>(16384 * 512, 0));
  if (RunCommand("PATH=$PATH:/sbin:/usr/sbin mkfs.ext4 -q -F '" + ext4 + "' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "mkfs.ext4 is not available";
  const std::string disk = dir.File("disk.img");
  test::WriteMbrDisk(disk, {{0x01, 2048, 2880, test::ReadFile(FixturePath("fat12_deleted.img"))},
                            {0x83, 8192, 16384, test::ReadFile(ext4)}});
  const std::string mnt = dir.File("mnt");
  LoopMount mount(disk, 8192 * 512, 16384 * 512, mnt);
  if (!mount.ok()) GTEST_SKIP() << "a loop device cannot be mounted here (root only)";

  const std::string env = "MENDWELL_DISKS=" + disk + " ";
  const std::string to = " --to " + mnt + "/out";
  const struct {
    std::string args;
    bool refused;
  } cases[] = {
      {"recover --mode deleted " + disk + to, true},         // the image file itself
      {"recover --mode deleted --disk 0" + to, true},        // every partition of the disk
      {"recover --mode deleted --row 2" + to, true},         // the ext4 partition's row
      {"recover --mode deleted --disk 0 --start 8000 --count 200" + to, true},  // a stretch reaching into it
      {"recover --mode deleted --disk 0 --start 0 --count 8192" + to, false},   // one that ends before it
      {"recover --mode deleted --row 1" + to, false},        // the FAT partition
      {"recover --mode deleted --row 2 --force" + to, false},
  };
  for (const auto& c : cases) {
    std::string err;
    const int status = RunCommand(env + CliPath() + " " + c.args + " 2>&1 >/dev/null", &err);
    EXPECT_EQ(err.find(kRefused) != std::string::npos, c.refused) << c.args << ": " << err;
    if (c.refused) {
      EXPECT_EQ(status, 1) << c.args;
    }
  }
  // The FAT partition's files went to the ext4 file system.
  EXPECT_TRUE(PathExists(mnt + "/out/document/exactly13.txt"));

  // An image of the whole disk may not be written onto it either; one of
  // the FAT partition may.
  std::string err;
  EXPECT_EQ(RunCommand(env + CliPath() + " image --disk 0 --out " + mnt + "/disk.img 2>&1", &err), 3) << err;
  EXPECT_NE(err.find("cannot be saved on the medium it is copied from"), std::string::npos) << err;
  EXPECT_EQ(RunCommand(env + CliPath() + " image --row 1 --out " + mnt + "/fat.img >/dev/null 2>&1"), 0);
}

}  // namespace
}  // namespace mendwell

// The shared destination check: storage extents, their overlap, and the
// media a destination must not lie on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/destination_check.h"
#include "support/test_support.h"

namespace mendwell {
namespace {

namespace fs = std::filesystem;
using Kind = StorageExtent::Kind;

StorageExtent Disk(uint64_t device, uint64_t start, uint64_t length) {
  return StorageExtent{Kind::kDisk, device, 0, start, length};
}
StorageExtent File(uint64_t device, uint64_t inode, uint64_t start, uint64_t length) {
  return StorageExtent{Kind::kFile, device, inode, start, length};
}

TEST(DestinationCheck, ExtentsOverlapOnlyOnSharedBytesOfOneDiskOrFile) {
  const struct {
    StorageExtent a, b;
    bool overlap;
  } cases[] = {
      {Disk(8, 0, 100), Disk(8, 99, 1), true},
      {Disk(8, 0, 100), Disk(8, 100, 1), false},  // touching ends share no byte
      {Disk(8, 100, 50), Disk(8, 0, 101), true},
      {Disk(8, 0, kToTheEnd), Disk(8, UINT64_MAX - 1, kToTheEnd), true},
      {Disk(8, 5, kToTheEnd), Disk(8, 0, 5), false},
      {Disk(8, 0, 100), Disk(9, 0, 100), false},    // another disk
      {Disk(8, 0, 0), Disk(8, 0, 100), false},      // nothing
      {File(8, 12, 0, 100), File(8, 12, 50, 10), true},
      {File(8, 12, 0, 100), File(8, 13, 50, 10), false},  // another file on the same file system
      {File(8, 12, 0, 100), Disk(8, 0, 100), false},      // a file is not its file system's disk
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtentsOverlap(c.a, c.b), c.overlap) << c.a.device << ":" << c.a.startBytes << "+" << c.a.lengthBytes
                                                   << " / " << c.b.device << ":" << c.b.startBytes;
    EXPECT_EQ(ExtentsOverlap(c.b, c.a), c.overlap);
  }
  EXPECT_TRUE(ExtentsOverlap(std::vector<StorageExtent>{Disk(1, 0, 1), Disk(8, 0, 10)},
                             std::vector<StorageExtent>{Disk(8, 9, 1)}));
  EXPECT_FALSE(ExtentsOverlap(std::vector<StorageExtent>{}, std::vector<StorageExtent>{Disk(8, 0, 1)}));
}

// A small sysfs tree: a disk with a partition, a loop device with a
// partition, a mapped device on that partition, and one that names itself.
class FakeSysfs {
 public:
  explicit FakeSysfs(const std::string& root) : root_(root) {}
  void Device(const std::string& path, const char* dev, std::map<std::string, std::string> files = {}) {
    fs::create_directories(root_ / "devices" / path);
    files["dev"] = dev;
    for (const auto& [name, text] : files) {
      fs::create_directories((root_ / "devices" / path / name).parent_path());
      std::ofstream(root_ / "devices" / path / name) << text << "\n";
    }
    fs::create_directories(root_ / "dev" / "block");
    fs::create_directory_symlink(root_ / "devices" / path, root_ / "dev" / "block" / dev);
  }
  void Slave(const std::string& holder, const std::string& member) {
    fs::create_directories(root_ / "devices" / holder / "slaves");
    fs::create_directory_symlink(root_ / "devices" / member,
                                 root_ / "devices" / holder / "slaves" / fs::path(member).filename());
  }

 private:
  fs::path root_;
};

TEST(DestinationCheck, BlockDevicesAreTracedToDisksAndBackingFiles) {
  test::TempDir dir;
  test::WriteFile(dir.File("backing.img"), std::vector<uint8_t>(4096, 0));
  struct stat backing;
  ASSERT_EQ(::stat(dir.File("backing.img").c_str(), &backing), 0);
  FakeSysfs sys(dir.File("sys"));
  sys.Device("sda", "8:0");
  sys.Device("sda/sda1", "8:1", {{"partition", "1"}, {"start", "2048"}, {"size", "4096"}});
  sys.Device("loop0", "7:0",
             {{"loop/backing_file", dir.File("backing.img") + " (deleted)"}, {"loop/offset", "1048576"}});
  sys.Device("loop0/loop0p1", "259:0", {{"partition", "1"}, {"start", "8"}, {"size", "100"}});
  sys.Device("dm-0", "253:0");
  sys.Slave("dm-0", "sda/sda1");
  sys.Device("dm-1", "253:1");
  sys.Slave("dm-1", "dm-1");

  const uint64_t file = backing.st_dev, inode = backing.st_ino;
  const struct {
    uint64_t device, start, length;
    std::vector<StorageExtent> expected;
  } cases[] = {
      {makedev(8, 1), 0, kToTheEnd, {Disk(makedev(8, 0), 2048 * 512, 4096 * 512)}},
      {makedev(8, 1), 512, 1024, {Disk(makedev(8, 0), 2049 * 512, 1024)}},
      {makedev(8, 1), 4096 * 512, kToTheEnd, {}},  // beyond the partition
      {makedev(8, 0), 0, kToTheEnd, {Disk(makedev(8, 0), 0, kToTheEnd)}},
      {makedev(7, 0), 0, kToTheEnd, {Disk(makedev(7, 0), 0, kToTheEnd), File(file, inode, 1048576, kToTheEnd)}},
      {makedev(259, 0), 0, kToTheEnd,
       {Disk(makedev(7, 0), 8 * 512, 100 * 512), File(file, inode, 1048576 + 8 * 512, 100 * 512)}},
      {makedev(253, 0), 0, kToTheEnd,
       {Disk(makedev(253, 0), 0, kToTheEnd), Disk(makedev(8, 0), 2048 * 512, 4096 * 512)}},
      {makedev(99, 9), 0, kToTheEnd, {Disk(makedev(99, 9), 0, kToTheEnd)}},  // unknown to sysfs
  };
  for (const auto& c : cases) {
    std::vector<StorageExtent> got;
    ExtentsOfBlockDevice(c.device, c.start, c.length, &got, dir.File("sys"));
    ASSERT_EQ(got.size(), c.expected.size()) << major(c.device) << ":" << minor(c.device);
    for (size_t i = 0; i < got.size(); ++i) {
      const std::string which = std::to_string(major(c.device)) + ":" + std::to_string(minor(c.device)) + " #" +
                                std::to_string(i);
      EXPECT_EQ(got[i].kind, c.expected[i].kind) << which;
      EXPECT_EQ(got[i].device, c.expected[i].device) << which;
      EXPECT_EQ(got[i].inode, c.expected[i].inode) << which;
      EXPECT_EQ(got[i].startBytes, c.expected[i].startBytes) << which;
      EXPECT_EQ(got[i].lengthBytes, c.expected[i].lengthBytes) << which;
    }
  }
  // A device that names itself as its member ends after a few levels.
  std::vector<StorageExtent> got;
  ExtentsOfBlockDevice(makedev(253, 1), 0, kToTheEnd, &got, dir.File("sys"));
  EXPECT_LE(got.size(), 9u);
}

TEST(DestinationCheck, ImageFilesAndDisksThatAreImageFiles) {
  test::TempDir dir;
  const std::string image = dir.File("disk.img");
  test::WriteFile(image, std::vector<uint8_t>(64 * 512, 0));
  ::setenv("MENDWELL_DISKS", image.c_str(), 1);
  const struct {
    MediumRow row;
    std::string destination;
    bool onMedium;
  } cases[] = {
      // Writing the image file itself changes what is read.
      {MediumRow::Image(image, 1), image, true},
      {MediumRow::Partition(0, 0, 0, 1), image, true},
      {MediumRow::Partition(0, 8, 16, 1), image, true},
      // A new file beside the image does not.
      {MediumRow::Image(image, 1), dir.File("copy.img"), false},
      {MediumRow::Partition(0, 8, 16, 1), dir.File("out/files"), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DestinationOnMedium(c.destination, c.row), c.onMedium) << c.destination;
  std::vector<MediumRow> rows;
  rows.push_back(MediumRow::Image(dir.File("copy.img"), 1));
  rows.push_back(MediumRow::Partition(0, 8, 16, 2));
  EXPECT_TRUE(DestinationOnAnyMedium(image, rows));
  ::unsetenv("MENDWELL_DISKS");
}

TEST(DestinationCheck, AFolderLiesOnTheDeviceNodeAndDiskThatHoldIt) {
  test::TempDir dir;
  std::string disk;
  const std::string node = test::BlockDeviceOf(dir.path(), &disk);
  if (node.empty()) GTEST_SKIP() << "the temporary folder lies on no block device of this system";
  EXPECT_TRUE(DestinationOnMedium(dir.File("out"), MediumRow::Image(node, 1))) << node;
  if (!disk.empty()) {
    EXPECT_TRUE(DestinationOnMedium(dir.File("out"), MediumRow::Image(disk, 1))) << disk;
  }
  EXPECT_FALSE(DestinationOnMedium(dir.File("out"), MediumRow::Image(test::FixturePath("fat12.img"), 1)));
}

}  // namespace
}  // namespace mendwell

#include "platform/file_times.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include "platform/paths.h"
#include "platform/time.h"
#include "support/test_support.h"

namespace mendwell {
namespace {

uint64_t At(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  uint64_t ft = 0;
  EXPECT_TRUE(CalendarToFileTime({y, mo, d, h, mi, s, ms}, &ft));
  return ft;
}

TEST(FileTimes, AccessAndModificationTimesAreSetTo100Nanoseconds) {
  test::TempDir dir;
  const std::string path = dir.File("photo.jpg");
  test::WriteFile(path, {1, 2, 3});
  FileTimes before;
  ASSERT_EQ(GetFileTimes(path, &before), kOk);

  const uint64_t modified = At(2019, 6, 1, 12, 34, 56) + 1234567;  // a 100 ns tail
  const uint64_t accessed = At(2020, 2, 29, 23, 59, 58);
  // A creation time the destination cannot keep is passed over silently.
  ASSERT_EQ(SetFileTimes(path, {accessed, modified, At(2018, 1, 1, 0, 0, 0)}), kOk);
  FileTimes after;
  ASSERT_EQ(GetFileTimes(path, &after), kOk);
  EXPECT_EQ(after.modified, modified);
  EXPECT_EQ(after.accessed, accessed);

  // 0 leaves a time as it is.
  const uint64_t later = At(2021, 3, 3, 3, 3, 3);
  ASSERT_EQ(SetFileTimes(path, {0, later, 0}), kOk);
  ASSERT_EQ(GetFileTimes(path, &after), kOk);
  EXPECT_EQ(after.modified, later);
  EXPECT_EQ(after.accessed, accessed);

  EXPECT_EQ(SetFileTimes(dir.File("missing"), {accessed, modified, 0}), kErrFileNotFound);
}

// On an NTFS volume mounted by ntfs-3g the creation time is kept too. Needs
// FUSE and the right to mount, which not every test machine grants.
TEST(FileTimes, AnNtfsDestinationKeepsTheCreationTime) {
  test::TempDir dir;
  const std::string image = dir.File("ntfs.img"), mount = dir.File("mnt");
  ASSERT_EQ(CreateDirectories(mount), kOk);
  if (test::RunCommand("truncate -s 8M " + image + " && PATH=$PATH:/usr/sbin:/sbin mkntfs -F -Q -q " + image +
                       " >/dev/null 2>&1 && ntfs-3g " + image + " " + mount + " >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no ntfs-3g mount possible here";
  struct Unmount {
    std::string at;
    ~Unmount() { test::RunCommand("umount " + at + " 2>/dev/null || fusermount -u " + at + " 2>/dev/null"); }
  } unmount{mount};

  const std::string path = mount + "/photo.jpg";
  test::WriteFile(path, {1, 2, 3});
  const uint64_t created = At(2015, 5, 5, 5, 5, 5) + 42;
  const uint64_t modified = At(2016, 6, 6, 6, 6, 6);
  ASSERT_EQ(SetFileTimes(path, {0, modified, created}), kOk);
  uint8_t value[8] = {};
  ASSERT_EQ(getxattr(path.c_str(), "system.ntfs_crtime", value, sizeof value), 8);
  uint64_t stored = 0;
  for (int i = 7; i >= 0; --i) stored = (stored << 8) | value[i];
  EXPECT_EQ(stored, created);
  FileTimes after;
  ASSERT_EQ(GetFileTimes(path, &after), kOk);
  EXPECT_EQ(after.modified, modified);
}

}  // namespace
}  // namespace mendwell

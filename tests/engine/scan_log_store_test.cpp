#include "engine/scan_log_store.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>

#include "device/sector_device.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "support/test_support.h"

namespace mendwell {
namespace {

using test::TempDir;

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// One run of the program as far as the store goes: claims `scans` folders,
// marks each with its owner "run/scan" and saves an entry for it. Runs in a
// forked child, so it reports by its exit code only.
int ClaimAndSave(const std::string& root, int run, int scans) {
  ScanLogStore store(root);
  store.LoadIndex();
  for (int i = 0; i < scans; ++i) {
    if (store.NewScanFolder() != kOk) return 1;
    std::string folder = store.CurrentLogFolder();
    std::string owner = std::to_string(run) + "/" + std::to_string(i);
    FileHandle mark;
    if (mark.CreateTruncate(folder + "owner") != kOk || mark.WriteAll(0, owner.data(), owner.size()) != kOk) return 2;
    if (store.SaveEntry(run, static_cast<uint64_t>(i), 1, ResumePosition{}, folder, "", 0) != kOk) return 3;
  }
  return 0;
}

TEST(ScanLogStore, NumbersFoldersAndEmptiesAReusedOne) {
  TempDir dir;
  ScanLogStore store(dir.path() + "/ScanLog");
  store.LoadIndex();  // first run: no "config"
  EXPECT_EQ(store.counter(), 0u);
  // A folder left over from an earlier run with the same number.
  ASSERT_EQ(CreateDirectories(dir.path() + "/ScanLog/1"), kOk);
  test::WriteFile(dir.path() + "/ScanLog/1/old", {1, 2, 3});
  store.NewScanFolder();
  EXPECT_EQ(store.CurrentLogFolder(), dir.path() + "/ScanLog/1/");
  EXPECT_FALSE(PathExists(dir.path() + "/ScanLog/1/old"));
  store.NewScanFolder();
  EXPECT_EQ(store.CurrentLogFolder(), dir.path() + "/ScanLog/2/");

  CalendarTime t{2023, 12, 9, 15, 7, 0, 0};
  EXPECT_EQ(MakeLogName("Fast_", 2048, t), "Fast_2048_202312915 7");
  t.minute = 42;
  EXPECT_EQ(MakeLogName("File_Type_", 0, t), "File_Type_0_20231291542");
}

TEST(ScanLogStore, IndexRoundTripsByteExactAndChangedImagesLoseTheirLog) {
  TempDir dir;
  std::string root = dir.path() + "/ScanLog";
  std::string image = dir.File("card.img");
  test::WriteFile(image, std::vector<uint8_t>(4096, 0));
  ResumePosition pos{10, 20, 5, 1234, 56};
  {
    ScanLogStore store(root);
    store.LoadIndex();
    store.NewScanFolder();
    ASSERT_EQ(CreateDirectories(store.CurrentLogFolder()), kOk);
    ASSERT_EQ(store.SaveEntry(kImageDiskIndex, 0, 8, pos, store.CurrentLogFolder(), image, 0xC0FFEE), kOk);
  }
  std::vector<uint8_t> config = test::ReadFile(root + "/config");
  ASSERT_EQ(config.size(), kScanLogHeaderSize + kScanLogEntrySize);
  ByteView v(config.data(), config.size());
  EXPECT_EQ(v.le64(0), 1u);
  EXPECT_EQ(v.le32(8), 128u);
  EXPECT_EQ(v.le32(8 + 4), 0xC0FFEEu);  // the medium's mark
  EXPECT_EQ(v.le64(8 + 24), 10u);
  EXPECT_EQ(v.le64(8 + 56), 56u);
  EXPECT_EQ(v.le16(8 + 80), static_cast<uint16_t>(image[0]));  // UTF-16 path
  EXPECT_EQ(v.le16(8 + 600 + 2 * (root.size() + 2)), '/');     // ".../ScanLog/1/"

  ScanLogStore store(root);
  store.LoadIndex();
  ScanLogEntry entry;
  ASSERT_TRUE(store.LookupImage(image, 0xC0FFEE, &entry));
  EXPECT_EQ(entry.resume.sectorsDone, 1234u);
  EXPECT_EQ(store.CurrentLogFolder(), root + "/1/");
  // The image is written to: its time changes, the log goes.
  std::ofstream(image, std::ios::app) << "x";
  ASSERT_EQ(::utimensat(AT_FDCWD, image.c_str(), nullptr, 0), 0);
  EXPECT_FALSE(store.LookupImage(image, 0xC0FFEE, &entry));
  EXPECT_FALSE(PathExists(root + "/1"));
  EXPECT_TRUE(store.entries().empty());
  EXPECT_EQ(store.CurrentLogFolder(), root + "/1/");  // the counter, not a found folder
}

// A partition's entry is its log only while free bytes and the medium's
// mark are those saved; otherwise the volume was written since, or another
// disk sits in its place, and the log goes with its folder. A mark of 0 on
// either side (an older entry, an unreadable start) says nothing.
TEST(ScanLogStore, PartitionEntriesMatchOnFreeBytesAndMark) {
  struct Case {
    uint32_t savedMark;
    uint64_t freeNow;
    uint32_t markNow;
    bool found;
  };
  for (const Case c : {Case{7, 0, 7, true}, Case{7, 0, 0, true}, Case{0, 0, 9, true}, Case{7, 512, 7, false},
                       Case{7, 0, 8, false}}) {
    SCOPED_TRACE(testing::Message() << c.savedMark << " " << c.freeNow << " " << c.markNow);
    TempDir dir;
    ScanLogStore store(dir.path());
    store.LoadIndex();
    store.NewScanFolder();
    ASSERT_EQ(CreateDirectories(store.CurrentLogFolder()), kOk);
    ASSERT_EQ(store.SaveEntry(0, 2048, 4096, ResumePosition{}, store.CurrentLogFolder(), "", c.savedMark), kOk);
    EXPECT_EQ(store.FindPartitionEntry(0, 2048, 4097, 0, c.markNow), nullptr);  // another partition: kept
    EXPECT_TRUE(PathExists(dir.path() + "/1"));
    EXPECT_EQ(store.FindPartitionEntry(0, 2048, 4096, c.freeNow, c.markNow) != nullptr, c.found);
    EXPECT_EQ(PathExists(dir.path() + "/1"), c.found);
  }
}

// The mark reads what tells media apart and stays while a mounted file
// system only updates its own bookkeeping: the boot sector without its
// state bytes, an ext superblock's UUID, and before a partition the disk's
// MBR and GPT header.
TEST(ScanLogStore, MediumMarkSeesIdentityNotBookkeeping) {
  TempDir dir;
  std::vector<uint8_t> base(1 << 20);
  for (size_t i = 0; i < base.size(); ++i) base[i] = static_cast<uint8_t>(i * 131 + i / 509);
  const size_t part = 1024 * 512;  // a partition at sector 1024 of 512
  std::memcpy(&base[512], "EFI PART", 8);
  base[part + 1024 + 56] = 0x53;  // ext superblock magic
  base[part + 1024 + 57] = 0xEF;
  auto markOf = [&](size_t flip, uint64_t start, uint64_t count) {
    std::vector<uint8_t> bytes = base;
    if (flip < bytes.size()) bytes[flip] ^= 1;
    const std::string path = dir.File("disk.img");
    test::WriteFile(path, bytes);
    SectorDevice device;
    EXPECT_EQ(OpenImageDevice(device, path), kOk);
    const uint32_t mark = MediumMark(device, start, count);
    CloseDevice(device);
    return mark;
  };
  const uint32_t partition = markOf(SIZE_MAX, 1024, 512), whole = markOf(SIZE_MAX, 0, 2048);
  EXPECT_NE(partition, 0u);
  EXPECT_NE(partition, whole);
  struct Case {
    size_t flip;
    bool changes;
  };
  for (const Case c : {Case{part + 0x27, true},        // FAT volume serial
                       Case{part + 0x48, true},        // NTFS volume serial
                       Case{part + 1024 + 104, true},  // ext UUID
                       Case{440, true},                // MBR disk signature
                       Case{512 + 56, true},           // GPT disk GUID
                       Case{part + 0x25, false},       // FAT12/16 state
                       Case{part + 0x41, false},       // FAT32 state
                       Case{part + 106, false},        // exFAT volume flags
                       Case{part + 112, false},        // exFAT percent in use
                       Case{part + 512 + 488, false},  // FSInfo free count
                       Case{part + 1024 + 52, false},  // ext mount count
                       Case{part + 4096, false},       // the FATs, the root folder
                       Case{512 + 200, false},         // past the GPT header
                       Case{63 * 512 + 0x27, false},   // another partition before this one
                       Case{2048 * 512, false}}) {
    SCOPED_TRACE(c.flip);
    EXPECT_EQ(markOf(c.flip, 1024, 512) != partition, c.changes);
  }
  EXPECT_EQ(markOf(SIZE_MAX, 1024, 4096), 0u);  // past the medium: not known
  EXPECT_NE(markOf(SIZE_MAX, 2047, 1), 0u);     // a one-sector range
}

// Two media that took turns in one place (another run saved its entry in
// between): the lookup finds the entry of the medium there now, and the
// other one's log goes.
TEST(ScanLogStore, ThePlacesEntryOfThisMediumIsFound) {
  TempDir dir;
  ScanLogStore store(dir.path());
  store.LoadIndex();
  for (int i = 0; i < 2; ++i) {
    store.NewScanFolder();
    ASSERT_EQ(CreateDirectories(store.CurrentLogFolder()), kOk);
    ASSERT_EQ(store.SaveEntry(0, 2048, 4096, ResumePosition{}, store.CurrentLogFolder(), "", 7 + i), kOk);
  }
  ASSERT_EQ(store.entries().size(), 2u);  // the second was not written over the first
  const ScanLogEntry* e = store.FindPartitionEntry(0, 2048, 4096, 0, 8);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->mediumMark, 8u);
  EXPECT_FALSE(PathExists(dir.path() + "/1"));
  EXPECT_TRUE(PathExists(dir.path() + "/2"));
  EXPECT_EQ(store.entries().size(), 1u);
}

TEST(ScanLogStore, InterruptedSaveAndDamagedIndexLoseNothingElse) {
  TempDir dir;
  std::string root = dir.path();
  ResumePosition pos{};
  {
    ScanLogStore store(root);
    store.NewScanFolder();
    ASSERT_EQ(store.SaveEntry(1, 63, 100, pos, root + "/1/", "", 0), kOk);
    ASSERT_EQ(store.SaveEntry(2, 63, 100, pos, root + "/2/", "", 0), kOk);
  }
  // Killed between removing "config" and renaming "config.tmp".
  ASSERT_EQ(RenamePath(root + "/config", root + "/config.tmp"), kOk);
  ScanLogStore recovered(root);
  recovered.LoadIndex();
  EXPECT_EQ(recovered.entries().size(), 2u);
  EXPECT_TRUE(PathExists(root + "/config"));
  // A torn index keeps its complete entries.
  FileHandle f;
  ASSERT_EQ(f.OpenReadWrite(root + "/config"), kOk);
  ASSERT_EQ(f.Truncate(kScanLogHeaderSize + kScanLogEntrySize + 500), kOk);
  f.Close();
  ScanLogStore torn(root);
  torn.LoadIndex();
  EXPECT_EQ(torn.entries().size(), 1u);
  EXPECT_EQ(torn.counter(), 1u);
}

TEST(ScanLogStore, NeverDeletesOutsideItsRoot) {
  TempDir dir;
  ASSERT_EQ(CreateDirectories(dir.path() + "/precious"), kOk);
  ASSERT_EQ(CreateDirectories(dir.path() + "/root/3"), kOk);
  ScanLogStore store(dir.path() + "/root");
  ResumePosition pos{};
  // A damaged index pointing at a folder outside the root.
  ASSERT_EQ(store.SaveEntry(0, 0, 1, pos, dir.path() + "/precious/", "", 0), kOk);
  store.DeleteLogFolder(dir.path() + "/precious/");
  store.DeleteLogFolder(dir.path() + "/root/../precious/");
  EXPECT_TRUE(PathExists(dir.path() + "/precious"));
  EXPECT_TRUE(store.entries().empty());
  store.DeleteLogFolder(dir.path() + "/root/3/");
  EXPECT_FALSE(PathExists(dir.path() + "/root/3"));

  std::string name;
  ASSERT_EQ(CreateDirectories(dir.path() + "/root/4"), kOk);
  test::WriteFile(dir.path() + "/root/4/.hidden_Fast_", {});
  test::WriteFile(dir.path() + "/root/4/Pro_Fat_0_20231291530", {});
  EXPECT_FALSE(ScanLogStore::FindLogByPrefix("Fast_", dir.path() + "/root/4", &name));
  EXPECT_TRUE(ScanLogStore::FindLogByPrefix("Pro_Fat_", dir.path() + "/root/4", &name));
  EXPECT_EQ(name, "Pro_Fat_0_20231291530");
}

TEST(ScanLogStore, ConcurrentRunsNeverShareAFolderAndKeepEachOthersEntries) {
  TempDir dir;
  const std::string root = dir.path() + "/ScanLog";
  constexpr int kRuns = 3, kScans = 12;
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int run = 0; run < kRuns; ++run) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      while (::read(gate[0], &c, 1) > 0) {
      }  // all runs start together when the gate closes
      ::_exit(ClaimAndSave(root, run, kScans));
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }

  ScanLogStore store(root);
  store.LoadIndex();
  ASSERT_EQ(store.entries().size(), static_cast<size_t>(kRuns * kScans));  // no save lost another's entry
  std::set<std::string> folders;
  uint64_t highest = 0;
  for (const ScanLogEntry& e : store.entries()) {
    folders.insert(e.logFolder);
    // Each folder still holds the mark of the run that claimed it: none was
    // shared, emptied or deleted by another run.
    EXPECT_EQ(test::ReadFile(e.logFolder + "owner"),
              Bytes(std::to_string(e.diskIndex) + "/" + std::to_string(e.startSector)))
        << e.logFolder;
    highest = std::max<uint64_t>(highest, std::stoull(BaseName(e.logFolder.substr(0, e.logFolder.size() - 1))));
  }
  EXPECT_EQ(folders.size(), static_cast<size_t>(kRuns * kScans));
  EXPECT_EQ(store.counter(), highest);  // no counter increment lost
}

TEST(ScanLogStore, LiveFoldersAreSkippedAndFoldersOfEndedRunsReused) {
  TempDir dir;
  const std::string root = dir.path() + "/ScanLog";
  ScanLogStore a(root), b(root);  // two runs sharing one data folder
  a.LoadIndex();
  b.LoadIndex();
  ASSERT_EQ(a.NewScanFolder(), kOk);
  EXPECT_EQ(a.CurrentLogFolder(), root + "/1/");
  test::WriteFile(root + "/1/Fast_0_2024111 5", {1});
  ASSERT_EQ(b.NewScanFolder(), kOk);
  EXPECT_EQ(b.CurrentLogFolder(), root + "/2/");  // 1 belongs to a live run
  b.DeleteLogFolder(root + "/1/");
  EXPECT_TRUE(PathExists(root + "/1/Fast_0_2024111 5"));

  // Number 3 is a folder left by an ended run: emptied and taken. Number 4
  // is a file and 5 a link to a folder elsewhere: both passed over.
  ASSERT_EQ(CreateDirectories(root + "/3"), kOk);
  test::WriteFile(root + "/3/old", {2});
  test::WriteFile(root + "/4", {});
  ASSERT_EQ(CreateDirectories(dir.path() + "/elsewhere"), kOk);
  test::WriteFile(dir.path() + "/elsewhere/keep", {3});
  ASSERT_EQ(::symlink((dir.path() + "/elsewhere").c_str(), (root + "/5").c_str()), 0);
  ASSERT_EQ(b.NewScanFolder(), kOk);
  EXPECT_EQ(b.CurrentLogFolder(), root + "/3/");
  EXPECT_FALSE(PathExists(root + "/3/old"));
  ASSERT_EQ(a.NewScanFolder(), kOk);
  EXPECT_EQ(a.CurrentLogFolder(), root + "/6/");
  EXPECT_TRUE(PathExists(dir.path() + "/elsewhere/keep"));

  // Saves of both runs keep each other's entries and the highest counter.
  ASSERT_EQ(a.SaveEntry(0, 1, 10, ResumePosition{}, a.CurrentLogFolder(), "", 0), kOk);
  ASSERT_EQ(b.SaveEntry(0, 2, 10, ResumePosition{}, b.CurrentLogFolder(), "", 0), kOk);
  ScanLogStore later(root);
  later.LoadIndex();
  ASSERT_EQ(later.entries().size(), 2u);
  EXPECT_EQ(later.entries()[0].logFolder, root + "/6/");
  EXPECT_EQ(later.entries()[1].logFolder, root + "/3/");
  EXPECT_EQ(later.counter(), 6u);
  // A removal reaches the index at the next save, without undoing the
  // other run's entry.
  a.DeleteLogFolder(root + "/6/");
  EXPECT_FALSE(PathExists(root + "/6"));
  ASSERT_EQ(a.SaveIndex(), kOk);
  later.LoadIndex();
  ASSERT_EQ(later.entries().size(), 1u);
  EXPECT_EQ(later.entries()[0].logFolder, root + "/3/");
  // A run deletes its own folder.
  a.DeleteLogFolder(root + "/1/");
  EXPECT_FALSE(PathExists(root + "/1"));
}

TEST(ScanLogStore, FindLogByPrefixAnswersTheRecordsFileNotItsCompanions) {
  TempDir dir;
  const char* logs[] = {"Fast_2048_202312915 7", "File_Type_0_20231291542", "Pro_Fat_0_20231291530",
                        "Pro_Ntfs_63_2024111 5"};
  const char* prefixes[] = {"Fast_", "File_Type_", "Pro_Fat_", "Pro_Ntfs_"};
  for (const char* log : logs) {  // the companions are written first
    test::WriteFile(dir.File(std::string(log) + kRelationFileSuffix), {});
    test::WriteFile(dir.File(std::string(log) + kFolderNameFileSuffix), {});
    test::WriteFile(dir.File(log), {});
  }
  for (size_t i = 0; i < std::size(logs); ++i) {
    std::string name;
    ASSERT_TRUE(ScanLogStore::FindLogByPrefix(prefixes[i], dir.path(), &name));
    EXPECT_EQ(name, logs[i]);
  }
  // Companions without their records file are no log.
  ASSERT_EQ(CreateDirectories(dir.File("torn")), kOk);
  test::WriteFile(dir.File("torn/Fast_0_2024111 5_Relation"), {});
  test::WriteFile(dir.File("torn/Fast_0_2024111 5_DirInfo"), {});
  test::WriteFile(dir.File("torn/Fast_0_2024111 5_State"), {});
  test::WriteFile(dir.File("torn/Fast_0_2024111 5_State.tmp"), {});
  std::string name;
  EXPECT_FALSE(ScanLogStore::FindLogByPrefix("Fast_", dir.File("torn"), &name));
}

}  // namespace
}  // namespace mendwell

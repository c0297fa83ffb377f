// The promises a recovery tool makes, tested as a user meets them: the
// medium read is never written, names from the medium never leave the
// destination nor reach the terminal raw, and a destination that fills up
// is reported file by file.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "device/sector_device.h"
#include "engine/file_classification.h"
#include "engine/scan_log_store.h"
#include "factory/engine_factory.h"
#include "fat/fat_directory.h"
#include "fat/fat_test_bytes.h"
#include "ntfs/record_builder.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "support/test_support.h"

namespace mendwell {
namespace {

namespace fs = std::filesystem;
using test::CliPath;
using test::FixturePath;
using test::RunCommand;

// The access mode of every descriptor of this process open on `path`.
std::vector<int> AccessModesOn(const std::string& path) {
  std::vector<int> modes;
  const fs::path wanted = fs::canonical(path);
  for (const auto& item : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const fs::path target = fs::read_symlink(item.path(), error);
    if (error || target != wanted) continue;
    const int fd = std::stoi(item.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) modes.push_back(flags & O_ACCMODE);
  }
  return modes;
}

TEST(SourceNeverWritten, EveryWayOfOpeningASourceIsReadOnly) {
  test::TempDir dir;
  for (const char* name : {"fat16_deleted.img", "ntfs/ntfs_mixed.img"}) {
    const std::string image = dir.File("source.img");
    test::WriteFile(image, test::ReadFile(FixturePath(name)));
    {
      SectorDevice device;
      ASSERT_EQ(OpenImageDevice(device, image), kOk);
      EXPECT_EQ(AccessModesOn(image), std::vector<int>{O_RDONLY}) << name;
    }
    for (int32_t professional : {0, 1}) {
      Status status = -1;
      auto engine = CreateImageEngine(image, 1, professional, &status);
      ASSERT_TRUE(engine) << name;
      ASSERT_EQ(status, kOk) << name;
      const std::vector<int> modes = AccessModesOn(image);
      EXPECT_FALSE(modes.empty()) << name;
      for (int mode : modes) EXPECT_EQ(mode, O_RDONLY) << name << " professional " << professional;
    }
  }
}

TEST(SourceNeverWritten, ScansRecoveriesAndCopiesLeaveTheSourceByteForByte) {
  test::TempDir dir;
  const struct {
    const char* fixture;
    std::vector<std::string> commands;  // "%" stands for the source, "@" for a fresh output
  } cases[] = {
      {"fat16_deleted.img",
       {"scan --mode deleted %", "recover --mode deleted % --to @", "scan --mode formatted %",
        "scan --mode formatted --whole %", "recover --mode formatted --whole % --to @"}},
      {"ntfs/ntfs_mixed.img",
       {"scan --mode deleted %", "recover --mode deleted % --to @", "scan --mode formatted --whole %",
        "recover --mode formatted --whole % --to @"}},
      {"formatted/fat32_reformatted.img", {"recover --mode formatted --whole % --to @"}},
  };
  int outputs = 0;
  for (const auto& c : cases) {
    const std::string source = dir.File("source.img");
    test::WriteFile(source, test::ReadFile(FixturePath(c.fixture)));
    const std::string before = test::Sha256OfFile(source);
    ASSERT_FALSE(before.empty());
    std::vector<std::string> commands = c.commands;
    // The image copy reads the source as disk 0.
    commands.push_back("image --disk 0 --out @");
    for (std::string command : commands) {
      for (size_t at; (at = command.find('%')) != std::string::npos;) command.replace(at, 1, source);
      for (size_t at; (at = command.find('@')) != std::string::npos;)
        command.replace(at, 1, dir.File("out" + std::to_string(++outputs)));
      std::string out;
      EXPECT_EQ(RunCommand("MENDWELL_DISKS=" + source + " " + CliPath() + " " + command + " >/dev/null 2>&1", &out), 0)
          << command;
      EXPECT_EQ(test::Sha256OfFile(source), before) << c.fixture << ": " << command;
    }
  }
}

TEST(SourceNeverWritten, PreviewExtractionsLeaveTheSourceByteForByte) {
  // Every file a deleted-files and a deep scan list, extracted for preview
  // to a file and to memory.
  test::TempDir dir;
  for (const char* name : {"fat16_deleted.img", "ntfs/ntfs_mixed.img"}) {
    const std::string source = dir.File("source.img");
    test::WriteFile(source, test::ReadFile(FixturePath(name)));
    const std::string before = test::Sha256OfFile(source);
    for (int32_t mode : {kModeDeletedFiles, kModeProfessionalWhole}) {
      auto engine = CreateImageEngine(source, 1, mode);
      ASSERT_TRUE(engine) << name;
      GetScanLogStore().NewScanFolder();
      ASSERT_EQ(engine->Scan(nullptr), kOk) << name;
      std::vector<FileRecord> found;
      engine->ListByType(DefaultTypeFilter() + "|.other", found);
      int extracted = 0;
      std::vector<uint8_t> buffer(64 << 10);
      for (const FileRecord& record : found) {
        std::string path;
        uint32_t size = 0;
        extracted += engine->Extract(&record, &path, nullptr, &size, nullptr, nullptr) == kOk;
        size = static_cast<uint32_t>(buffer.size());
        extracted += engine->Extract(&record, &path, buffer.data(), &size, nullptr, nullptr) == kOk;
      }
      EXPECT_GT(extracted, 10) << name << " mode " << mode;
      EXPECT_EQ(test::Sha256OfFile(source), before) << name << " mode " << mode;
    }
  }
}

// A FAT12 image whose root folder holds one deleted file per name, each
// with its long name; file i holds 100 + i bytes of value i in cluster 2 + i.
std::vector<uint8_t> FatImageWithNames(const std::vector<std::u16string>& names) {
  test::BootFields fields;
  fields.totalSectors16 = 2880;
  fields.sectorsPerFat16 = 9;
  fields.rootEntries = 224;
  fields.typeText = "FAT12   ";
  std::vector<uint8_t> image = test::BootSector(fields);
  image.resize(2880 * 512, 0);
  for (uint64_t fat : {1u, 10u}) {
    image[fat * 512] = 0xF0;
    image[fat * 512 + 1] = 0xFF;
    image[fat * 512 + 2] = 0xFF;
  }
  test::Bytes root;
  for (size_t i = 0; i < names.size(); ++i) {
    char shortName[12];
    std::snprintf(shortName, sizeof shortName, "\xE5ILE%04uBIN", static_cast<unsigned>(i % 10000));
    const uint8_t checksum = LongNameChecksum(ByteView(reinterpret_cast<const uint8_t*>(shortName), 11));
    const size_t pieces = (names[i].size() + 13) / 13;
    for (size_t p = pieces; p > 0; --p) test::Append(root, test::LongEntry(names[i], (p - 1) * 13, 0xE5, checksum));
    test::Append(root, test::Entry(std::string_view(shortName, 11), 0x20, static_cast<uint32_t>(2 + i),
                                   static_cast<uint32_t>(100 + i)));
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>((33 + i) * 512), 100 + i, static_cast<uint8_t>(i));
  }
  EXPECT_LE(root.size(), 14u * 512);
  std::copy(root.begin(), root.end(), image.begin() + 19 * 512);
  return image;
}

std::u16string Repeat(std::u16string_view unit, int count) {
  std::u16string out;
  for (int i = 0; i < count; ++i) out += unit;
  return out;
}

// Names a crafted medium may hold. Every file comes back, under a name of
// its own inside the destination, and nothing already there is touched.
TEST(HostileNames, FatLongNamesStayInsideTheDestinationUniqueAndOverwriteNothing) {
  const std::vector<std::u16string> names = {
      u"/",
      u"..",
      u".",
      u"../../escape.txt",
      u"/etc/passwd",
      std::u16string(u"nul\0inside.txt", 14),
      u"\x1b[2J\x1b]0;title\x07.txt",
      u"tab\tand\nnewline.txt",
      Repeat(u"\u65e5", 85),                 // 255 bytes of UTF-8
      Repeat(u"\u00e9", 124) + u"tail.txt",  // 256 bytes: cut to 255
      Repeat(u"\u00e9", 124) + u"tail.txt",
      u"\xD800lone surrogate.txt",  // not UTF-16, so no UTF-8 either
      u"CON",
      u"nul.txt",
      u"Report.txt",
      u"REPORT.TXT",
      u"report.txt",
      u"same.txt",
      u"same.txt",
  };
  test::TempDir dir;
  const std::string image = dir.File("names.img");
  test::WriteFile(image, FatImageWithNames(names));
  const std::string out = dir.File("out");
  // A file already in the destination where one of the names would go.
  ASSERT_EQ(CreateDirectories(out + "/others"), kOk);
  test::WriteFile(out + "/others/same.txt", {'k', 'e', 'e', 'p'});

  std::string listing;
  ASSERT_EQ(RunCommand(CliPath() + " scan --mode deleted --json " + image + " 2>/dev/null", &listing), 0);
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), static_cast<long>(names.size())) << listing;

  std::string log;
  EXPECT_EQ(RunCommand(CliPath() + " recover --mode deleted " + image + " --to " + out + " 2>&1", &log), 0) << log;
  EXPECT_NE(log.find(std::to_string(names.size()) + " recovered, 0 failed"), std::string::npos) << log;

  // Every file of the destination lies below it; the contents tell which
  // file each is (file i: 100 + i bytes of value i), so each comes back
  // exactly once.
  std::multiset<size_t> recovered;
  size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(out)) {
    if (item.is_symlink()) ADD_FAILURE() << "a link in the destination: " << item.path();
    // The recovery reports lie beside the category folders.
    if (!item.is_regular_file() || item.path().parent_path() == fs::path(out)) continue;
    ++files;
    const std::string path = fs::weakly_canonical(item.path()).string();
    EXPECT_EQ(path.rfind(fs::canonical(out).string() + "/", 0), 0u) << path;
    EXPECT_LE(item.path().filename().string().size(), 255u);
    const std::vector<uint8_t> bytes = test::ReadFile(item.path().string());
    if (item.path() == fs::path(out + "/others/same.txt")) {
      EXPECT_EQ(bytes, (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
      continue;
    }
    ASSERT_GE(bytes.size(), 100u) << item.path();
    const size_t i = bytes.size() - 100;
    EXPECT_EQ(bytes, std::vector<uint8_t>(100 + i, static_cast<uint8_t>(i))) << item.path();
    recovered.insert(i);
  }
  EXPECT_EQ(files, names.size() + 1);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(recovered.count(i), 1u) << "file " << i;
  // Nothing was written beside the destination.
  std::set<std::string> beside;
  for (const auto& item : fs::directory_iterator(dir.path())) beside.insert(item.path().filename().string());
  EXPECT_EQ(beside, (std::set<std::string>{"names.img", "out"}));
}

// The contents of every file below a folder (the recovery reports at its
// top left out), checking that every path lies inside it.
std::multiset<std::string> RecoveredContents(const std::string& folder) {
  std::multiset<std::string> out;
  const std::string root = fs::canonical(folder).string() + "/";
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    EXPECT_FALSE(item.is_symlink()) << item.path();
    if (!item.is_regular_file() || item.path().parent_path() == fs::path(folder)) continue;
    EXPECT_EQ(fs::weakly_canonical(item.path()).string().rfind(root, 0), 0u) << item.path();
    const std::vector<uint8_t> bytes = test::ReadFile(item.path().string());
    out.insert(std::string(bytes.begin(), bytes.end()));
  }
  return out;
}

// NTFS names rewritten in place in the records of deleted files and
// folders (same lengths, so nothing else moves): recovered with and without
// the original folders, the same files come back as from the untouched
// image, each once, all inside the destination.
TEST(HostileNames, NtfsNamesStayInsideTheDestinationAndEveryFileComesBack) {
  test::TempDir dir;
  std::vector<uint8_t> image = test::ReadFile(FixturePath("ntfs/ntfs_mixed.img"));
  const std::string plain = dir.File("plain.img"), hostile = dir.File("hostile.img");
  test::WriteFile(plain, image);
  const ByteView boot(image.data(), 512);
  const uint64_t mft = boot.le64(0x30) * boot.u8(13) * boot.le16(11);
  const std::map<uint32_t, std::u16string> names = {
      {65, u"../../etc"},                              // child.txt
      {71, u"\x1b]0;pwn\x07/..\\a.bbb"},             // deleted_small.txt
      {72, std::u16string(u"..\0\0\0\0\0\0\0\0\0", 11)},  // picture.jpg
      {73, u"/\xD800\xD800\xD800\xD800\xD800\xD800"},  // big.bin
      {75, std::u16string(u"..\0\0", 4)},               // the folder "gone"
      {78, u"./../"},                                  // the folder "inner"
      {77, u"a.txt"},                                  // b.bin, beside a.txt
      {79, u"A.TXT"},                                  // c.txt
  };
  for (const auto& [number, name] : names) {
    uint8_t* record = image.data() + mft + number * 1024;
    ASSERT_EQ(std::memcmp(record, "FILE", 4), 0) << number;
    // The name of the record's one $FILE_NAME (resident, value at 0x18).
    size_t at = ByteView(record, 1024).le16(0x14);
    while (ByteView(record, 1024).le32(at) != 0x30) at += ByteView(record, 1024).le32(at + 4);
    uint8_t* value = record + at + ByteView(record, 1024).le16(at + 0x14);
    ASSERT_EQ(value[0x40], name.size()) << number;
    for (size_t i = 0; i < name.size(); ++i) PutLe16(value + 0x42 + 2 * i, name[i]);
  }
  test::WriteFile(hostile, image);
  for (const char* keepTree : {"", " --keep-tree"}) {
    const std::string a = dir.File(std::string("a") + (*keepTree ? "tree" : "")),
                      b = dir.File(std::string("b") + (*keepTree ? "tree" : ""));
    std::string log;
    ASSERT_EQ(RunCommand(CliPath() + " recover --mode deleted " + plain + " --to " + a + keepTree + " 2>&1", &log), 0)
        << log;
    ASSERT_EQ(RunCommand(CliPath() + " recover --mode deleted " + hostile + " --to " + b + keepTree + " 2>&1", &log),
              0)
        << log;
    const std::multiset<std::string> expected = RecoveredContents(a);
    EXPECT_GE(expected.size(), 6u);
    EXPECT_TRUE(RecoveredContents(b) == expected) << keepTree;
  }
  std::set<std::string> beside;
  for (const auto& item : fs::directory_iterator(dir.path())) beside.insert(item.path().filename().string());
  EXPECT_EQ(beside, (std::set<std::string>{"plain.img", "hostile.img", "a", "b", "atree", "btree"}));
}

// The tree listing shows control and escape bytes of names escaped, as
// `ls -b` does, and the JSON output escapes them as JSON.
TEST(HostileNames, NamesReachTheTerminalEscaped) {
  test::TempDir dir;
  const std::string image = dir.File("names.img");
  test::WriteFile(image, FatImageWithNames({u"\x1b[2Jclear.txt", u"bell\x07\x9b" u"1m.txt", u"back\\slash.txt"}));
  std::string tree;
  ASSERT_EQ(RunCommand(CliPath() + " scan --mode deleted " + image + " 2>/dev/null", &tree), 0);
  for (char c : tree) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
  EXPECT_EQ(tree.find("\xC2\x9B"), std::string::npos) << tree;
  EXPECT_NE(tree.find("\\033[2Jclear.txt"), std::string::npos) << tree;
  EXPECT_NE(tree.find("bell\\a\\302\\2331m.txt"), std::string::npos) << tree;
  EXPECT_NE(tree.find("back\\\\slash.txt"), std::string::npos) << tree;
  std::string json;
  ASSERT_EQ(RunCommand(CliPath() + " scan --mode deleted --json " + image + " 2>/dev/null", &json), 0);
  EXPECT_EQ(json.find('\x1b'), std::string::npos) << json;
  EXPECT_NE(json.find("\\u001b[2Jclear.txt"), std::string::npos) << json;
}

// A destination whose writes fail part-way: the files that did not fit
// are reported one by one with the writer's reason, the exit status says
// so, and every file reported as recovered is whole. 40 files; in a small
// tmpfs 2 KiB to 4.5 KiB each (more than 48 KiB in all), under a file-size
// limit every other one 300 KiB. File i starts at cluster 2 + i and runs on
// over the next clusters: contiguous, as the engine reads a deleted file,
// so its bytes are known from the image.
void CheckFilesThatDoNotFit(bool tmpfs, const char* reason) {
  std::vector<std::u16string> names;
  for (int i = 0; i < 40; ++i) names.push_back(u"f" + Utf8ToUtf16(std::to_string(i)) + u".bin");
  std::vector<uint8_t> image = FatImageWithNames(names);
  for (size_t b = 33 * 512; b < image.size(); ++b) image[b] = static_cast<uint8_t>(b * 7 / 512 + b);
  auto sizeOf = [&](size_t i) {
    return static_cast<uint32_t>(tmpfs ? 2048 + 64 * i : (i % 2 ? 300 * 1024 + i : 2048 + i));
  };
  for (size_t i = 0; i < names.size(); ++i) PutLe32(&image[19 * 512 + (i * 2 + 1) * 32 + 28], sizeOf(i));
  test::TempDir dir;
  const std::string source = dir.File("many.img");
  test::WriteFile(source, image);
  std::string out = dir.File("out"), command = CliPath() + " recover --mode deleted " + source + " --to ";
  struct Unmount {
    std::string path;
    ~Unmount() {
      if (!path.empty()) ::umount2(path.c_str(), MNT_DETACH);
    }
  } unmount;
  if (tmpfs) {
    const std::string mountPoint = dir.File("small");
    ASSERT_EQ(CreateDirectories(mountPoint), kOk);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=48k") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
    unmount.path = mountPoint;
    out = mountPoint + "/out";
    command += out;
  } else {
    // bash counts the limit in KiB (outside its POSIX mode); a write past
    // it fails with EFBIG once SIGXFSZ is ignored.
    command = "env -u POSIXLY_CORRECT bash -c \"ulimit -f 256; trap '' XFSZ; exec " + command + out + "\"";
  }
  std::string log;
  EXPECT_EQ(RunCommand(command + " 2>&1", &log), 1) << log;
  size_t recovered = 0, failed = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(out + "/");
    if (at == std::string::npos) continue;
    if (line.rfind("FAILED", 0) == 0) {
      ++failed;
      EXPECT_NE(line.find(reason), std::string::npos) << line;
    } else if (line.rfind("recovered", 0) == 0) {
      ++recovered;
      const std::string path = line.substr(at);
      const std::string name = fs::path(path).filename().string();
      ASSERT_EQ(name.front(), 'f') << line;
      const size_t i = std::stoul(name.substr(1));
      const auto first = image.begin() + static_cast<std::ptrdiff_t>((33 + i) * 512);
      EXPECT_TRUE(test::ReadFile(path) == std::vector<uint8_t>(first, first + sizeOf(i))) << path;
    }
  }
  EXPECT_GT(failed, 0u) << log;
  EXPECT_GT(recovered, 0u) << log;
  EXPECT_EQ(recovered + failed, names.size()) << log;
  if (!tmpfs) {
    EXPECT_EQ(failed, names.size() / 2) << log;
  }
}

// A small tmpfs that fills up (skipped where the test may not mount one).
TEST(FullDestination, ATmpfsThatFillsUpFailsTheFilesThatDoNotFitOneByOne) {
  CheckFilesThatDoNotFit(true, "There is not enough space on the disk.");
}

// A file-size limit (RLIMIT_FSIZE, which any process may set) of 256 KiB:
// the writer fails every larger file while the scan logs and the report
// still fit.
TEST(FullDestination, AWriterThatFailsPastALimitFailsThoseFilesOneByOne) {
  CheckFilesThatDoNotFit(false, "The file size exceeds the limit allowed and cannot be saved.");
}

std::multiset<std::string> LinesOf(const std::string& text) {
  std::multiset<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

// Ctrl-C in the middle of a deep scan, then the same scan with --resume:
// the listing is exactly that of a scan never interrupted.
TEST(CrashAndResume, CtrlCThenResumeListsExactlyTheSame) {
  test::TempDir dir;
  const std::vector<uint8_t> bytes = test::ReadFile(FixturePath("formatted/fat32_reformatted.img"));
  const std::string whole = dir.File("whole.img"), broken = dir.File("broken.img");
  test::WriteFile(whole, bytes);
  test::WriteFile(broken, bytes);
  const std::string scan = CliPath() + " scan --mode formatted --whole --json ";
  std::string expected;
  ASSERT_EQ(RunCommand(scan + whole + " 2>/dev/null", &expected), 0);
  ASSERT_GT(LinesOf(expected).size(), 20u);
  // SIGINT once the scan reports progress (or at its end, when it is done
  // before the signal could be sent).
  std::string status;
  RunCommand("bash -c '" + scan + broken + " >" + dir.File("first.json") + " 2>" + dir.File("first.err") +
                 " & pid=$!; while kill -0 $pid 2>/dev/null && ! grep -qs %  " + dir.File("first.err") +
                 "; do sleep 0.02; done; kill -INT $pid 2>/dev/null; wait $pid; echo $?'",
             &status);
  std::string resumed;
  ASSERT_EQ(RunCommand(scan + "--resume " + broken + " 2>/dev/null", &resumed), 0);
  EXPECT_EQ(LinesOf(resumed), LinesOf(expected)) << "first run ended with " << status;
}

// Counts the lines a scan lists, and the peak resident memory of the scan
// (KiB): the shell's rusage from wait4 covers the processes it waited for,
// so each scan is measured on its own.
void CountListedLines(const std::string& image, const std::string& countFile, unsigned long* lines, long* peakKiB) {
  const std::string command =
      CliPath() + " scan --mode deleted --json " + image + " 2>/dev/null | wc -l >" + countFile;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::vector<uint8_t> text = test::ReadFile(countFile);
  *lines = std::stoul(std::string(text.begin(), text.end()));
  *peakKiB = usage.ru_maxrss;
}

// The scan lists `expected` files, and its peak memory (printed for the
// record) stays within a generous bound. The listing holds every found file
// (some 740 bytes each in a normal build); AddressSanitizer's shadow memory
// and red zones add more.
void ExpectListedInBoundedMemory(const std::string& image, const std::string& countFile, unsigned long expected,
                                 const char* what) {
  unsigned long lines = 0;
  long peak = 0;
  ASSERT_NO_FATAL_FAILURE(CountListedLines(image, countFile, &lines, &peak));
  EXPECT_EQ(lines, expected);
  std::printf("peak memory of the scan listing %lu %s: %ld MiB\n", expected, what, peak / 1024);
#if defined(__SANITIZE_ADDRESS__)
  constexpr long kBoundKiB = 3L << 20;
#else
  constexpr long kBoundKiB = 1L << 20;
#endif
  EXPECT_LT(peak, kBoundKiB) << "KiB";
}

// A sparse FAT32 image whose root folder holds 1,000,000 deleted files:
// the deleted-files scan lists every one of them, and its peak memory
// stays within a generous bound (the records live in the scan log, not in
// memory). The peak is printed for the record.
TEST(Size, AFat32FolderOfAMillionEntriesScansInBoundedMemory) {
  constexpr uint32_t kEntries = 1000000, kClusterBytes = 4096, kClusters = 70000;
  constexpr uint32_t kFatSectors = (kClusters + 2) * 4 / 512 + 1, kReserved = 32;
  test::TempDir dir;
  const std::string image = dir.File("million.img");
  test::BootFields fields;
  fields.sectorsPerCluster = kClusterBytes / 512;
  fields.reservedSectors = kReserved;
  fields.rootEntries = 0;
  fields.totalSectors32 = kReserved + 2 * kFatSectors + kClusters * (kClusterBytes / 512);
  fields.sectorsPerFat32 = kFatSectors;
  fields.rootCluster = 2;
  fields.typeText = "FAT32   ";
  test::Resize(image, uint64_t{fields.totalSectors32} * 512);
  test::WriteAt(image, 0, test::BootSector(fields));
  // The root folder: one chain of clusters from cluster 2.
  const uint32_t folderClusters = (kEntries * 32 + kClusterBytes - 1) / kClusterBytes + 1;
  test::Bytes fat((folderClusters + 2) * 4, 0);
  PutLe32(&fat[0], 0x0FFFFFF8);
  PutLe32(&fat[4], 0x0FFFFFFF);
  for (uint32_t c = 2; c < folderClusters + 2; ++c) PutLe32(&fat[c * 4], c + 1 < folderClusters + 2 ? c + 1 : 0x0FFFFFFF);
  test::WriteAt(image, uint64_t{kReserved} * 512, fat);
  test::Bytes folder;
  folder.reserve(size_t{kEntries} * 32);
  for (uint32_t i = 0; i < kEntries; ++i) {
    char name[12];
    std::snprintf(name, sizeof name, "\xE5%07uTXT", i % 10000000u);
    test::Append(folder, test::Entry(std::string_view(name, 11), 0x20, 0, 0));
  }
  test::WriteAt(image, (uint64_t{kReserved} + 2 * kFatSectors) * 512, folder);

  ExpectListedInBoundedMemory(image, dir.File("count"), kEntries, "FAT32 folder entries");
}

// An NTFS image whose MFT holds 2,000,000 file records (2 GB, all written),
// every tenth of them deleted: the deleted-files scan walks them all, lists every
// deleted one, and its peak memory stays within a generous bound. The peak
// is printed for the record.
TEST(Size, AnMftOfTwoMillionRecordsScansInBoundedMemory) {
  constexpr uint32_t kRecords = 2000000, kClusterBytes = 4096, kMftCluster = 4;
  constexpr uint32_t kMftClusters = kRecords / (kClusterBytes / 1024), kClusters = kMftCluster + kMftClusters + 4;
  test::TempDir dir;
  const std::string image = dir.File("mft.img");
  test::Resize(image, uint64_t{kClusters} * kClusterBytes);
  test::Bytes boot(512, 0);
  std::copy_n("NTFS    ", 8, boot.begin() + 3);
  PutLe16(&boot[0x0B], 512);
  boot[0x0D] = kClusterBytes / 512;
  PutLe64(&boot[0x28], uint64_t{kClusters} * (kClusterBytes / 512) - 1);
  PutLe64(&boot[0x30], kMftCluster);
  boot[0x40] = 0xF6;  // 1 KiB records
  boot[510] = 0x55;
  boot[511] = 0xAA;
  test::WriteAt(image, 0, boot);
  // One run of the MFT's clusters; records 0 and 5 (the root), then files.
  const std::vector<uint8_t> pairs = {0x13, kMftClusters & 0xFF, (kMftClusters >> 8) & 0xFF, kMftClusters >> 16,
                                      kMftCluster};
  std::vector<uint8_t> chunk(4096 * 1024, 0);
  const std::vector<uint8_t> mft =
      test::RecordBuilder(0, 1).FileName(5, u"$MFT").NonResident(0x80, pairs, uint64_t{kRecords} * 1024).Build();
  const std::vector<uint8_t> root = test::RecordBuilder(5, 3).FileName(5, u".").Build();
  // Every file record is this one with its number, name digits and flags
  // changed, none of which lies at a sector's end under the fixups.
  const std::vector<uint8_t> file = test::RecordBuilder(0, 1).FileName(5, u"f0000000.txt").Resident(0x80, {'x'}).Build();
  const auto nameAt = std::search(file.begin(), file.end(), reinterpret_cast<const uint8_t*>(u"f0000000"),
                                  reinterpret_cast<const uint8_t*>(u"f0000000") + 16);
  ASSERT_NE(nameAt, file.end());
  const size_t digitsAt = static_cast<size_t>(nameAt - file.begin()) + 2;
  uint32_t deleted = 0;
  for (uint32_t first = 0; first < kRecords; first += 4096) {
    for (uint32_t n = first; n < first + 4096 && n < kRecords; ++n) {
      uint8_t* r = &chunk[size_t{n - first} * 1024];
      if (n == 0 || n == 5) {
        std::copy(n == 0 ? mft.begin() : root.begin(), n == 0 ? mft.end() : root.end(), r);
        continue;
      }
      if (n < 16) continue;
      std::copy(file.begin(), file.end(), r);
      PutLe32(r + 0x2C, n);
      PutLe16(r + 0x16, n % 10 == 0 ? 0 : 1);
      deleted += n % 10 == 0;
      for (uint32_t d = 0, v = n; d < 7; ++d, v /= 10) r[digitsAt + 2 * (6 - d)] = static_cast<uint8_t>('0' + v % 10);
    }
    if (kRecords - first < 4096) chunk.resize(size_t{kRecords - first} * 1024);
    test::WriteAt(image, uint64_t{kMftCluster} * kClusterBytes + uint64_t{first} * 1024, chunk);
  }

  ExpectListedInBoundedMemory(image, dir.File("count"), deleted, "MFT records' deleted files");
}

}  // namespace
}  // namespace mendwell

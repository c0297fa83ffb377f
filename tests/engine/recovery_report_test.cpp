// What a recovery tells about the files it wrote: byte runs, hashes taken
// while writing, the report texts, and the paths that keep original folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <sys/stat.h>

#include "engine/file_classification.h"
#include "engine/record_details.h"
#include "engine/recovered_file.h"
#include "engine/recovery_driver.h"
#include "engine/recovery_paths.h"
#include "engine/recovery_report.h"
#include "engine/scan_log_store.h"
#include "engine/store_engine.h"
#include "factory/engine_factory.h"
#include "platform/paths.h"
#include "platform/time.h"
#include "support/test_support.h"

namespace mendwell {
namespace {

using test::FixturePath;
using test::TempDir;

std::unique_ptr<IFileRecoveryParse> ScannedEngine(const std::string& image) {
  Status st = kOk;
  std::unique_ptr<IFileRecoveryParse> engine = CreateImageEngine(FixturePath(image), 1, 0, &st);
  EXPECT_TRUE(engine) << image;
  if (!engine) return nullptr;
  EXPECT_EQ(st, kOk) << image;
  // A scan log of its own: two scans of one start sector in one second
  // would otherwise share a log name.
  GetScanLogStore().NewScanFolder();
  EXPECT_EQ(engine->Scan(nullptr), kOk) << image;
  return engine;
}

std::vector<FileRecord> AllFiles(IFileRecoveryParse& engine) {
  std::vector<FileRecord> files;
  engine.ListByType(DefaultTypeFilter() + "|.other", files);
  return files;
}

// The runs an engine names for a file hold exactly the bytes its copy
// delivers: read back from the image at the runs (holes as zeros), they
// give the same content. Bytes kept inside an NTFS record differ only where
// the record's fixups replaced the last two bytes of each 512-byte block.
TEST(ByteRuns, ReadBackTheBytesTheCopyDelivers) {
  for (const char* image : {"fat12_deleted.img", "fat16_deleted.img", "fat32_deleted.img", "ntfs/ntfs_mixed.img",
                            "ntfs/ntfs_4k.img"}) {
    std::unique_ptr<IFileRecoveryParse> engine = ScannedEngine(image);
    ASSERT_TRUE(engine);
    IRecordDetails* details = RecordDetailsOf(engine.get());
    ASSERT_NE(details, nullptr);
    const std::vector<uint8_t> medium = test::ReadFile(FixturePath(image));
    const std::vector<FileRecord> files = AllFiles(*engine);
    ASSERT_FALSE(files.empty()) << image;
    int resident = 0;
    for (const FileRecord& r : files) {
      const std::string what = std::string(image) + " " + std::string(r.Name());
      std::vector<uint8_t> copied(r.size);
      uint32_t size = static_cast<uint32_t>(r.size);
      Status copiedStatus = engine->Extract(&r, nullptr, copied.data(), &size, nullptr, nullptr);
      std::vector<ByteRun> runs;
      Status runsStatus = details->ByteRuns(r, &runs);
      if (copiedStatus != kOk) continue;  // a file whose clusters are gone has no runs to compare
      ASSERT_EQ(runsStatus, kOk) << what;
      std::vector<uint8_t> fromRuns;
      uint64_t expectedOffset = 0;
      for (const ByteRun& run : runs) {
        EXPECT_EQ(run.fileOffset, expectedOffset) << what;
        expectedOffset += run.length;
        if (run.kind == ByteRunKind::kSparse) {
          fromRuns.insert(fromRuns.end(), run.length, 0);
          continue;
        }
        ASSERT_LE(run.imageOffset + run.length, medium.size()) << what;
        fromRuns.insert(fromRuns.end(), medium.begin() + run.imageOffset,
                        medium.begin() + run.imageOffset + run.length);
        if (run.kind == ByteRunKind::kResident) {
          ++resident;
          for (uint64_t i = 0; i < run.length; ++i) {
            const uint64_t at = run.imageOffset + i;
            if (at % 512 >= 510) fromRuns[run.fileOffset + i] = copied[run.fileOffset + i];
          }
        }
      }
      EXPECT_EQ(expectedOffset, r.size) << what;
      EXPECT_TRUE(fromRuns == copied) << what;
      // The first sector the runs give is the one the engine names for
      // hiding carved copies.
      uint64_t first = 0, named = 0;
      auto* store = dynamic_cast<StoreEngine*>(engine.get());
      if (store && store->FirstDataSector(r, kReportSectorBytes, &named)) {
        ASSERT_TRUE(FirstRunSector(runs, &first)) << what;
        EXPECT_EQ(first, named) << what;
      }
    }
    if (std::string(image) == "ntfs/ntfs_mixed.img") {
      EXPECT_GT(resident, 0);
    }
  }
}

TEST(ByteRuns, AdjacentPiecesJoinAndTheFirstSectorSkipsHoles) {
  std::vector<ByteRun> runs;
  AppendByteRun(&runs, {0, 4096, 512});
  AppendByteRun(&runs, {512, 4608, 512});  // continues on the medium: joined
  AppendByteRun(&runs, {1024, 0, 2048, ByteRunKind::kSparse});
  AppendByteRun(&runs, {3072, 0, 1024, ByteRunKind::kSparse});  // holes join too
  AppendByteRun(&runs, {4096, 8192, 0});                           // empty: dropped
  AppendByteRun(&runs, {4096, 8192, 100});
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], (ByteRun{0, 4096, 1024}));
  EXPECT_EQ(runs[1], (ByteRun{1024, 0, 3072, ByteRunKind::kSparse}));
  uint64_t sector = 0;
  ASSERT_TRUE(FirstRunSector(runs, &sector));
  EXPECT_EQ(sector, 8u);
  std::vector<ByteRun> holes{{0, 0, 4096, ByteRunKind::kSparse}};
  EXPECT_FALSE(FirstRunSector(holes, &sector));
}

// Hashing on its own thread gives every file the digest hashing at once
// gives, whatever the sizes and pieces a file sink writes; a dropped file
// gives none, and a copy that stopped without finishing does not spill into
// the next file.
TEST(Sha256Pipeline, DigestsMatchHashingAtOnce) {
  std::vector<uint8_t> bytes(7 * 1048576 + 123);
  uint32_t x = 12345;
  for (uint8_t& b : bytes) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  const size_t sizes[] = {0, 1, 4095, 1048576, 1048577, 3 * 1048576 + 7, bytes.size()};
  Sha256Pipeline pipeline;
  FileHandle devNull;
  ASSERT_EQ(devNull.CreateTruncate("/dev/null"), kOk);
  FileCopySink sink(devNull);
  std::vector<std::pair<uint64_t, std::string>> tickets;
  for (int round = 0; round < 2; ++round) {
    for (size_t size : sizes) {
      // Pieces of a copy: 64 KiB with an odd tail, or one piece.
      FileHasher hashing(&pipeline);
      sink.ObserveWrites(&hashing);
      const size_t piece = round == 0 ? 65536 + 17 : std::max<size_t>(size, 1);
      for (size_t at = 0; at < size; at += piece)
        ASSERT_EQ(sink.Write(bytes.data() + at, std::min(piece, size - at)), kOk);
      Sha256Hasher direct;
      direct.Update(bytes.data(), size);
      const FileDigest digest = hashing.Finish(true);
      EXPECT_FALSE(digest.value.has_value());
      tickets.push_back({digest.ticket, HexDigest(direct.Finish())});
    }
    {
      FileHasher dropped(&pipeline);
      sink.ObserveWrites(&dropped);
      ASSERT_EQ(sink.Write(bytes.data(), 2 * 1048576), kOk);
      const FileDigest none = dropped.Finish(false);
      EXPECT_EQ(none.ticket, 0u);
    }
    {
      FileHasher stopped(&pipeline);  // ends without Finish
      sink.ObserveWrites(&stopped);
      ASSERT_EQ(sink.Write(bytes.data(), 300000), kOk);
    }
    sink.ObserveWrites(nullptr);
  }
  for (const auto& [ticket, hex] : tickets) {
    const std::optional<Sha256Digest> digest = pipeline.Take(ticket);
    ASSERT_TRUE(digest.has_value()) << ticket;
    EXPECT_EQ(HexDigest(*digest), hex) << ticket;
    EXPECT_FALSE(pipeline.Take(ticket).has_value());  // handed out once
  }
  EXPECT_FALSE(pipeline.Take(0).has_value());
  EXPECT_FALSE(pipeline.Take(1u << 30).has_value());
  // Without a pipeline the digest comes at once.
  FileHasher direct;
  direct.Written(reinterpret_cast<const uint8_t*>("abc"), 3);
  const FileDigest now = direct.Finish(true);
  ASSERT_TRUE(now.value.has_value());
  EXPECT_EQ(HexDigest(*now.value), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A file's holes grow the written file without taking room where the
// destination keeps holes (a trailing one too), read back as zeros, count
// as written and are hashed as the zeros they stand for.
TEST(FileCopySink, HolesReadAsZerosAreHashedAndLeftUnwritten) {
  TempDir dir;
  const std::string path = dir.File("sparse.bin");
  const uint64_t holes[] = {64u << 20, (5u << 20) + 1};
  FileHandle out;
  ASSERT_EQ(out.CreateTruncate(path), kOk);
  FileCopySink sink(out);
  FileHasher hashing;
  sink.ObserveWrites(&hashing);
  Sha256Hasher direct;
  const std::vector<uint8_t> zeros(1u << 20, 0);
  for (const char* piece : {"head", "tail"}) {
    const uint64_t hole = holes[piece[0] == 't'];
    ASSERT_EQ(sink.Write(reinterpret_cast<const uint8_t*>(piece), 4), kOk);
    ASSERT_EQ(sink.WriteZeros(hole), kOk);
    direct.Update(reinterpret_cast<const uint8_t*>(piece), 4);
    for (uint64_t at = 0; at < hole; at += zeros.size())
      direct.Update(zeros.data(), static_cast<size_t>(std::min<uint64_t>(zeros.size(), hole - at)));
  }
  const uint64_t size = 8 + holes[0] + holes[1];
  EXPECT_EQ(sink.written(), size);
  EXPECT_EQ(HexDigest(*hashing.Finish(true).value), HexDigest(direct.Finish()));
  out.Close();
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(static_cast<uint64_t>(info.st_size), size);
  const std::vector<uint8_t> back = test::ReadFile(path);
  EXPECT_EQ(std::string(back.begin(), back.begin() + 4), "head");
  EXPECT_EQ(std::string(back.begin() + 4 + holes[0], back.begin() + 8 + holes[0]), "tail");
  EXPECT_EQ(std::count(back.begin(), back.end(), 0), static_cast<std::ptrdiff_t>(size - 8));
  // Every usual Linux file system keeps holes; the two written pieces take
  // a block or two each.
  EXPECT_LT(static_cast<uint64_t>(info.st_blocks) * 512, 1u << 20);

  // Not at the file's end, or on a device that cannot grow: zeros written.
  ASSERT_EQ(out.CreateTruncate(path), kOk);
  FileCopySink middle(out);
  ASSERT_EQ(middle.Write(reinterpret_cast<const uint8_t*>("0123456789"), 10), kOk);
  ASSERT_EQ(out.Seek(2), kOk);
  ASSERT_EQ(middle.WriteZeros(3), kOk);
  out.Close();
  EXPECT_EQ(test::ReadFile(path), (std::vector<uint8_t>{'0', '1', 0, 0, 0, '5', '6', '7', '8', '9'}));
  FileHandle devNull;
  ASSERT_EQ(devNull.CreateTruncate("/dev/null"), kOk);
  FileCopySink discard(devNull);
  EXPECT_EQ(discard.WriteZeros(1u << 20), kOk);
  EXPECT_EQ(discard.written(), 1u << 20);
}

// The hashing thread sleeps until enough is queued: a digest wanted while
// only a small tail waits still comes (it would hang otherwise), also for
// files that end exactly where the ring wraps (2 MiB) and empty files.
TEST(Sha256Pipeline, SmallTailsAndFileEndsOnTheRingsWrapAreHashed) {
  const std::vector<uint8_t> bytes(2 * 1048576, 0x5A);
  const size_t sizes[][3] = {{0, 1, 0}, {2 * 1048576, 0, 1}};
  for (const auto& files : sizes) {
    Sha256Pipeline pipeline;
    std::vector<std::pair<uint64_t, std::string>> tickets;
    for (size_t size : files) {
      FileHasher hashing(&pipeline);
      if (size) hashing.Written(bytes.data(), size);
      Sha256Hasher direct;
      direct.Update(bytes.data(), size);
      tickets.push_back({hashing.Finish(true).ticket, HexDigest(direct.Finish())});
    }
    for (const auto& [ticket, hex] : tickets) {
      const std::optional<Sha256Digest> digest = pipeline.Take(ticket);
      ASSERT_TRUE(digest.has_value()) << ticket;
      EXPECT_EQ(HexDigest(*digest), hex) << ticket;
    }
  }
}

RecoveredFile Recovered(const std::string& destination, const std::string& relative, const std::string& folder,
                        const std::string& name, Status status) {
  RecoveredFile f;
  f.record.SetName(name);
  f.record.size = 3;
  f.record.intact = 1;
  f.record.sourceEngine = kSourceFastNtfs;
  f.record.modified = UnixToFileTime(1600000000, 123456700);
  f.destinationPath = destination + "/" + relative;
  f.originalFolder = folder;
  f.status = status;
  f.runs = {{0, 1024, 3}};
  if (status == kOk) {
    Sha256Hasher h;
    h.Update(reinterpret_cast<const uint8_t*>("abc"), 3);
    f.sha256 = h.Finish();
    f.times.modified = f.record.modified;
  }
  return f;
}

// Names from the medium are hostile: separators, quotes, line breaks,
// formulas, control bytes and broken UTF-8 must not break either report.
TEST(RecoveryReport, HostileNamesStayInTheirFieldInBothReports) {
  TempDir dir;
  const std::string dest = dir.path();
  std::vector<RecoveredFile> files = {
      Recovered(dest, "photo/a,b.jpg", "x/", "a,b.jpg", kOk),
      Recovered(dest, "others/say \"hi\"", "", "say \"hi\"", kOk),
      Recovered(dest, "others/two\nlines", "", "two\nlines", kErrReadFault),
      Recovered(dest, "others/=1+2", "-dash/", "=1+2", kOk),
      Recovered(dest, "others/bad\xff\x01<&>.txt", "", "bad\xff\x01<&>.txt", kOk),
  };
  const auto csv = test::ParseCsv(CsvReport(dest, files));
  ASSERT_EQ(csv.size(), 6u);
  EXPECT_EQ(csv[0], (std::vector<std::string>{"destination", "original_path", "size", "engine", "first_sector",
                                               "byte_runs", "intact", "result", "sha256"}));
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::vector<std::vector<std::string>> expected = {
      {"photo/a,b.jpg", "x/a,b.jpg", "3", "fast-ntfs", "2", "2-2", "1", "recovered", abc},
      {"others/say \"hi\"", "say \"hi\"", "3", "fast-ntfs", "2", "2-2", "1", "recovered", abc},
      {"others/two\nlines", "two\nlines", "3", "fast-ntfs", "2", "2-2", "1",
       "failed: The system cannot read from the specified device.", ""},
      // A spreadsheet would run these as formulas.
      {"others/=1+2", "'-dash/=1+2", "3", "fast-ntfs", "2", "2-2", "1", "recovered", abc},
      {"others/bad\xff\x01<&>.txt", "bad\xff\x01<&>.txt", "3", "fast-ntfs", "2", "2-2", "1", "recovered", abc},
  };
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(csv[i + 1], expected[i]) << i;

  const std::string xml = DfxmlReport(dest, files, ReportHeader{});
  EXPECT_NE(xml.find("<filename>photo/a,b.jpg</filename>"), std::string::npos);
  EXPECT_NE(xml.find("<filename>others/say &quot;hi&quot;</filename>"), std::string::npos);
  EXPECT_EQ(xml.find("two"), std::string::npos);  // failed files are in the CSV only
  EXPECT_NE(xml.find("<filename>others/bad\xEF\xBF\xBD\xEF\xBF\xBD&lt;&amp;&gt;.txt</filename>"), std::string::npos);
  EXPECT_NE(xml.find("<mtime>2020-09-13T12:26:40.1234567Z</mtime>"), std::string::npos);
  EXPECT_NE(xml.find("<byte_run file_offset=\"0\" img_offset=\"1024\" len=\"3\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<hashdigest type=\"sha256\">" + abc + "</hashdigest>"), std::string::npos);
  test::WriteFile(dir.File("report.xml"), std::vector<uint8_t>(xml.begin(), xml.end()));
  const std::string check =
      "xmllint --noout --schema " + std::string(MENDWELL_SOURCE_DIR) + "/tests/report/dfxml.xsd ";
  EXPECT_EQ(test::RunCommand(check + dir.File("report.xml") + " 2>&1"), 0) << xml;

  // The schema does check: a fileobject without its name type is refused.
  std::string broken = xml;
  broken.erase(broken.find("<name_type>r</name_type>"), std::string("<name_type>r</name_type>").size());
  test::WriteFile(dir.File("broken.xml"), std::vector<uint8_t>(broken.begin(), broken.end()));
  EXPECT_NE(test::RunCommand(check + dir.File("broken.xml") + " >/dev/null 2>&1"), 0);
}

TEST(RecoveryReport, TimesAreIsoUtcWithTheirFraction) {
  const struct {
    uint64_t time;
    const char* text;
  } cases[] = {
      {0, ""},
      {UnixToFileTime(0), "1970-01-01T00:00:00Z"},
      {UnixToFileTime(1625412642), "2021-07-04T15:30:42Z"},
      {UnixToFileTime(1625412642, 500000000), "2021-07-04T15:30:42.5Z"},
      {UnixToFileTime(1625412642) + 1, "2021-07-04T15:30:42.0000001Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(IsoUtcText(c.time), c.text) << c.time;
}

TEST(RecoveryReport, EveryEngineHasItsName) {
  const struct {
    uint32_t engine;
    const char* name;
  } cases[] = {
      {kSourceFastNtfs, "fast-ntfs"}, {kSourceFastFat, "fast-fat"},     {kSourceProNtfs, "pro-ntfs"},
      {kSourceProFat, "pro-fat"},     {kSourceCarving, "carving"},      {kSourceFastExfat, "fast-exfat"},
      {99, "unknown"},
  };
  for (const auto& c : cases) EXPECT_STREQ(SourceEngineName(c.engine), c.name) << c.engine;
}

TEST(RecoveryReport, AnEarlierReportStays) {
  TempDir dir;
  std::string csv, xml;
  ASSERT_EQ(WriteRecoveryReport(dir.path(), {}, ReportHeader{}, &csv, &xml), kOk);
  EXPECT_EQ(csv, dir.File("report.csv"));
  test::WriteFile(dir.File("report(1).xml"), {'x'});  // half of the next pair is taken
  ASSERT_EQ(WriteRecoveryReport(dir.path(), {}, ReportHeader{}, &csv, &xml), kOk);
  EXPECT_EQ(csv, dir.File("report(2).csv"));
  EXPECT_EQ(xml, dir.File("report(2).xml"));
  EXPECT_EQ(WriteRecoveryReport(dir.File("missing"), {}, ReportHeader{}, &csv, &xml), kErrFileNotFound);
}

TEST(RecoveryPaths, OriginalFoldersAreKeptButMadeSafe) {
  TempDir dir;
  const std::string d = dir.path();
  FileRecord photo;
  photo.SetName("IMG_1.JPG");
  FileRecord carved = photo;
  carved.sourceEngine = kSourceCarving;
  carved.SetName("4096.jpg");
  const struct {
    FileRecord record;
    std::string folder;
    std::string expected;
  } cases[] = {
      {photo, "", d + "/IMG_1.JPG"},
      {photo, "DCIM/trip/", d + "/DCIM/trip/IMG_1.JPG"},
      {photo, "LostFolder64/", d + "/LostFolder64/IMG_1.JPG"},
      {photo, "../../etc/", d + "/_/_/etc/IMG_1.JPG"},
      {photo, "a//b/", d + "/a/_/b/IMG_1.JPG"},
      {photo, "ta\tb/", d + "/ta_b/IMG_1.JPG"},
      {carved, "", d + "/carved/photo/4096.jpg"},
      {carved, "ignored/", d + "/carved/photo/4096.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(TreeDestination(d, c.record, c.folder), c.expected) << c.folder;
  test::WriteFile(d + "/IMG_1.JPG", {});
  EXPECT_EQ(TreeDestination(d, photo, ""), d + "/IMG_1(1).JPG");
}

// A real engine through the driver: every file handled has its report entry
// with the hash of the bytes that reached the disk, the outcome the copy
// report gave, and a cancelled job still leaves its report.
TEST(RecoveryDriver, ReportEntriesFollowTheFilesAndACancelKeepsThem) {
  TempDir dir;
  std::unique_ptr<IFileRecoveryParse> engine = ScannedEngine("fat16_deleted.img");
  ASSERT_TRUE(engine);
  std::vector<RecoveryItem> items;
  for (const FileRecord& r : AllFiles(*engine)) items.push_back({r, engine.get()});
  ASSERT_EQ(items.size(), 10u);
  const std::string out = dir.File("out");
  ASSERT_EQ(CreateDirectories(out), kOk);
  test::WriteFile(out + "/document", {'x'});  // text files cannot get their folder

  RecoveryObserver quiet;
  RecoveryDriver driver(out, items, quiet);
  driver.Run();
  ASSERT_EQ(driver.reportStatus(), kOk);
  EXPECT_EQ(driver.reportCsvPath(), out + "/report.csv");
  EXPECT_TRUE(PathExists(out + "/report.xml"));
  const std::vector<RecoveredFile>& files = driver.reportFiles();
  ASSERT_EQ(files.size(), 10u);
  int failed = 0;
  for (const RecoveredFile& f : files) {
    const bool rowFailed = std::any_of(driver.rows().begin(), driver.rows().end(), [&](const RecoveryResultRow& row) {
      return row.path == f.destinationPath && row.error != 0;
    });
    EXPECT_EQ(rowFailed, f.status != kOk) << f.destinationPath;
    if (f.status != kOk) {
      ++failed;
      EXPECT_FALSE(f.sha256.has_value());
      EXPECT_FALSE(PathExists(f.destinationPath));
      continue;
    }
    ASSERT_TRUE(f.sha256.has_value()) << f.destinationPath;
    EXPECT_EQ(HexDigest(*f.sha256), test::Sha256OfFile(f.destinationPath));
    EXPECT_FALSE(f.runs.empty());
  }
  EXPECT_EQ(failed, driver.counters().failed);
  EXPECT_GT(failed, 0);

  struct CancelAfterThird : RecoveryObserver {
    RecoveryDriver* driver = nullptr;
    void OnFileDone(const RecoveryResultRow&, const RecoveryCounters& c) override {
      if (c.processed == 3) driver->control().RequestCancel();
    }
  } cancel;
  const std::string second = dir.File("second");
  RecoveryDriver stopped(second, items, cancel);
  cancel.driver = &stopped;
  stopped.Run();
  EXPECT_FALSE(stopped.finishShown());
  EXPECT_EQ(stopped.reportFiles().size(), 3u);
  const std::vector<uint8_t> csv = test::ReadFile(second + "/report.csv");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4);

  // Without a report and times nothing is recorded or hashed.
  RecoveryDriver plain(dir.File("plain"), items, quiet);
  RecoveryOptions none;
  none.keepTimes = false;
  none.writeReport = false;
  plain.SetOptions(none);
  plain.Run();
  EXPECT_FALSE(PathExists(dir.File("plain/report.csv")));
  for (const RecoveredFile& f : plain.reportFiles()) EXPECT_FALSE(f.sha256.has_value());
}

}  // namespace
}  // namespace mendwell

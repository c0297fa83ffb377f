// The scan, search and recovery drivers with a small fake engine.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>

#include "engine/image_copy_driver.h"
#include "engine/recovery_driver.h"
#include "engine/recovery_paths.h"
#include "engine/resumable_scan.h"
#include "engine/scan_driver.h"
#include "engine/scan_log_store.h"
#include "platform/paths.h"
#include "support/test_support.h"

namespace mendwell {
namespace {

using test::TempDir;

// A test double: scans by reporting progress steps, lists preset records,
// recovers by writing the record's name into the destination file (names
// starting with "bad" fail after their first block, names starting with
// "early" fail before it; a folder is created without any report).
class FakeEngine : public IFileRecoveryParse, public IResumableScan {
 public:
  int steps = 3;
  Status scanError = kOk;  // what Scan returns after its steps
  std::vector<FileRecord> records;
  std::atomic<int>* recoverCalls = nullptr;
  bool resumable = false;
  bool resumeCleared = false;
  std::string resumeFolder;
  std::function<void(int)> onStep;  // called before each progress step

  Status OpenImage(const std::string&, uint16_t) override { return kOk; }
  Status OpenPartition(int32_t, uint64_t, uint64_t, uint16_t) override { return kOk; }
  Status SetCallbacks(ScanProgressFn scan, CopyProgressFn copy, void* user, int32_t scale) override {
    scan_ = scan;
    copy_ = copy;
    user_ = user;
    scale_ = scale;
    return kOk;
  }
  Status Scan(const char*) override {
    for (int i = 1; i <= steps; ++i) {
      if (onStep) onStep(i);
      int32_t r = scan_(user_, i * 100 / steps, scale_, i == 1 ? -1 : 10, i == 2 ? 0 : i, 100, i, 0);
      if (r != 0) return r;
    }
    ++scans;
    return scanError;
  }
  Status ListChildren(const FileRecord*, int32_t, std::vector<FileRecord>&) override { return kOk; }
  Status CountFiles(const FileRecord*, int32_t, uint32_t*) override { return kOk; }
  uint64_t GetFoundCount() override { return records.size(); }
  Status GetPath(const FileRecord*, std::string*) override { return kOk; }
  Status Recover(const FileRecord* record, const std::string& path, int32_t depthBase) override {
    if (recoverCalls) ++*recoverCalls;
    lastDepthBase = depthBase;
    if (std::string(record->Name()).rfind("early", 0) == 0) return kErrPathNotFound;
    if (record->isFolder) return CreateDirectories(path);
    if (copy_(user_, 50, 100, 0, path.c_str()) != 0) return RESULT_CANCELLED;
    Status error = kOk;
    if (std::string(record->Name()).rfind("bad", 0) == 0) {
      error = kErrReadFault;
    } else {
      CreateDirectories(path.substr(0, path.rfind('/')));
      std::ofstream(path) << record->Name();
    }
    if (copy_(user_, 100, 100, error, path.c_str()) != 0) return RESULT_CANCELLED;
    return error;
  }
  int32_t NextFreeExtent(uint64_t*, uint64_t*) override { return 0; }
  Status SetListCallback(ListProgressFn fn, void* user) override {
    list_ = fn;
    listUser_ = user;
    return kOk;
  }
  int32_t ListByType(const std::string&, std::vector<FileRecord>& out) override {
    for (const FileRecord& r : records) {
      out.push_back(r);
      if (list_(listUser_, 50, 0) != 0) break;
    }
    return 1;
  }
  Status PrepareFreeMap() override { return kOk; }
  Status Extract(const FileRecord*, std::string*, uint8_t*, uint32_t*, ExtractProgressFn, void*) override {
    return kOk;
  }
  bool HasResumableLog() const override { return resumable; }
  std::string ResumableLogFolder() const override { return resumeFolder; }
  void ClearResumeMark() override {
    resumable = false;
    resumeCleared = true;
  }

  int scans = 0;
  int32_t lastDepthBase = -1;

 private:
  ScanProgressFn scan_ = nullptr;
  CopyProgressFn copy_ = nullptr;
  ListProgressFn list_ = nullptr;
  void* user_ = nullptr;
  void* listUser_ = nullptr;
  int32_t scale_ = 100;
};

FileRecord Named(const char* name, bool folder = false) {
  FileRecord r;
  r.SetName(name);
  r.isFolder = folder;
  return r;
}

struct RecordingScanObserver : ScanObserver {
  std::vector<StageInfo> stages;
  std::vector<ScanProgressInfo> progress;
  int finished = 0;
  bool resumeAnswer = true;
  int questions = 0;
  void OnStage(const StageInfo& s) override { stages.push_back(s); }
  void OnProgress(const ScanProgressInfo& p) override { progress.push_back(p); }
  bool AskResume(const StageInfo&) override {
    ++questions;
    return resumeAnswer;
  }
  void OnScanFinished() override { ++finished; }
};

TEST(ScanDriver, ScansRowsInOrderAndReportsScaledProgress) {
  MediumRow a = MediumRow::Image("/media/cards/a.img", 1);
  MediumRow b = MediumRow::Partition(0, 2048, 100, 'E');
  std::map<const MediumRow*, FakeEngine*> built;
  RecordingScanObserver obs;
  ScanDriver driver({&a, &b}, kModeDeletedFiles, obs, [&](const MediumRow& row, int32_t, Status*) {
    auto e = std::make_unique<FakeEngine>();
    built[&row] = e.get();
    return e;
  });
  EXPECT_EQ(driver.Run(), kScanResultDone);
  EXPECT_EQ(obs.finished, 1);
  ASSERT_EQ(obs.stages.size(), 2u);
  EXPECT_EQ(obs.stages[0].imageName, "a.img");
  EXPECT_TRUE(obs.stages[1].hasLetter);
  ASSERT_EQ(obs.progress.size(), 6u);
  EXPECT_EQ(obs.progress[0].secondsLeft, -1);
  EXPECT_FALSE(obs.progress[1].hasSectors == false && obs.progress[1].sectorsTotal != 0);
  EXPECT_EQ(obs.progress[2].shownPercent, 100);
  EXPECT_EQ(built[&a]->scans, 1);
  EXPECT_TRUE(driver.control().finished());
  EXPECT_NE(a.engine, nullptr);
}

TEST(ScanDriver, CancelDuringTheFirstRowLeavesTheSecondWithoutEngine) {
  MediumRow a = MediumRow::Image("a.img", 1), b = MediumRow::Image("b.img", 2);
  RecordingScanObserver obs;
  ScanDriver* self = nullptr;
  std::atomic<bool> asked{false};
  ScanDriver driver({&a, &b}, kModeDeletedFiles, obs, [&](const MediumRow&, int32_t, Status*) {
    auto e = std::make_unique<FakeEngine>();
    e->steps = 5;
    // The user confirms a cancel while the first row is at its second step.
    e->onStep = [&](int step) {
      if (step == 2 && !asked.exchange(true)) self->control().RequestCancel();
    };
    return e;
  });
  self = &driver;
  EXPECT_EQ(driver.Run(), kScanResultDone);
  EXPECT_EQ(obs.finished, 1);  // the partial results are still searched
  EXPECT_NE(a.engine, nullptr);
  EXPECT_EQ(b.engine, nullptr);
  EXPECT_EQ(obs.progress.size(), 1u);
}

TEST(ScanDriver, ARowWithoutEngineEndsWithResult3AndNoFinishedEvent) {
  MediumRow a = MediumRow::Image("a.img", 1), b = MediumRow::Image("unreadable.img", 2);
  MediumRow c = MediumRow::Image("c.img", 3);
  RecordingScanObserver obs;
  ScanDriver driver({&a, &b, &c}, kModeDeletedFiles, obs, [&](const MediumRow& row, int32_t, Status*) {
    return row.imagePath == "unreadable.img" ? nullptr : std::make_unique<FakeEngine>();
  });
  EXPECT_EQ(driver.Run(), kScanResultNoEngine);
  EXPECT_EQ(obs.finished, 0);
  EXPECT_NE(a.engine, nullptr);  // rows already scanned keep their engines
  EXPECT_EQ(c.engine, nullptr);
  EXPECT_EQ(driver.rowStatus()[1].state, RowScanState::kNoEngine);
  EXPECT_EQ(driver.rowStatus()[2].state, RowScanState::kNotReached);
  EXPECT_TRUE(driver.control().finished());
}

struct RowRecorder : RecordingScanObserver {
  std::vector<std::pair<size_t, RowScanStatus>> done;
  void OnRowDone(const StageInfo& s, const RowScanStatus& r) override { done.emplace_back(s.rowIndex, r); }
};

TEST(ScanDriver, FailingEnginesAreRecordedPerRowAndTheScanGoesOn) {
  MediumRow a = MediumRow::Image("cut.img", 1), b = MediumRow::Image("nolog.img", 2), c = MediumRow::Image("c.img", 3);
  RowRecorder obs;
  ScanDriver driver({&a, &b, &c}, kModeDeletedFiles, obs, [&](const MediumRow& row, int32_t, Status* status) {
    auto e = std::make_unique<FakeEngine>();
    if (row.imagePath == "cut.img") *status = kErrInvalidParameter;  // the volume cannot be opened
    if (row.imagePath == "nolog.img") e->scanError = kErrPathNotFound;  // no scan log can be written
    return e;
  });
  EXPECT_EQ(driver.Run(), kScanResultDone);
  EXPECT_EQ(obs.finished, 1);
  const struct {
    RowScanState state;
    Status status;
  } expected[] = {{RowScanState::kOpenFailed, kErrInvalidParameter},
                  {RowScanState::kScanFailed, kErrPathNotFound},
                  {RowScanState::kScanned, kOk}};
  ASSERT_EQ(driver.rowStatus().size(), 3u);
  ASSERT_EQ(obs.done.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(driver.rowStatus()[i].state, expected[i].state) << i;
    EXPECT_EQ(driver.rowStatus()[i].status, expected[i].status) << i;
    EXPECT_EQ(obs.done[i].first, i);
    EXPECT_EQ(obs.done[i].second.state, expected[i].state) << i;
  }
  EXPECT_EQ(a.engine, nullptr);  // an engine that could not open its medium is dropped
  EXPECT_NE(b.engine, nullptr);  // a failed scan keeps what it found before
  EXPECT_NE(c.engine, nullptr);
}

TEST(ScanDriver, SkippingGoesOnPastRowsWithoutEngine) {
  MediumRow swap = MediumRow::Partition(0, 2048, 100, 1), unread = MediumRow::Partition(0, 4096, 100, 2);
  MediumRow fat = MediumRow::Partition(0, 8192, 100, 3);
  RowRecorder obs;
  ScanDriver driver({&swap, &unread, &fat}, kModeDeletedFiles, obs,
                    [&](const MediumRow& row, int32_t, Status* status) -> std::unique_ptr<IFileRecoveryParse> {
                      if (row.tag == 1) return nullptr;  // no file system with an engine
                      if (row.tag == 2) {
                        *status = kErrReadFault;
                        return nullptr;
                      }
                      return std::make_unique<FakeEngine>();
                    });
  driver.SetSkipRowsWithoutEngine(true);
  EXPECT_EQ(driver.Run(), kScanResultDone);
  EXPECT_EQ(obs.finished, 1);
  ASSERT_EQ(driver.rowStatus().size(), 3u);
  EXPECT_EQ(driver.rowStatus()[0].state, RowScanState::kNoEngine);
  EXPECT_EQ(driver.rowStatus()[0].status, kOk);
  EXPECT_EQ(driver.rowStatus()[1].state, RowScanState::kNoEngine);
  EXPECT_EQ(driver.rowStatus()[1].status, kErrReadFault);
  EXPECT_EQ(driver.rowStatus()[2].state, RowScanState::kScanned);
  EXPECT_NE(fat.engine, nullptr);
  EXPECT_EQ(obs.stages.size(), 3u);
}

TEST(ScanDriver, DecliningToResumeDeletesTheEarlierLog) {
  TempDir dir;
  ScanLogStore& store = GetScanLogStore();
  std::string old = store.root() + "/777/";
  ASSERT_EQ(CreateDirectories(old), kOk);
  MediumRow a = MediumRow::Image("a.img", 1);
  FakeEngine* engine = nullptr;
  RecordingScanObserver obs;
  obs.resumeAnswer = false;
  ScanDriver driver({&a}, kModeProfessional, obs, [&](const MediumRow&, int32_t professional, Status*) {
    EXPECT_EQ(professional, kModeProfessional);
    auto e = std::make_unique<FakeEngine>();
    e->resumable = true;
    e->resumeFolder = old;
    engine = e.get();
    return e;
  });
  driver.Run();
  EXPECT_EQ(obs.questions, 1);
  EXPECT_TRUE(engine->resumeCleared);
  EXPECT_FALSE(PathExists(old));
}

TEST(ScanDriver, CancelQuestionPausesTheWorker) {
  MediumRow a = MediumRow::Image("a.img", 1);
  RecordingScanObserver obs;
  std::atomic<int> stepsSeen{0};
  ScanDriver driver({&a}, kModeDeletedFiles, obs, [&](const MediumRow&, int32_t, Status*) {
    auto e = std::make_unique<FakeEngine>();
    e->steps = 3;
    e->onStep = [&](int) { ++stepsSeen; };
    return e;
  });
  driver.control().BeginCancelQuestion();  // the question is open before the scan starts
  driver.Start();
  while (stepsSeen.load() == 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(stepsSeen.load(), 1);  // waiting in its first progress call
  EXPECT_TRUE(obs.progress.empty());
  driver.control().EndCancelQuestion(true);  // confirmed: returns once the worker finished
  EXPECT_TRUE(driver.control().finished());
  driver.Wait();
  EXPECT_TRUE(obs.progress.empty());
}

struct RecordingSearchObserver : SearchObserver {
  int finished = 0;
  std::vector<int32_t> percents;
  void OnProgress(int32_t p) override { percents.push_back(p); }
  void OnSearchFinished() override { ++finished; }
};

TEST(SearchDriver, CollectsEveryRowAndStopsAtARowWithoutEngine) {
  MediumRow a = MediumRow::Image("a.img", 1), b = MediumRow::Image("b.img", 2);
  auto ea = std::make_unique<FakeEngine>();
  ea->records = {Named("x.jpg"), Named("y.jpg")};
  auto eb = std::make_unique<FakeEngine>();
  eb->records = {Named("z.png")};
  a.engine = std::move(ea);
  b.engine = std::move(eb);
  std::vector<FoundFile> found;
  RecordingSearchObserver obs;
  SearchDriver search({&a, &b}, "*.jpg|*.png", found, obs);
  search.Run();
  EXPECT_TRUE(search.completed());
  EXPECT_EQ(obs.finished, 1);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[2].rowIndex, 1u);
  EXPECT_EQ(found[2].engine, b.engine.get());

  // A cancel still ends with the finished event and what was read so far.
  std::vector<FoundFile> partial;
  RecordingSearchObserver obs2;
  SearchDriver cancelled({&a, &b}, "*.jpg", partial, obs2);
  cancelled.control().RequestCancel();
  cancelled.Run();
  EXPECT_EQ(obs2.finished, 1);
  EXPECT_EQ(partial.size(), 2u);  // one record per engine before the first refusal

  MediumRow none = MediumRow::Image("none.img", 3);
  std::vector<FoundFile> nothing;
  RecordingSearchObserver obs3;
  SearchDriver noEngine({&none, &a}, "*.jpg", nothing, obs3);
  noEngine.Run();
  EXPECT_FALSE(noEngine.completed());
  EXPECT_EQ(obs3.finished, 0);
  EXPECT_TRUE(nothing.empty());
}

TEST(RecoveryDriver, CountsSuccessAndFailureWithOneRowPerFile) {
  TempDir dir;
  FakeEngine engine;
  std::vector<RecoveryItem> items = {{Named("IMG_1.JPG"), &engine},
                                     {Named("bad.doc"), &engine},
                                     {Named("notes"), &engine},
                                     {Named("IMG_1.JPG"), &engine},
                                     {Named("../../escape.txt"), &engine},
                                     {Named(".."), &engine}};
  RecoveryObserver obs;
  RecoveryDriver driver(dir.path() + "/out", items, obs);
  driver.Run();
  EXPECT_EQ(driver.counters().processed, 6);
  EXPECT_EQ(driver.counters().failed, 1);
  EXPECT_TRUE(driver.finishShown());
  ASSERT_EQ(driver.rows().size(), 6u);
  EXPECT_EQ(driver.rows().front().text, StatusMessage(kErrReadFault));  // failures on top
  EXPECT_EQ(driver.rows().front().path, dir.path() + "/out/document/bad.doc");
  EXPECT_EQ(driver.rows().back().text, "Success");
  EXPECT_TRUE(PathExists(dir.path() + "/out/photo/IMG_1.JPG"));
  EXPECT_TRUE(PathExists(dir.path() + "/out/photo/IMG_1(1).JPG"));
  EXPECT_TRUE(PathExists(dir.path() + "/out/others/notes"));
  // Names from the medium never leave the destination.
  EXPECT_TRUE(PathExists(dir.path() + "/out/document/.._.._escape.txt"));
  EXPECT_TRUE(PathExists(dir.path() + "/out/others/_"));
  EXPECT_EQ(engine.lastDepthBase, CountSeparators(dir.path() + "/out"));
}

TEST(RecoveryDriver, EveryRecordEndsAsRecoveredOrFailedWithItsReason) {
  TempDir dir;
  FakeEngine engine;
  const std::string out = dir.path() + "/out";
  std::vector<RecoveryItem> items = {{Named("early.jpg"), &engine},
                                     {Named("gone.txt"), nullptr},
                                     {Named("empty", true), &engine},
                                     {Named("fine.txt"), &engine}};
  struct Recording : RecoveryObserver {
    std::vector<RecoveryResultRow> done;
    void OnFileDone(const RecoveryResultRow& row, const RecoveryCounters&) override { done.push_back(row); }
  } obs;
  RecoveryDriver driver(out, items, obs);
  driver.Run();
  EXPECT_EQ(driver.counters().processed, 4);
  EXPECT_EQ(driver.counters().failed, 2);
  EXPECT_TRUE(driver.finishShown());
  ASSERT_EQ(obs.done.size(), 4u);
  EXPECT_EQ(obs.done[0].path, out + "/photo/early.jpg");
  EXPECT_EQ(obs.done[0].error, kErrPathNotFound);
  EXPECT_EQ(obs.done[0].text, StatusMessage(kErrPathNotFound));
  EXPECT_EQ(obs.done[1].path, out + "/document/gone.txt");
  EXPECT_EQ(obs.done[1].error, kErrInvalidHandle);
  EXPECT_EQ(obs.done[2].path, out + "/others/empty");
  EXPECT_EQ(obs.done[2].text, "Success");
  EXPECT_EQ(obs.done[3].path, out + "/document/fine.txt");
  EXPECT_EQ(driver.rows().size(), 4u);

  // A job of one record whose engine is gone still ends with its row.
  RecoveryDriver single(out, {{Named("gone.txt"), nullptr}}, obs);
  single.Run();
  EXPECT_EQ(single.counters().processed, 1);
  EXPECT_EQ(single.counters().failed, 1);
  EXPECT_TRUE(single.finishShown());
  ASSERT_EQ(single.rows().size(), 1u);
  EXPECT_EQ(single.rows().front().error, kErrInvalidHandle);
}

TEST(RecoveryDriver, CancelAfterTheFirstOfThreeFiles) {
  TempDir dir;
  FakeEngine engine;
  std::atomic<int> calls{0};
  engine.recoverCalls = &calls;
  std::vector<RecoveryItem> items = {{Named("a.txt"), &engine}, {Named("b.txt"), &engine}, {Named("c.txt"), &engine}};
  struct CancelAfterFirst : RecoveryObserver {
    RecoveryDriver* driver = nullptr;
    void OnFileDone(const RecoveryResultRow&, const RecoveryCounters& c) override {
      if (c.processed == 1) driver->control().RequestCancel();
    }
  } obs;
  RecoveryDriver driver(dir.path(), items, obs);
  obs.driver = &driver;
  driver.Run();
  EXPECT_EQ(driver.counters().processed, 1);
  EXPECT_EQ(driver.counters().total, 3);
  EXPECT_FALSE(driver.finishShown());
  EXPECT_EQ(calls.load(), 2);  // the second file stopped at its first block
}

TEST(ImageCopyDriver, CopiesReportsAndCancelsLikeTheOtherDrivers) {
  TempDir dir;
  const std::string source = test::FixturePath("fat12.img");  // 2880 sectors
  ::setenv("MENDWELL_DISKS", source.c_str(), 1);
  struct Recording : ImageCopyObserver {
    std::vector<ImageCopyProgress> seen;
    ImageCopyDriver* cancelAt2 = nullptr;
    void OnProgress(const ImageCopyProgress& p) override {
      seen.push_back(p);
      if (cancelAt2 && seen.size() == 2) cancelAt2->control().RequestCancel();
    }
  };

  Recording whole;
  ImageCopyDriver copy(0, 0, 0, dir.File("whole.img"), whole);
  EXPECT_EQ(copy.Run(), kImageComplete);
  EXPECT_EQ(copy.status(), kOk);
  EXPECT_TRUE(copy.control().finished());
  EXPECT_TRUE(test::ReadFile(dir.File("whole.img")) == test::ReadFile(source));
  ASSERT_FALSE(whole.seen.empty());
  EXPECT_EQ(whole.seen.front().secondsLeft, -1);
  EXPECT_EQ(whole.seen.back().percent, 100);
  EXPECT_EQ(whole.seen.back().sectorsDone, 2880u);
  EXPECT_EQ(whole.seen.back().sectorsTotal, 2880u);
  // The map goes beside the image unless the options name another; the
  // summary says what was rescued.
  EXPECT_EQ(copy.options().mapPath, dir.File("whole.img.map"));
  EXPECT_TRUE(PathExists(dir.File("whole.img.map")));
  EXPECT_EQ(copy.summary().rescuedBytes, 2880u * 512);
  EXPECT_EQ(copy.summary().badAreas, 0u);
  EXPECT_EQ(whole.seen.back().rescue.rescuedBytes, 2880u * 512);

  // A cancel confirmed during the copy stops it at the next report (after
  // the chunk in hand is written) and keeps the part copied so far.
  Recording cancelled;
  ImageCopyDriver stopped(0, 100, 1000, dir.File("part.img"), cancelled);
  cancelled.cancelAt2 = &stopped;
  EXPECT_EQ(stopped.Run(), kImageCancelled);
  EXPECT_EQ(stopped.status(), RESULT_CANCELLED);
  EXPECT_EQ(cancelled.seen.size(), 2u);
  EXPECT_EQ(test::ReadFile(dir.File("part.img")).size(), 3u * 65536);

  Recording none;
  ImageCopyDriver failed(0, 0, 0, dir.File("no/such/folder/x.img"), none);
  EXPECT_EQ(failed.Run(), kImageFailed);
  EXPECT_EQ(failed.status(), kErrFileNotFound);
  ::unsetenv("MENDWELL_DISKS");
}

TEST(RecoveryPaths, UniqueNamesSeparatorsAndSafeNames) {
  TempDir dir;
  std::string p = dir.File("IMG_1.JPG");
  EXPECT_EQ(UniquePath(p), p);
  test::WriteFile(p, {});
  EXPECT_EQ(UniquePath(p), dir.File("IMG_1(1).JPG"));
  test::WriteFile(dir.File("IMG_1(1).JPG"), {});
  EXPECT_EQ(UniquePath(p), dir.File("IMG_1(2).JPG"));
  test::WriteFile(dir.File(".profile"), {});
  EXPECT_EQ(UniquePath(dir.File(".profile")), dir.File(".profile(1)"));
  EXPECT_EQ(CountSeparators("/home/me/Desktop"), 3);
  EXPECT_EQ(CountSeparators("/"), 0);
  EXPECT_EQ(CountSeparators("/out/"), 1);
  EXPECT_EQ(SafeFileName("a/b"), "a_b");
  EXPECT_EQ(SafeFileName("."), "_");
  EXPECT_EQ(SafeFileName(""), "_");
  EXPECT_EQ(SafeFileName("tab\there"), "tab_here");
  // Names past the 255 bytes a file system takes are cut at a character
  // before a short extension, and a number for a unique name fits too.
  std::string longName;
  for (int i = 0; i < 120; ++i) longName += "\xC3\xA9";  // 240 bytes of two-byte characters
  longName += "abcdefghijklmno.jpeg";  // 260 bytes
  const std::string cut = SafeFileName(longName);
  EXPECT_EQ(cut, longName.substr(0, 250) + ".jpeg");
  test::WriteFile(dir.File(cut), {1});
  const std::string second = UniquePath(dir.File(cut));
  EXPECT_EQ(second, dir.File(longName.substr(0, 247) + "(1).jpeg"));
  test::WriteFile(second, {2});
  EXPECT_EQ(test::ReadFile(dir.File(cut)), std::vector<uint8_t>{1});
  EXPECT_EQ(SafeFileName(std::string(300, 'x')), std::string(255, 'x'));
  // A cut never splits a character: 200 three-byte characters keep 85.
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\xE6\x97\xA5";
  EXPECT_EQ(SafeFileName(wide), wide.substr(0, 255));
  FileRecord folder = Named("holiday", true);
  EXPECT_EQ(RecoveryDestination(dir.path(), folder), dir.path() + "/others/holiday");
}

}  // namespace
}  // namespace mendwell

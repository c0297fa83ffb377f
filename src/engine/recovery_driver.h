// The recovery driver: copies the chosen records through the engines that
// found them into destination/category/name, counting what succeeded and
// failed, with one result row per file.
//
// Every record handed to the driver ends as recovered or failed unless the
// user cancels: the engines report each file they copy through the copy
// callback (percent 100 with the file's final error), and a record whose
// Recover gives no such report gets its row from the driver. Recover
// failing before its first report (the category folder cannot be created,
// the medium is gone) is a failed row with that error; a record whose
// engine is gone (null) is a failed row with 6 (invalid handle); an
// engine refusing the callbacks is a failed row with its status; Recover
// succeeding without a report (an empty folder, created) is a recovered
// row.
//
// By default recovered files get their original modification, access and
// (where the destination can keep one) creation times, and the job ends
// with report.csv and report.xml in the destination folder (see
// recovery_report.h), which list every file handled with its SHA-256 taken
// while it was written. With keepTree, files keep their original folders
// below the destination instead of going into category folders.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_interface.h"
#include "engine/recovered_file.h"
#include "engine/recovery_report.h"
#include "engine/worker_control.h"

namespace mendwell {

struct RecoveryItem {
  FileRecord record;
  IFileRecoveryParse* engine = nullptr;
};

struct RecoveryCounters {
  int32_t processed = 0;  // copies finished, successfully or not
  int32_t failed = 0;     // copies that ended with an error
  int32_t total = 0;
};

// One finished file: where it went and the outcome ("Success" or the
// error's text; for a damaged file also how many of its sectors are zeros).
// Failures are kept at the top of the list.
struct RecoveryResultRow {
  std::string path;
  int32_t error = 0;
  std::string text;
  // A damaged file (error 30, kept in the destination): its sectors that
  // could not be read, which are zeros in the file.
  uint64_t badSectors = 0;
};

// The note added to a damaged file's error text: "3 bad sectors are filled
// with zeros." (English, like the status texts).
std::string DamagedFileText(uint64_t badSectors);

class RecoveryObserver {
 public:
  virtual ~RecoveryObserver() = default;
  // After every block copied: the file's shown percentage and the counters.
  virtual void OnProgress(int32_t /*shownPercent*/, const std::string& /*path*/, const RecoveryCounters&) {}
  // A file's copy ended (percent 100).
  virtual void OnFileDone(const RecoveryResultRow&, const RecoveryCounters&) {}
  // The job ended; finishShown is false after a cancel.
  virtual void OnFinished(bool /*finishShown*/, const RecoveryCounters&) {}
};

struct RecoveryOptions {
  bool keepTimes = true;    // recovered files get their original times
  bool keepTree = false;    // original folders instead of category folders
  bool writeReport = true;  // report.csv and report.xml, with the SHA-256 of every file
  ReportHeader report;      // the report's creator and sources (startTime: when Start ran, if 0)
};

class RecoveryDriver : private RecoveryRecorder {
 public:
  // A job of one item runs as a single-record job.
  RecoveryDriver(std::string destination, std::vector<RecoveryItem> items, RecoveryObserver& observer);
  ~RecoveryDriver();
  RecoveryDriver(const RecoveryDriver&) = delete;
  RecoveryDriver& operator=(const RecoveryDriver&) = delete;

  // Before Start.
  void SetOptions(RecoveryOptions options) { options_ = std::move(options); }

  void Start();
  void Wait();
  void Run() {
    Start();
    Wait();
  }
  WorkerControl& control() { return control_; }
  const RecoveryCounters& counters() const { return counters_; }
  const std::deque<RecoveryResultRow>& rows() const { return rows_; }
  bool finishShown() const { return finishShown_; }
  // Every file handled, in the order handled (what the report lists).
  const std::vector<RecoveredFile>& reportFiles() const { return reportFiles_; }
  // The report's files once the job has ended, and the status of writing
  // them (0 also when no report was asked for).
  const std::string& reportCsvPath() const { return reportCsv_; }
  const std::string& reportXmlPath() const { return reportXml_; }
  Status reportStatus() const { return reportStatus_; }

  // The engines' copy callback; user data is the driver.
  static int32_t CopyProgress(void* user, int32_t percent, int32_t scale, int32_t error, const char* path);

 private:
  void RecoverMany();
  void RecoverOne();
  // What the engine's copy tells about a file before its final report.
  void FileWritten(IFileRecoveryParse& engine, const RecoveredFile& file) override;
  bool WantsDigests() const override { return options_.writeReport; }
  Sha256Pipeline* HashPipeline() override { return &pipeline_; }
  // The report entry of a record the driver itself ends (no copy report).
  void DescribeItem(const RecoveryItem& item, const std::string& path);
  // The end of the job: the digests still being hashed are fetched, then
  // the report is written.
  void EndReport();
  // Recovers one item; false when the user cancelled.
  bool RecoverItem(const RecoveryItem& item, int32_t depthBase);
  // Adds the result row of a finished file and counts it; takes the lock.
  void FileDone(const std::string& path, int32_t error);
  void FileDoneLocked(const std::string& path, int32_t error, uint64_t badSectors = 0);

  std::string destination_;
  std::vector<RecoveryItem> items_;
  RecoveryObserver& observer_;
  WorkerControl control_;
  std::thread worker_;
  RecoveryCounters counters_;
  std::deque<RecoveryResultRow> rows_;
  RecoveryOptions options_;
  // What is known about the file whose final report comes next.
  std::optional<RecoveredFile> pending_;
  std::vector<RecoveredFile> reportFiles_;
  Sha256Pipeline pipeline_;
  std::string reportCsv_, reportXml_;
  Status reportStatus_ = kOk;
  // Result rows added so far, to tell whether a Recover call reported.
  uint64_t rowsAdded_ = 0;
  bool finishShown_ = false;
};

}  // namespace mendwell

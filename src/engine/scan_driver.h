// The scan and search drivers: the worker logic behind a scan and the
// search step that follows it, independent of any user interface. Front
// ends plug in through observers that receive structured progress and
// format their own texts.
//
// Each driver runs its worker on a thread it owns and joins (at the latest
// when the driver is destroyed). Observer calls arrive on that thread;
// progress calls arrive while the driver's lock is held (see
// WorkerControl).
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "engine/engine_interface.h"
#include "engine/medium_row.h"
#include "engine/worker_control.h"

namespace mendwell {

// Close results of a scan: 1 all rows scanned or cancelled, 3 a row had no
// engine (the medium could not be read or holds no known file system).
inline constexpr int32_t kScanResultDone = 1;
inline constexpr int32_t kScanResultNoEngine = 3;

// What became of one row of a scan.
enum class RowScanState {
  kNotReached,  // the scan ended before this row (cancel, or an earlier row without engine)
  kScanned,     // Scan returned 0
  kNoEngine,    // no engine: status 0 when the mode has none for the row's
                // file system, else why the medium could not be read
  kOpenFailed,  // the engine could not open the medium (status); the row keeps no engine
  kScanFailed,  // Scan returned an error (status); the engine keeps what it found before
  kCancelled,   // the user cancelled during this row
};

struct RowScanStatus {
  RowScanState state = RowScanState::kNotReached;
  Status status = kOk;
};

struct ScanProgressInfo {
  int32_t shownPercent = 0;  // percent x scale / 100
  int32_t secondsLeft = -1;  // -1: no estimate yet
  bool hasSectors = false;   // false: hide the sector and file counts
  uint64_t sectorsDone = 0;
  uint64_t sectorsTotal = 0;
  uint64_t filesFound = 0;
  uint64_t badSectors = 0;  // unreadable sectors met so far, skipped and counted
};

class ScanObserver {
 public:
  virtual ~ScanObserver() = default;
  virtual void OnStage(const StageInfo&) {}
  virtual void OnProgress(const ScanProgressInfo&) {}
  // A row is done (scanned, failed, without engine or cancelled), before
  // the next row's stage.
  virtual void OnRowDone(const StageInfo&, const RowScanStatus&) {}
  // Whether to continue an earlier, interrupted professional scan of this
  // medium. Called on the worker thread; the default continues.
  virtual bool AskResume(const StageInfo&) { return true; }
  // Every row was scanned, or the scan was cancelled: the engines in the
  // rows are ready for the search step.
  virtual void OnScanFinished() {}
};

// Builds (and opens) the engine of a row for a mode; null when the medium
// has none. *status receives the factory's verdict: the read error of an
// unreadable medium, or the result of the engine's open (0 when it opened
// or when there is no engine for the file system). Front ends pass the
// factories (src/factory); tests pass fakes.
using EngineFactory =
    std::function<std::unique_ptr<IFileRecoveryParse>(const MediumRow&, int32_t professional, Status* status)>;

class ScanDriver {
 public:
  ScanDriver(std::vector<MediumRow*> rows, int32_t professional, ScanObserver& observer, EngineFactory factory);
  ~ScanDriver();
  ScanDriver(const ScanDriver&) = delete;
  ScanDriver& operator=(const ScanDriver&) = delete;

  // By default a row without engine ends the scan with kScanResultNoEngine
  // (the desktop program then tells the user which medium it cannot scan).
  // With skipping, such a row is recorded as kNoEngine and the scan goes on
  // with the next row: a whole disk's partitions, some of which hold swap,
  // LVM or nothing. Set before Start.
  void SetSkipRowsWithoutEngine(bool skip) { skipRowsWithoutEngine_ = skip; }

  void Start();
  void Wait();
  // Start and Wait; returns the close result.
  int32_t Run();
  WorkerControl& control() { return control_; }
  int32_t result() const { return result_; }
  // What became of each row, in row order; complete once the worker has
  // finished. An engine that fails does not stop the scan: the next row is
  // scanned, and the failure stays here for the front end to report.
  const std::vector<RowScanStatus>& rowStatus() const { return rowStatus_; }

  // The engines' progress callback; user data is the driver (null shows
  // nothing).
  static int32_t Progress(void* user, int32_t percent, int32_t scale, int32_t secondsLeft, uint64_t sectorsDone,
                          uint64_t sectorsTotal, uint64_t filesFound, int32_t badSectors);

 private:
  void Work();

  std::vector<MediumRow*> rows_;
  int32_t professional_;
  ScanObserver& observer_;
  EngineFactory factory_;
  WorkerControl control_;
  std::thread worker_;
  int32_t result_ = 0;
  bool skipRowsWithoutEngine_ = false;
  std::vector<RowScanStatus> rowStatus_;
};

// One found file with the row and engine that own it.
struct FoundFile {
  FileRecord record;
  size_t rowIndex = 0;
  IFileRecoveryParse* engine = nullptr;
};

class SearchObserver {
 public:
  virtual ~SearchObserver() = default;
  virtual void OnStage(const StageInfo&) {}
  virtual void OnProgress(int32_t /*percent*/) {}
  // The found list is complete, or as complete as a cancelled search made
  // it.
  virtual void OnSearchFinished() {}
};

class SearchDriver {
 public:
  // filter: "*.jpg|*.png", optionally with ".other". Found files are
  // appended to found.
  SearchDriver(std::vector<MediumRow*> rows, std::string filter, std::vector<FoundFile>& found,
               SearchObserver& observer);
  ~SearchDriver();
  SearchDriver(const SearchDriver&) = delete;
  SearchDriver& operator=(const SearchDriver&) = delete;

  void Start();
  void Wait();
  int32_t Run();
  WorkerControl& control() { return control_; }
  // True when the search ended normally (the "search finished" event was
  // sent); false when a row had no engine.
  bool completed() const { return completed_; }

  static int32_t Progress(void* user, int32_t percent, int32_t reserved);

 private:
  void Work();

  std::vector<MediumRow*> rows_;
  std::string filter_;
  std::vector<FoundFile>& found_;
  SearchObserver& observer_;
  WorkerControl control_;
  std::thread worker_;
  bool completed_ = false;
};

}  // namespace mendwell

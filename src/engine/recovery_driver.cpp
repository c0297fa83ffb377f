#include "engine/recovery_driver.h"

#include "engine/copy_sink.h"
#include "engine/recovery_paths.h"
#include "platform/file_times.h"
#include "platform/paths.h"
#include "platform/time.h"

namespace mendwell {

std::string DamagedFileText(uint64_t badSectors) {
  return badSectors == 1 ? "1 bad sector is filled with zeros."
                         : std::to_string(badSectors) + " bad sectors are filled with zeros.";
}

RecoveryDriver::RecoveryDriver(std::string destination, std::vector<RecoveryItem> items, RecoveryObserver& observer)
    : destination_(std::move(destination)), items_(std::move(items)), observer_(observer) {
  while (destination_.size() > 1 && destination_.back() == '/') destination_.pop_back();
}

RecoveryDriver::~RecoveryDriver() { Wait(); }

void RecoveryDriver::Start() {
  if (options_.report.startTime == 0) options_.report.startTime = UtcNowFileTime();
  worker_ = std::thread([this] {
    // The engines' copies on this thread hash what they write and say so.
    const bool record = options_.keepTimes || options_.writeReport;
    ScopedRecoveryRecorder recorder(record ? this : nullptr);
    if (items_.size() == 1)
      RecoverOne();
    else
      RecoverMany();
  });
}

void RecoveryDriver::Wait() {
  if (worker_.joinable()) worker_.join();
}

bool RecoveryDriver::RecoverItem(const RecoveryItem& item, int32_t depthBase) {
  std::string path;
  if (options_.keepTree) {
    std::string folder;
    if (item.engine) item.engine->GetPath(&item.record, &folder);
    path = TreeDestination(destination_, item.record, folder);
  } else {
    path = RecoveryDestination(destination_, item.record);
  }
  if (!item.engine) {
    // The engine that found the record is gone (its row was scanned again).
    DescribeItem(item, path);
    FileDone(path, kErrInvalidHandle);
    return true;
  }
  if (Status st = item.engine->SetCallbacks(nullptr, &RecoveryDriver::CopyProgress, this, 100); st != kOk) {
    DescribeItem(item, path);
    FileDone(path, st);
    return true;
  }
  const uint64_t rowsBefore = rowsAdded_;
  Status st = item.engine->Recover(&item.record, path, depthBase);
  if (st == RESULT_CANCELLED) return false;
  // An engine reports every file it copies; a call that reported nothing
  // still ends with a row for the record, so that no record goes uncounted.
  if (rowsAdded_ == rowsBefore) {
    DescribeItem(item, path);
    FileDone(path, st);
  }
  return true;
}

void RecoveryDriver::DescribeItem(const RecoveryItem& item, const std::string& path) {
  RecoveredFile file;
  if (item.engine)
    DescribeRecord(*item.engine, item.record, &file);
  else
    file.record = item.record;
  file.destinationPath = path;
  pending_ = std::move(file);
}

void RecoveryDriver::FileWritten(IFileRecoveryParse& engine, const RecoveredFile& file) {
  pending_ = file;
  DescribeRecord(engine, file.record, &*pending_);
  // Times go on once the file is closed: writing would set them anew. A
  // file kept although its outcome is an error gets them too.
  if (options_.keepTimes && !file.record.isFolder && (file.status == kOk || PathExists(file.destinationPath))) {
    const OriginalTimes& t = pending_->times;
    SetFileTimes(file.destinationPath, FileTimes{t.accessed, t.modified, t.created});
  }
}

void RecoveryDriver::EndReport() {
  for (RecoveredFile& f : reportFiles_) {
    if (f.hashTicket == 0) continue;
    f.sha256 = pipeline_.Take(f.hashTicket);
    f.hashTicket = 0;
  }
  if (!options_.writeReport) return;
  reportStatus_ = WriteRecoveryReport(destination_, reportFiles_, options_.report, &reportCsv_, &reportXml_);
}

void RecoveryDriver::RecoverMany() {
  counters_ = RecoveryCounters{0, 0, static_cast<int32_t>(items_.size())};
  const int32_t depthBase = CountSeparators(destination_);
  for (const RecoveryItem& item : items_) {
    if (!RecoverItem(item, depthBase)) {
      EndReport();
      control_.MarkFinished();
      observer_.OnFinished(false, counters_);
      return;
    }
  }
  finishShown_ = true;
  EndReport();
  observer_.OnFinished(true, counters_);
  control_.MarkFinished();
}

void RecoveryDriver::RecoverOne() {
  counters_ = RecoveryCounters{0, 0, 1};
  finishShown_ = RecoverItem(items_.front(), CountSeparators(destination_));
  EndReport();
  observer_.OnFinished(finishShown_, counters_);
  control_.MarkFinished();
}

void RecoveryDriver::FileDone(const std::string& path, int32_t error) {
  std::lock_guard<std::mutex> hold(control_.lock());
  FileDoneLocked(path, error);
  observer_.OnProgress(100, path, counters_);
}

void RecoveryDriver::FileDoneLocked(const std::string& path, int32_t error, uint64_t badSectors) {
  RecoveryResultRow row{path, error, error != 0 ? StatusMessage(error) : "Success", badSectors};
  if (error != 0 && badSectors != 0) row.text += " " + DamagedFileText(badSectors);
  if (error != 0) {
    ++counters_.failed;
    rows_.push_front(row);
  } else {
    rows_.push_back(row);
  }
  ++counters_.processed;
  ++rowsAdded_;
  // The report's entry: what the copy told about this file, else the path
  // and outcome alone. Folders are no files of the report.
  RecoveredFile file;
  if (pending_ && pending_->destinationPath == path) file = std::move(*pending_);
  pending_.reset();
  file.destinationPath = path;
  file.status = error;
  // A failed copy leaves no file, and its entry no digest; a file that
  // stays although its outcome is an error keeps the digest of its bytes.
  if (error != kOk && !PathExists(path)) {
    file.sha256.reset();
    file.hashTicket = 0;
  }
  if (!file.record.isFolder) reportFiles_.push_back(std::move(file));
  observer_.OnFileDone(row, counters_);
}

int32_t RecoveryDriver::CopyProgress(void* user, int32_t percent, int32_t scale, int32_t error, const char* path) {
  if (!user) return 0;
  auto* self = static_cast<RecoveryDriver*>(user);
  std::lock_guard<std::mutex> hold(self->control_.lock());
  if (self->control_.cancelRequested()) return RESULT_CANCELLED;
  int32_t shown = static_cast<int32_t>(static_cast<int64_t>(percent) * scale / 100);
  std::string where = path ? path : "";
  if (shown == 100) self->FileDoneLocked(where, error, ReportedDamagedSectors());
  self->observer_.OnProgress(shown, where, self->counters_);
  return 0;
}

}  // namespace mendwell

#include "engine/recovery_driver.h"

#include "engine/copy_sink.h"
#include "engine/recovery_paths.h"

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
  worker_ = std::thread([this] {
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
  std::string path = RecoveryDestination(destination_, item.record);
  if (!item.engine) {
    // The engine that found the record is gone (its row was scanned again).
    FileDone(path, kErrInvalidHandle);
    return true;
  }
  if (Status st = item.engine->SetCallbacks(nullptr, &RecoveryDriver::CopyProgress, this, 100); st != kOk) {
    FileDone(path, st);
    return true;
  }
  const uint64_t rowsBefore = rowsAdded_;
  Status st = item.engine->Recover(&item.record, path, depthBase);
  if (st == RESULT_CANCELLED) return false;
  // An engine reports every file it copies; a call that reported nothing
  // still ends with a row for the record, so that no record goes uncounted.
  if (rowsAdded_ == rowsBefore) FileDone(path, st);
  return true;
}

void RecoveryDriver::RecoverMany() {
  counters_ = RecoveryCounters{0, 0, static_cast<int32_t>(items_.size())};
  const int32_t depthBase = CountSeparators(destination_);
  for (const RecoveryItem& item : items_) {
    if (!RecoverItem(item, depthBase)) {
      control_.MarkFinished();
      observer_.OnFinished(false, counters_);
      return;
    }
  }
  finishShown_ = true;
  observer_.OnFinished(true, counters_);
  control_.MarkFinished();
}

void RecoveryDriver::RecoverOne() {
  counters_ = RecoveryCounters{0, 0, 1};
  finishShown_ = RecoverItem(items_.front(), CountSeparators(destination_));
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

// Helpers of the desktop program's tests: answering the modal message box
// from a timer, a fake engine whose scan runs until it is cancelled, and
// found-file records made up for the result views.
#pragma once

#include <QApplication>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine_interface.h"
#include "engine/scan_driver.h"
#include "gui/message_box.h"

namespace mendwell::test {

// Watches for the next message box and answers it (1 OK, 2 Cancel), after
// calling `seen` with it while it is open. Returns at once.
inline void AnswerNextMessageBox(int answer, std::function<void(gui::MessageBox*)> seen = {}) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, answer, seen] {
    auto* box = qobject_cast<gui::MessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    timer->stop();
    timer->deleteLater();
    if (seen) seen(box);
    const char* name = answer == gui::kAnswerOk ? "okbtn" : "cancelbtn";
    if (auto* button = box->findChild<QPushButton*>(QString::fromLatin1(name))) button->click();
  });
  timer->start();
}

// An engine that scans for `steps` progress reports (or until a report
// says stop), finds `records`, and "recovers" by reporting each file done.
class FakeEngine : public IFileRecoveryParse {
 public:
  uint64_t steps = 3;
  std::vector<FileRecord> records;
  std::atomic<uint64_t> progressCalls{0};

  Status OpenImage(const std::string&, uint16_t) override { return 0; }
  Status OpenPartition(int32_t, uint64_t, uint64_t, uint16_t) override { return 0; }
  Status SetCallbacks(ScanProgressFn scan, CopyProgressFn copy, void* user, int32_t scale) override {
    scan_ = scan;
    copy_ = copy;
    user_ = user;
    scale_ = scale;
    return 0;
  }
  Status Scan(const char*) override {
    for (uint64_t i = 0; i < steps; ++i) {
      const int32_t percent = static_cast<int32_t>(i * 100 / steps);
      const int32_t r = scan_ ? scan_(user_, percent, scale_, 60, i, steps, i, 0) : 0;
      ++progressCalls;
      if (r != 0) return r;
    }
    if (scan_) scan_(user_, 100, scale_, 0, steps, steps, records.size(), 0);
    return 0;
  }
  Status ListChildren(const FileRecord*, int32_t, std::vector<FileRecord>&) override { return 0; }
  Status CountFiles(const FileRecord*, int32_t, uint32_t* count) override {
    *count = 0;
    return 0;
  }
  uint64_t GetFoundCount() override { return records.size(); }
  Status GetPath(const FileRecord* record, std::string* path) override {
    *path = record && record->nodeId ? "folder" + std::to_string(record->nodeId) + "/" : "";
    return 0;
  }
  Status Recover(const FileRecord*, const std::string& path, int32_t) override {
    return copy_ ? copy_(user_, 100, 100, 0, path.c_str()) : 0;
  }
  int32_t NextFreeExtent(uint64_t*, uint64_t* length) override {
    *length = 0;
    return 1;
  }
  Status SetListCallback(ListProgressFn, void*) override { return 0; }
  int32_t ListByType(const std::string&, std::vector<FileRecord>& out) override {
    out.insert(out.end(), records.begin(), records.end());
    return 1;
  }
  Status PrepareFreeMap() override { return 1; }
  Status Extract(const FileRecord*, std::string*, uint8_t*, uint32_t*, ExtractProgressFn, void*) override { return 1; }

 private:
  ScanProgressFn scan_ = nullptr;
  CopyProgressFn copy_ = nullptr;
  void* user_ = nullptr;
  int32_t scale_ = 100;
};

inline FileRecord MakeRecord(const std::string& name, uint64_t size, uint32_t id, uint32_t folderNode = 0) {
  FileRecord r;
  r.SetName(name);
  r.size = size;
  r.recordId = id;
  r.nodeId = folderNode;
  r.intact = 1;
  r.modified = 133000000000000000ull + id;
  return r;
}

}  // namespace mendwell::test

// The four progress windows: scan, search, recovery and image copy. Each is
// a modal dialog over a driver (src/engine) that runs the work on its own
// thread. Widgets are touched only on the GUI thread: the drivers'
// observers run on the worker thread, keep the latest state under a lock of
// their own and ask the GUI thread, through a queued call, to show it.
//
// Cancel protocol: the cancel button (or Escape, or the window's close)
// takes the driver's lock and asks the question; a worker reaching its next
// progress report waits on that lock, so the work pauses while the person
// decides, and the GUI thread's event loop keeps running in the question's
// own loop. A confirmed cancel sets the driver's cancel flag; the window
// then watches the driver's finished flag every 50 ms and closes.
#pragma once

#include <QDialog>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/image_copy_driver.h"
#include "engine/recovery_driver.h"
#include "engine/scan_driver.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeView;

namespace mendwell::gui {

class RecoveryRowsModel;

class ProgressDialog : public QDialog {
  Q_OBJECT
 public:
  // section: the language section of the window's controls; question: the
  // "Messages" key of the cancel question.
  ProgressDialog(QWidget* owner, const char* section, const char* question);
  ~ProgressDialog() override;

  // Starts the worker, shows the window modally and returns its close
  // result once the worker has ended.
  int Run();
  // Re-applies the texts of the window (after a language change).
  virtual void Retranslate();
  bool questionOpen() const { return questionOpen_; }
  bool cancelConfirmed() const { return cancelConfirmed_; }

 signals:
  // The window is shown and its worker runs (tests and the picture tour
  // hook in here).
  void started();
  // A progress report was put on screen.
  void progressShown();

 public slots:
  // The cancel protocol (also behind Escape and the window's close).
  void AskCancel();

 protected:
  virtual void StartWorker() = 0;
  virtual WorkerControl& Control() = 0;
  // The worker has finished (its thread is joined here): close with the
  // right result, or keep the window open (recovery).
  virtual void WorkerFinished() = 0;
  // May a click on cancel ask the question? (Recovery: not after the end.)
  virtual bool CancelAsks() const { return true; }
  virtual void CancelWithoutQuestion() {}
  void Close(int result);
  // Runs `apply` on the GUI thread unless a call is already pending.
  void Schedule();
  virtual void ApplyPending() = 0;

  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

  QLabel* AddLabel(const char* name, bool visible = true);
  QProgressBar* AddProgressBar();
  QPushButton* AddCancelButton(const char* name);

  // Guards the state the observers hand over to the GUI thread.
  std::mutex pendingLock_;

 private:
  void CheckFinished();

  const char* section_;
  const char* question_;
  QEventLoop loop_;
  QTimer poll_;
  int result_ = 0;
  bool closed_ = false;
  bool questionOpen_ = false;
  bool cancelConfirmed_ = false;
  std::atomic<bool> scheduled_{false};
};

// Scan: builds an engine per row and scans it. Result 1 (every row done or
// cancelled) or 3 (no row could get an engine).
class ScanDialog : public ProgressDialog, private ScanObserver {
  Q_OBJECT
 public:
  // mainWindow: owner of the resume question while this window is hidden.
  ScanDialog(QWidget* owner, std::vector<MediumRow*> rows, int32_t professional, EngineFactory factory);
  const std::vector<RowScanStatus>& rowStatus() const { return driver_.rowStatus(); }

 protected:
  void StartWorker() override { driver_.Start(); }
  WorkerControl& Control() override { return driver_.control(); }
  void WorkerFinished() override;
  void ApplyPending() override;

 private:
  void OnStage(const StageInfo& stage) override;
  void OnProgress(const ScanProgressInfo& info) override;
  bool AskResume(const StageInfo& stage) override;
  bool AskResumeHere();

  std::vector<MediumRow*> rows_;
  ScanDriver driver_;
  QLabel* stage_;
  QProgressBar* progress_;
  QLabel* percent_;
  QLabel* sectors_;
  QLabel* files_;
  QLabel* time_;
  // Pending state (pendingLock_).
  bool stageChanged_ = false;
  StageInfo stageInfo_;
  bool progressChanged_ = false;
  ScanProgressInfo progressInfo_;
};

// Search: lists the found files of the chosen types from every scanned
// row. Result 1, or 2 when the person cancelled.
class SearchDialog : public ProgressDialog, private SearchObserver {
  Q_OBJECT
 public:
  SearchDialog(QWidget* owner, std::vector<MediumRow*> rows, std::string filter, std::vector<FoundFile>& found);
  bool completed() const { return driver_.completed(); }

 protected:
  void StartWorker() override { driver_.Start(); }
  WorkerControl& Control() override { return driver_.control(); }
  void WorkerFinished() override;
  void ApplyPending() override;

 private:
  void OnStage(const StageInfo& stage) override;
  void OnProgress(int32_t percent) override;

  SearchDriver driver_;
  QLabel* stage_;
  QProgressBar* progress_;
  QLabel* percent_;
  bool stageChanged_ = false;
  StageInfo stageInfo_;
  int32_t percentValue_ = -1;
};

// Recovery: copies the ticked files into the destination. Result 1 when the
// person closes it after the end, 2 after a confirmed cancel.
class RecoveryDialog : public ProgressDialog, private RecoveryObserver {
  Q_OBJECT
 public:
  RecoveryDialog(QWidget* owner, std::string destination, std::vector<RecoveryItem> items);
  ~RecoveryDialog() override;
  const RecoveryCounters& counters() const { return driver_.counters(); }
  bool detailsShown() const;
  QTreeView* detailList() const { return details_; }
  void Retranslate() override;

 public slots:
  void ToggleDetails();

 protected:
  void StartWorker() override { driver_.Start(); }
  WorkerControl& Control() override { return driver_.control(); }
  void WorkerFinished() override;
  bool CancelAsks() const override;
  void CancelWithoutQuestion() override { Close(1); }
  void ApplyPending() override;

 private:
  void OnProgress(int32_t shownPercent, const std::string& path, const RecoveryCounters& counters) override;
  void OnFileDone(const RecoveryResultRow& row, const RecoveryCounters& counters) override;
  void ShowCounters(const RecoveryCounters& counters);
  void Recentre();

  std::string destination_;
  RecoveryDriver driver_;
  QLabel* current_;
  QLabel* recovered_;
  QLabel* percent_;
  QProgressBar* progress_;
  QTreeView* details_;
  RecoveryRowsModel* rowsModel_;
  QPushButton* openButton_;
  QPushButton* finishButton_;
  QPushButton* cancelButton_;
  QPushButton* detailButton_;
  QSize initialSize_;
  int spacerIndex_ = -1;
  // Pending state (pendingLock_).
  bool progressChanged_ = false;
  int32_t percentValue_ = 0;
  std::string currentPath_;
  RecoveryCounters counters_;
  std::vector<RecoveryResultRow> newRows_;
};

// Image copy: copies a partition or a disk into an image file. Result 1
// complete, 2 cancelled, 3 failed.
class ImageDialog : public ProgressDialog, private ImageCopyObserver {
  Q_OBJECT
 public:
  ImageDialog(QWidget* owner, int32_t diskIndex, uint64_t startSector, uint64_t sectorCount, std::string imagePath);
  Status status() const { return driver_.status(); }

 protected:
  void StartWorker() override {
    driver_.Start();
    Schedule();
  }
  WorkerControl& Control() override { return driver_.control(); }
  void WorkerFinished() override;
  void ApplyPending() override;

 private:
  void OnProgress(const ImageCopyProgress& progress) override;

  std::string imagePath_;
  ImageCopyDriver driver_;
  QLabel* stage_;
  QProgressBar* progress_;
  QLabel* percent_;
  QLabel* sectors_;
  QLabel* time_;
  bool changed_ = false;
  ImageCopyProgress latest_;
};

}  // namespace mendwell::gui

// The preview of a found file: the engine that found it extracts it (to
// memory, or to its preview file in the scan-log folder) on a worker
// thread behind a small modal window with progress and cancel; the same
// worker then turns the copy into what the pane shows (a picture, a
// document's text or first page, an archive listing, a player, or the raw
// bytes), so that a slow document never freezes the window. The pane also
// has a hex view of the extracted bytes.
//
// The engine's preview file is kept while it is shown (the hex view reads
// it) and deleted when the next preview starts or the pane goes; audio and
// video files stay for the player and are overwritten by the next one.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/scan_driver.h"
#include "gui/progress_dialogs.h"
#include "preview/byte_source.h"
#include "preview/preview_kind.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QStackedWidget;
class QTabWidget;

namespace mendwell::gui {

class HexView;
class MediaPane;

// Serialises the extractions of the preview and the thumbnails, which may
// run on different threads, through one engine.
std::mutex& EngineExtractLock();

struct PreviewResult {
  enum class Show { kNothing, kText, kPicture, kMessage, kMedia };
  PreviewKind kind = PreviewKind::kRaw;
  Status status = kOk;          // the extraction's
  Show show = Show::kNothing;
  QString text;                 // text, or the message shown centred
  QImage picture;
  std::string target;           // the engine's preview file, "" when it went to memory
  std::vector<uint8_t> memory;  // the bytes extracted to memory
  bool listing = false;         // the text is an archive listing
  bool listingCut = false;      // an archive listing stopped at a limit
};

// Builds what a preview shows once the file is extracted (worker thread).
// cancel: set when the person cancels; pdfPicture: where a PDF page is
// drawn.
void BuildPreview(const FileRecord& record, PreviewResult* result, const std::atomic<bool>* cancel,
                  const std::string& pdfPicture);

// The extraction window. Result 1 when the file was extracted (or the
// extraction failed: the pane then shows what came), 2 when cancelled.
class PreviewProcessDialog : public ProgressDialog {
  Q_OBJECT
 public:
  PreviewProcessDialog(QWidget* owner, const FoundFile& file);
  ~PreviewProcessDialog() override;
  PreviewResult TakeResult() { return std::move(result_); }
  void Retranslate() override;

 protected:
  void StartWorker() override;
  WorkerControl& Control() override { return control_; }
  void WorkerFinished() override;
  void ApplyPending() override;

 private:
  static int32_t Progress(void* user, int32_t percent, int32_t error);
  void Work();

  FoundFile file_;
  WorkerControl control_;
  std::thread worker_;
  PreviewResult result_;
  QLabel* name_;
  QLabel* stage_;
  QProgressBar* progress_;
  QLabel* percent_;
  int32_t percentValue_ = -1;  // pendingLock_
};

// The preview pane of the results page.
class PreviewPane : public QWidget {
  Q_OBJECT
 public:
  explicit PreviewPane(QWidget* parent = nullptr);
  ~PreviewPane() override;

  // Empties the pane, stops the player and deletes the last preview file.
  void Clear();
  // A message centred in the pane (a folder, a picture that cannot be drawn).
  void ShowMessage(const QString& text);
  void ShowResult(PreviewResult result);
  void Retranslate();

  QPlainTextEdit* textView() const { return text_; }
  QLabel* pictureView() const { return picture_; }
  QLabel* messageView() const { return message_; }
  MediaPane* mediaPane();
  HexView* hexView() const { return hex_; }
  QTabWidget* tabs() const { return tabs_; }
  QWidget* currentView() const;
  const QImage& picture() const { return image_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ScalePicture();

  QTabWidget* tabs_;
  QStackedWidget* stack_;
  QPlainTextEdit* text_;
  QLabel* picture_;
  QLabel* message_;
  QLabel* hint_;
  MediaPane* media_ = nullptr;
  HexView* hex_;
  QImage image_;
  ByteSource bytes_;
  std::string kept_;  // preview file to delete with the next preview
};

}  // namespace mendwell::gui

#include "gui/preview.h"

#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/language_manager.h"
#include "engine/display_text.h"
#include "engine/file_classification.h"
#include "engine/scan_log_store.h"
#include "gui/gui_text.h"
#include "gui/hex_view.h"
#include "gui/media_pane.h"
#include "gui/picture_decode.h"
#include "platform/paths.h"
#include "preview/document_view.h"

namespace mendwell::gui {

std::mutex& EngineExtractLock() {
  static std::mutex lock;
  return lock;
}

namespace {

QString RawOf(const uint8_t* bytes, size_t n) {
  const std::string raw = RawText(bytes, n);
  return QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size()));
}

// The first bytes of a file as raw text (a document whose previewer failed).
QString RawOfFile(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray head = file.read(kDocumentFallbackBytes);
  return RawOf(reinterpret_cast<const uint8_t*>(head.constData()), static_cast<size_t>(head.size()));
}

}  // namespace

void BuildPreview(const FileRecord& record, PreviewResult* r, const std::atomic<bool>* cancel,
                  const std::string& pdfPicture) {
  using Show = PreviewResult::Show;
  r->kind = PreviewKindOf(record.Name(), record.isFolder != 0);
  // A document the engine gave in memory is written out for its previewer.
  if (r->target.empty() && r->status == kOk && !r->memory.empty() &&
      (r->kind == PreviewKind::kDocument || r->kind == PreviewKind::kPdf)) {
    const std::string copy = DefaultScanLogRoot() + "/preview." + ExtensionOfName(record.Name());
    CreateDirectories(DefaultScanLogRoot());
    QFile out(QString::fromStdString(copy));
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
        out.write(reinterpret_cast<const char*>(r->memory.data()), static_cast<qint64>(r->memory.size())) ==
            static_cast<qint64>(r->memory.size())) {
      r->target = copy;
      r->memory.clear();
    }
  }
  if (r->target.empty()) {
    // After a failed extraction the buffer holds no file: the pane stays
    // empty (the hex view still shows what came).
    if (r->status != kOk) return;
    r->text = RawOf(r->memory.data(), r->memory.size());
    r->show = r->text.isEmpty() ? Show::kNothing : Show::kText;
    return;
  }
  const QString target = QString::fromStdString(r->target);
  switch (r->kind) {
    case PreviewKind::kAudio:
    case PreviewKind::kVideo:
      r->show = Show::kMedia;
      return;
    case PreviewKind::kPdf:
    case PreviewKind::kDocument: {
      auto viewer = MakeDocumentView(ExtensionOfName(record.Name()), pdfPicture);
      if (viewer) {
        viewer->SetCancel(cancel);
        QString out;
        if (viewer->Convert(r->target, &out) == kOk) {
          if (r->kind == PreviewKind::kPdf) {
            if (DecodePicture(out, QSize(), &r->picture)) {
              r->show = Show::kPicture;
              return;
            }
            r->text = Msg("MSG0905");
            r->show = Show::kMessage;
            return;
          }
          if (auto* zip = dynamic_cast<CZIP*>(viewer.get())) {
            r->listing = true;
            r->listingCut = zip->cut();
          }
          r->text = out;
          r->show = Show::kText;
          return;
        }
      } else if (DecodePicture(target, QSize(), &r->picture)) {
        r->show = Show::kPicture;
        return;
      }
      r->text = RawOfFile(r->target);
      r->show = r->text.isEmpty() ? Show::kNothing : Show::kText;
      return;
    }
    default:
      if (DecodePicture(target, QSize(), &r->picture)) {
        r->show = Show::kPicture;
      } else {
        r->text = Msg("MSG0905");
        r->show = Show::kMessage;
      }
      return;
  }
}

// ---------------------------------------------------------------------------
// PreviewProcessDialog

PreviewProcessDialog::PreviewProcessDialog(QWidget* owner, const FoundFile& file)
    : ProgressDialog(owner, "PreviewProcessWnd", "MSG0903"), file_(file) {
  name_ = AddLabel("FileName");
  stage_ = AddLabel("stage");
  progress_ = AddProgressBar();
  percent_ = AddLabel("percent");
  AddCancelButton("cancelbtn");
  setMinimumSize(450, 250);
}

PreviewProcessDialog::~PreviewProcessDialog() {
  if (worker_.joinable()) {
    control_.RequestCancel();
    worker_.join();
  }
}

void PreviewProcessDialog::Retranslate() {
  ProgressDialog::Retranslate();
  const std::string name(file_.record.Name());
  name_->setText(Utf8(name));
  stage_->setText(Utf8(FormatChecked("%s %s", "ss", Language().Text("Messages", "MSG0902").c_str(), name.c_str())));
}

void PreviewProcessDialog::StartWorker() {
  worker_ = std::thread([this] { Work(); });
}

int32_t PreviewProcessDialog::Progress(void* user, int32_t percent, int32_t) {
  auto* self = static_cast<PreviewProcessDialog*>(user);
  {
    // Waits here while the cancel question is open.
    std::lock_guard<std::mutex> hold(self->control_.lock());
    if (self->control_.cancelRequested()) return RESULT_CANCELLED;
  }
  {
    std::lock_guard<std::mutex> hold(self->pendingLock_);
    self->percentValue_ = std::clamp(percent, 0, 100);
  }
  self->Schedule();
  return 0;
}

void PreviewProcessDialog::Work() {
  PreviewResult& r = result_;
  if (file_.engine) {
    std::vector<uint8_t> buffer(kPreviewMemoryBytes);
    uint32_t size = kPreviewMemoryBytes;
    std::string target;
    {
      std::lock_guard<std::mutex> hold(EngineExtractLock());
      r.status = file_.engine->Extract(&file_.record, &target, buffer.data(), &size, &Progress, this);
    }
    r.target = target;
    if (target.empty() && r.status != RESULT_CANCELLED) {
      buffer.resize(std::min<uint32_t>(size, kPreviewMemoryBytes));
      r.memory = std::move(buffer);
    }
  } else {
    r.status = kErrInvalidParameter;
  }
  if (r.status != RESULT_CANCELLED && !control_.cancelRequested())
    BuildPreview(file_.record, &r, control_.cancelFlag(), DefaultScanLogRoot() + "/tmp.jpg");
  control_.MarkFinished();
}

void PreviewProcessDialog::WorkerFinished() {
  worker_.join();
  // A cancel confirmed after the file was extracted still shows nothing.
  const bool cancelled = result_.status == RESULT_CANCELLED || cancelConfirmed();
  if (cancelled && !IsMediaKind(PreviewKindOf(file_.record.Name(), false)) && !result_.target.empty())
    RemoveFile(result_.target);
  Close(cancelled ? 2 : 1);
}

void PreviewProcessDialog::ApplyPending() {
  std::lock_guard<std::mutex> hold(pendingLock_);
  if (percentValue_ < 0) return;
  progress_->setValue(percentValue_);
  percent_->setText(
      Utf8(FormatChecked("%s %d%%", "sd", Language().Text("Messages", "MSG0901").c_str(), percentValue_)));
}

// ---------------------------------------------------------------------------
// PreviewPane

PreviewPane::PreviewPane(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("PreviewPane"));
  text_ = new QPlainTextEdit(this);
  text_->setObjectName(QStringLiteral("PreviewEdit"));
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  picture_ = new QLabel(this);
  picture_->setObjectName(QStringLiteral("PreviewPicture"));
  picture_->setAlignment(Qt::AlignCenter);
  picture_->setMinimumSize(1, 1);
  picture_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  picture_->installEventFilter(this);
  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("PreviewMessage"));
  message_->setAlignment(Qt::AlignCenter);
  message_->setWordWrap(true);
  // What the empty pane says, so that a user knows how to fill it.
  hint_ = new QLabel(this);
  hint_->setObjectName(QStringLiteral("PreviewHint"));
  hint_->setAlignment(Qt::AlignCenter);
  hint_->setWordWrap(true);
  hint_->setEnabled(false);
  stack_ = new QStackedWidget(this);
  stack_->addWidget(hint_);
  stack_->addWidget(message_);
  stack_->addWidget(text_);
  stack_->addWidget(picture_);
  hex_ = new HexView(this);
  hex_->SetSource(&bytes_);
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("PreviewTabs"));
  tabs_->addTab(stack_, QString());
  tabs_->addTab(hex_, QString());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(tabs_);
  Retranslate();
}

PreviewPane::~PreviewPane() { Clear(); }

MediaPane* PreviewPane::mediaPane() {
  // Made on first use: the multimedia back end starts only when needed.
  if (!media_) {
    media_ = new MediaPane(this);
    stack_->addWidget(media_);
  }
  return media_;
}

QWidget* PreviewPane::currentView() const { return stack_->currentWidget(); }

void PreviewPane::Clear() {
  if (media_) media_->Stop();
  text_->clear();
  message_->clear();
  picture_->clear();
  image_ = QImage();
  bytes_.Clear();
  hex_->SetSource(&bytes_);
  if (!kept_.empty()) RemoveFile(kept_);
  kept_.clear();
  stack_->setCurrentWidget(hint_);
}

void PreviewPane::ShowMessage(const QString& text) {
  message_->setText(text);
  stack_->setCurrentWidget(message_);
  tabs_->setCurrentIndex(0);
}

void PreviewPane::ShowResult(PreviewResult r) {
  using Show = PreviewResult::Show;
  Clear();
  if (!r.target.empty()) {
    bytes_.OpenFile(r.target);
    if (!IsMediaKind(r.kind)) kept_ = r.target;
  } else {
    bytes_.SetBytes(std::move(r.memory));
  }
  hex_->SetSource(&bytes_);
  switch (r.show) {
    case Show::kNothing:
      stack_->setCurrentWidget(message_);
      break;
    case Show::kText:
      // The listing's columns (time, size, name) get their titles above
      // the rule that heads them.
      if (r.listing)
        r.text.prepend(QStringLiteral("%1  %2  %3\n")
                           .arg(GuiText("ListingModified"), -19)
                           .arg(GuiText("ListingSize"), 12)
                           .arg(GuiText("ListingName")));
      if (r.listingCut) r.text += GuiText("ListingCut") + QLatin1Char('\n');
      text_->setPlainText(r.text);
      stack_->setCurrentWidget(text_);
      break;
    case Show::kPicture:
      image_ = std::move(r.picture);
      stack_->setCurrentWidget(picture_);
      ScalePicture();
      break;
    case Show::kMessage:
      ShowMessage(r.text);
      break;
    case Show::kMedia:
      mediaPane()->Open(QString::fromStdString(r.target), r.kind == PreviewKind::kVideo);
      stack_->setCurrentWidget(media_);
      break;
  }
}

void PreviewPane::ScalePicture() {
  if (image_.isNull()) return;
  const QSize box = picture_->size();
  QImage shown = image_;
  // Shrunk to the pane, never blown up.
  if (image_.width() > box.width() || image_.height() > box.height())
    shown = image_.scaled(box.expandedTo(QSize(1, 1)), Qt::KeepAspectRatio, Qt::SmoothTransformation);
  picture_->setPixmap(QPixmap::fromImage(shown));
}

bool PreviewPane::eventFilter(QObject* watched, QEvent* event) {
  if (watched == picture_ && event->type() == QEvent::Resize) ScalePicture();
  return QWidget::eventFilter(watched, event);
}

void PreviewPane::Retranslate() {
  tabs_->setTabText(0, GuiText("PreviewTab"));
  hint_->setText(GuiText("PreviewHint"));
  tabs_->setTabText(1, GuiText("HexTab"));
  hex_->Retranslate();
  if (media_) media_->Retranslate();
}

}  // namespace mendwell::gui

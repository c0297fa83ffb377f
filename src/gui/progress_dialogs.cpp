#include "gui/progress_dialogs.h"

#include <QAbstractTableModel>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include "app/language_manager.h"
#include "app/scan_texts.h"
#include "engine/display_text.h"
#include "gui/gui_text.h"
#include "gui/message_box.h"

namespace mendwell::gui {

namespace {

QString PercentText(const char* key, int percent) {
  return Utf8(FormatChecked("%s %d%%", "sd", Language().Text("Messages", key).c_str(), percent));
}

// The duration text in the current language ("1 Hour 2 Min", "59 Sec" in
// English), from the formats of the language file.
std::string Duration(int64_t s) {
  const char* key = s >= 3600 ? "DurationHours" : s >= 60 ? "DurationMinutes" : "DurationSeconds";
  const std::string format = Language().Text("Gui", key);
  if (format.empty()) return DurationText(s);
  if (s >= 3600) return FormatChecked(format, "dd", static_cast<int>(s / 3600), static_cast<int>(s % 3600 / 60));
  if (s >= 60) return FormatChecked(format, "dd", static_cast<int>(s / 60), static_cast<int>(s % 60));
  return FormatChecked(format, "d", static_cast<int>(s));
}

QString TimeText(int32_t secondsLeft, const char* estimatingKey, const char* leftKey, bool blank) {
  if (secondsLeft < 0) return Msg(estimatingKey);
  const std::string left = Language().Text("Messages", leftKey);
  return Utf8(left + (blank ? " " : "") + Duration(secondsLeft));
}

QString CountText(const char* key, uint64_t done, uint64_t total) {
  return Msg(key) + QStringLiteral(" %1 / %2").arg(done).arg(total);
}

}  // namespace

// ---------------------------------------------------------------------------
// ProgressDialog

ProgressDialog::ProgressDialog(QWidget* owner, const char* section, const char* question)
    : QDialog(owner), section_(section), question_(question) {
  setObjectName(QString::fromLatin1(section));
  setWindowModality(Qt::ApplicationModal);
  poll_.setInterval(50);
  connect(&poll_, &QTimer::timeout, this, &ProgressDialog::CheckFinished);
  new QVBoxLayout(this);
}

ProgressDialog::~ProgressDialog() = default;

QLabel* ProgressDialog::AddLabel(const char* name, bool visible) {
  auto* label = new QLabel(this);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  label->setVisible(visible);
  label->setMinimumWidth(380);
  layout()->addWidget(label);
  return label;
}

QProgressBar* ProgressDialog::AddProgressBar() {
  auto* bar = new QProgressBar(this);
  bar->setObjectName(QStringLiteral("progress"));
  bar->setRange(0, 100);
  bar->setValue(0);
  bar->setTextVisible(false);
  layout()->addWidget(bar);
  return bar;
}

QPushButton* ProgressDialog::AddCancelButton(const char* name) {
  auto* button = new QPushButton(this);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoDefault(false);
  connect(button, &QPushButton::clicked, this, &ProgressDialog::AskCancel);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(button);
  static_cast<QVBoxLayout*>(layout())->addStretch(1);
  static_cast<QVBoxLayout*>(layout())->addLayout(row);
  return button;
}

void ProgressDialog::Retranslate() { ApplySection(this, section_); }

int ProgressDialog::Run() {
  Retranslate();
  adjustSize();
  if (QWidget* owner = parentWidget()) {
    QRect frame = geometry();
    frame.moveCenter(owner->window()->geometry().center());
    move(frame.topLeft());
  }
  show();
  StartWorker();
  poll_.start();
  emit started();
  // An event loop of its own rather than exec(): the scan window hides
  // itself while the resume question is open, which would end exec().
  if (!closed_) loop_.exec(QEventLoop::DialogExec);
  poll_.stop();
  hide();
  return result_;
}

void ProgressDialog::Close(int result) {
  if (closed_) return;
  closed_ = true;
  result_ = result;
  poll_.stop();
  loop_.quit();
}

void ProgressDialog::CheckFinished() {
  if (questionOpen_ || closed_ || !Control().finished()) return;
  poll_.stop();
  WorkerFinished();
}

void ProgressDialog::AskCancel() {
  if (closed_ || questionOpen_) return;
  if (!CancelAsks()) {
    CancelWithoutQuestion();
    return;
  }
  if (Control().finished()) {
    CheckFinished();
    return;
  }
  questionOpen_ = true;
  Control().BeginCancelQuestion();
  const bool confirmed = ShowMessageBox(kMessageQuestion, this, Msg(question_)) == kAnswerOk;
  if (confirmed) {
    Control().RequestCancel();
    cancelConfirmed_ = true;
  }
  // Not EndCancelQuestion: it would wait for the worker on this thread.
  Control().lock().unlock();
  questionOpen_ = false;
  if (!closed_) {
    poll_.start();
    CheckFinished();
  }
}

void ProgressDialog::Schedule() {
  if (scheduled_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        scheduled_.store(false);
        ApplyPending();
        emit progressShown();
      },
      Qt::QueuedConnection);
}

void ProgressDialog::keyPressEvent(QKeyEvent* event) {
  // Enter does nothing; Escape is the cancel button.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;
  if (event->key() == Qt::Key_Escape) {
    AskCancel();
    return;
  }
  QDialog::keyPressEvent(event);
}

void ProgressDialog::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (!closed_) AskCancel();
}

void ProgressDialog::reject() { AskCancel(); }

// ---------------------------------------------------------------------------
// ScanDialog

ScanDialog::ScanDialog(QWidget* owner, std::vector<MediumRow*> rows, int32_t professional, EngineFactory factory)
    : ProgressDialog(owner, "ScanWnd", "MSG0709"),
      rows_(rows),
      driver_(std::move(rows), professional, *this, std::move(factory)) {
  driver_.SetSkipRowsWithoutEngine(true);
  stage_ = AddLabel("stage");
  progress_ = AddProgressBar();
  percent_ = AddLabel("percent");
  sectors_ = AddLabel("sectors", false);
  files_ = AddLabel("totalfile", false);
  time_ = AddLabel("time");
  AddCancelButton("cancelbtn");
  setMinimumSize(450, 250);
}

void ScanDialog::OnStage(const StageInfo& stage) {
  {
    std::lock_guard<std::mutex> hold(pendingLock_);
    stageInfo_ = stage;
    stageChanged_ = true;
  }
  Schedule();
}

void ScanDialog::OnProgress(const ScanProgressInfo& info) {
  {
    std::lock_guard<std::mutex> hold(pendingLock_);
    progressInfo_ = info;
    progressChanged_ = true;
  }
  Schedule();
}

void ScanDialog::ApplyPending() {
  std::lock_guard<std::mutex> hold(pendingLock_);
  if (stageChanged_) {
    stageChanged_ = false;
    stage_->setText(Utf8(ScanStageText(Language(), stageInfo_)));
  }
  if (progressChanged_) {
    progressChanged_ = false;
    const ScanProgressInfo& p = progressInfo_;
    progress_->setValue(p.shownPercent);
    time_->setText(TimeText(p.secondsLeft, "MSG0705", "MSG0708", false));
    percent_->setText(PercentText("MSG0704", p.shownPercent));
    sectors_->setVisible(p.hasSectors);
    files_->setVisible(p.hasSectors);
    if (p.hasSectors) {
      sectors_->setText(CountText("MSG0706", p.sectorsDone, p.sectorsTotal));
      files_->setText(Msg("MSG0707") + QStringLiteral(" %1").arg(p.filesFound));
    }
  }
}

bool ScanDialog::AskResume(const StageInfo&) {
  bool resume = true;
  QMetaObject::invokeMethod(this, [this, &resume] { resume = AskResumeHere(); }, Qt::BlockingQueuedConnection);
  return resume;
}

bool ScanDialog::AskResumeHere() {
  // The question belongs to the main window; this window steps aside.
  hide();
  // Escape keeps the earlier scan: answering Cancel deletes its log.
  const int answer = ShowMessageBox(kMessageQuestion, parentWidget(), Msg("MSG1206"), kAnswerOk);
  show();
  return answer == kAnswerOk;
}

void ScanDialog::WorkerFinished() {
  driver_.Wait();
  bool anyEngine = false;
  for (MediumRow* row : rows_) anyEngine = anyEngine || row->engine != nullptr;
  const bool cancelled = Control().cancelRequested();
  Close(anyEngine || cancelled || rows_.empty() ? kScanResultDone : kScanResultNoEngine);
}

// ---------------------------------------------------------------------------
// SearchDialog

SearchDialog::SearchDialog(QWidget* owner, std::vector<MediumRow*> rows, std::string filter,
                           std::vector<FoundFile>& found)
    : ProgressDialog(owner, "SearchProcessWnd", "MSG1205"), driver_(std::move(rows), std::move(filter), found, *this) {
  stage_ = AddLabel("stage");
  progress_ = AddProgressBar();
  percent_ = AddLabel("percent");
  AddCancelButton("cancelbtn");
  setMinimumSize(450, 220);
}

void SearchDialog::OnStage(const StageInfo& stage) {
  {
    std::lock_guard<std::mutex> hold(pendingLock_);
    stageInfo_ = stage;
    stageChanged_ = true;
  }
  Schedule();
}

void SearchDialog::OnProgress(int32_t percent) {
  {
    std::lock_guard<std::mutex> hold(pendingLock_);
    percentValue_ = percent;
  }
  Schedule();
}

void SearchDialog::ApplyPending() {
  std::lock_guard<std::mutex> hold(pendingLock_);
  if (stageChanged_) {
    stageChanged_ = false;
    stage_->setText(Utf8(SearchStageText(Language(), stageInfo_)));
  }
  if (percentValue_ >= 0) {
    progress_->setValue(percentValue_);
    percent_->setText(PercentText("MSG1204", percentValue_));
  }
}

void SearchDialog::WorkerFinished() {
  driver_.Wait();
  Close(cancelConfirmed() ? 2 : 1);
}

// ---------------------------------------------------------------------------
// RecoveryDialog

// The detail list: failures at the top (red), successes below.
class RecoveryRowsModel : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : static_cast<int>(rows_.size()); }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 2; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const RecoveryResultRow& r = rows_[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
      return index.column() == 0 ? Utf8(r.path) : (r.error == 0 ? Msg("MSG1225") : Utf8(r.text));
    if (role == Qt::ForegroundRole && r.error != 0) return QColor(Qt::red);
    if (role == Qt::TextAlignmentRole)
      return int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == 0 ? GuiText("DetailFile") : GuiText("DetailStatus");
  }
  void Add(const std::vector<RecoveryResultRow>& rows) {
    for (const RecoveryResultRow& r : rows) {
      if (r.error != 0) {
        beginInsertRows({}, 0, 0);
        rows_.push_front(r);
      } else {
        const int at = static_cast<int>(rows_.size());
        beginInsertRows({}, at, at);
        rows_.push_back(r);
      }
      endInsertRows();
    }
  }
  void Refresh() {
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, 1));
    emit headerDataChanged(Qt::Horizontal, 0, 1);
  }

 private:
  std::deque<RecoveryResultRow> rows_;
};

RecoveryDialog::RecoveryDialog(QWidget* owner, std::string destination, std::vector<RecoveryItem> items)
    : ProgressDialog(owner, "RecoverProcessWnd", "MSG1103"),
      destination_(destination),
      driver_(std::move(destination), std::move(items), *this) {
  current_ = AddLabel("current");
  current_->setMinimumWidth(460);
  current_->setMaximumWidth(QWIDGETSIZE_MAX);
  recovered_ = AddLabel("recovered");
  percent_ = AddLabel("percent");
  progress_ = AddProgressBar();
  rowsModel_ = new RecoveryRowsModel(this);
  details_ = new QTreeView(this);
  details_->setObjectName(QStringLiteral("DetailList"));
  details_->setModel(rowsModel_);
  details_->setRootIsDecorated(false);
  details_->setUniformRowHeights(true);
  details_->setTextElideMode(Qt::ElideMiddle);
  details_->header()->setStretchLastSection(false);
  details_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  details_->header()->setSectionResizeMode(1, QHeaderView::Interactive);
  details_->header()->resizeSection(1, 180);
  details_->hide();
  static_cast<QVBoxLayout*>(layout())->addWidget(details_, 1);
  static_cast<QVBoxLayout*>(layout())->addStretch(1);
  spacerIndex_ = layout()->count() - 1;

  auto make = [this](const char* name) {
    auto* b = new QPushButton(this);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    return b;
  };
  detailButton_ = make("DetailBtn");
  openButton_ = make("OpenBtn");
  finishButton_ = make("FinishBtn");
  cancelButton_ = make("CancelBtn");
  finishButton_->hide();
  connect(detailButton_, &QPushButton::clicked, this, &RecoveryDialog::ToggleDetails);
  connect(openButton_, &QPushButton::clicked, this,
          [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(Utf8(destination_))); });
  connect(finishButton_, &QPushButton::clicked, this, [this] { Close(1); });
  connect(cancelButton_, &QPushButton::clicked, this, &ProgressDialog::AskCancel);
  auto* row = new QHBoxLayout;
  row->addWidget(detailButton_);
  row->addStretch(1);
  row->addWidget(openButton_);
  row->addWidget(finishButton_);
  row->addWidget(cancelButton_);
  static_cast<QVBoxLayout*>(layout())->addLayout(row);
  setMinimumSize(500, 250);
  setSizeGripEnabled(true);
}

RecoveryDialog::~RecoveryDialog() = default;

void RecoveryDialog::Retranslate() {
  ProgressDialog::Retranslate();
  rowsModel_->Refresh();
  ShowCounters(driver_.counters());
}

bool RecoveryDialog::detailsShown() const { return !details_->isHidden(); }

void RecoveryDialog::ToggleDetails() {
  if (initialSize_.isEmpty()) initialSize_ = size();
  auto* box = static_cast<QVBoxLayout*>(layout());
  if (!details_->isHidden()) {
    details_->hide();
    box->setStretch(spacerIndex_, 1);
    resize(initialSize_);
  } else {
    const QSize now = size();
    details_->show();
    // The list takes the room the window grows by.
    box->setStretch(spacerIndex_, 0);
    resize(now.width() + 150, now.height() + 300);
  }
  Recentre();
}

void RecoveryDialog::Recentre() {
  QRect frame = geometry();
  if (QWidget* owner = parentWidget())
    frame.moveCenter(owner->window()->geometry().center());
  else if (QScreen* screen = QGuiApplication::primaryScreen())
    frame.moveCenter(screen->availableGeometry().center());
  move(frame.topLeft());
}

bool RecoveryDialog::CancelAsks() const { return finishButton_->isHidden(); }

void RecoveryDialog::OnProgress(int32_t shownPercent, const std::string& path, const RecoveryCounters& counters) {
  {
    std::lock_guard<std::mutex> hold(pendingLock_);
    percentValue_ = shownPercent;
    currentPath_ = path;
    counters_ = counters;
    progressChanged_ = true;
  }
  Schedule();
}

void RecoveryDialog::OnFileDone(const RecoveryResultRow& row, const RecoveryCounters& counters) {
  {
    std::lock_guard<std::mutex> hold(pendingLock_);
    newRows_.push_back(row);
    counters_ = counters;
    progressChanged_ = true;
  }
  Schedule();
}

void RecoveryDialog::ShowCounters(const RecoveryCounters& c) {
  recovered_->setText(Utf8(FormatChecked(Language().Text("Messages", "MSG1102"), "dddd", c.processed, c.total,
                                         c.processed - c.failed, c.failed)));
}

void RecoveryDialog::ApplyPending() {
  std::vector<RecoveryResultRow> rows;
  {
    std::lock_guard<std::mutex> hold(pendingLock_);
    rows.swap(newRows_);
    if (progressChanged_) {
      progressChanged_ = false;
      progress_->setValue(percentValue_);
      current_->setText(Utf8(currentPath_));
      percent_->setText(PercentText("MSG1101", percentValue_));
      ShowCounters(counters_);
    }
  }
  rowsModel_->Add(rows);
}

void RecoveryDialog::WorkerFinished() {
  driver_.Wait();
  ApplyPending();
  if (!driver_.finishShown()) {
    Close(2);
    return;
  }
  ShowCounters(driver_.counters());
  progress_->setValue(100);
  percent_->setText(PercentText("MSG1101", 100));
  current_->setText(Msg("MSG1005"));
  finishButton_->show();
  cancelButton_->hide();
  finishButton_->setDefault(true);
  // A failure is worth seeing without a click.
  if (driver_.counters().failed > 0 && details_->isHidden()) ToggleDetails();
}

// ---------------------------------------------------------------------------
// ImageDialog

ImageDialog::ImageDialog(QWidget* owner, int32_t diskIndex, uint64_t startSector, uint64_t sectorCount,
                         std::string imagePath)
    : ProgressDialog(owner, "CreateImageWnd", "MSG0306"),
      imagePath_(imagePath),
      driver_(diskIndex, startSector, sectorCount, std::move(imagePath), *this) {
  stage_ = AddLabel("stage");
  progress_ = AddProgressBar();
  percent_ = AddLabel("percent");
  sectors_ = AddLabel("sectors");
  time_ = AddLabel("time");
  AddCancelButton("cancelbtn");
  setMinimumSize(450, 250);
}

void ImageDialog::OnProgress(const ImageCopyProgress& progress) {
  {
    std::lock_guard<std::mutex> hold(pendingLock_);
    latest_ = progress;
    changed_ = true;
  }
  Schedule();
}

void ImageDialog::ApplyPending() {
  std::lock_guard<std::mutex> hold(pendingLock_);
  stage_->setText(Msg("MSG0302") + QLatin1Char(' ') + Utf8(imagePath_));
  if (!changed_) return;
  changed_ = false;
  progress_->setValue(latest_.percent);
  percent_->setText(PercentText("MSG0301", latest_.percent));
  sectors_->setText(CountText("MSG0303", latest_.sectorsDone, latest_.sectorsTotal));
  time_->setText(TimeText(latest_.secondsLeft, "MSG0304", "MSG0305", true));
}

void ImageDialog::WorkerFinished() {
  driver_.Wait();
  Close(driver_.result());
}

}  // namespace mendwell::gui

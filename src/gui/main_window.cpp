#include "gui/main_window.h"

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/destination_check.h"
#include "app/disk_access.h"
#include "app/image_destination.h"
#include "app/language_manager.h"
#include "app/medium_rows.h"
#include "app/scan_texts.h"
#include "engine/display_text.h"
#include "engine/scan_log_store.h"
#include "factory/engine_factory.h"
#include "gui/device_monitor.h"
#include "gui/icons.h"
#include "gui/gui_text.h"
#include "gui/message_box.h"
#include "gui/preview.h"
#include "gui/preview_players.h"
#include "gui/progress_dialogs.h"
#include "gui/results_page.h"
#include "platform/paths.h"

namespace mendwell::gui {

namespace {

const char* const kCategoryBoxNames[kTypeGroupCount] = {"ChkPhoto", "ChkMusic",   "ChkVideo",
                                                        "ChkOffice", "ChkArchive", "ChkOther"};
const char* const kGroupNames[kTypeGroupCount] = {"FileTypePhoto", "FileTypeAudio", "FileTypeVideo",
                                                  "FileTypeOffice", "FileTypeZip",   "FileTypeOther"};
const char* const kGroupTitleKeys[kTypeGroupCount] = {"MSG0807", "MSG0808", "MSG0809",
                                                      "MSG0810", "MSG0811", "MSG0812"};

struct ModeButton {
  const char* name;
  const char* hint;
  int professional;  // -1: keep
  bool createImage;
  ModeIcon icon;
};
const ModeButton kModes[] = {
    {"BtnDeletedRecovery", "MSG0101", 0, false, ModeIcon::kDeleted},
    {"BtnFormattedRecovery", "MSG0102", 1, false, ModeIcon::kFormatted},
    {"BtnDeepRecovery", "MSG0103", 1, false, ModeIcon::kDeep},
    {"BtnCreateImageMode", "MSG0104", -1, true, ModeIcon::kImage},
};

QPushButton* Button(QWidget* parent, const char* name) {
  auto* b = new QPushButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setAutoDefault(false);
  return b;
}

QLabel* Label(QWidget* parent, const char* name) {
  auto* l = new QLabel(parent);
  l->setObjectName(QString::fromLatin1(name));
  return l;
}

// "%s %s" of a message and a value.
QString Format(const char* key, const char* text) {
  return Utf8(FormatChecked("%s %s", "ss", Language().Text("Messages", key).c_str(), text));
}

QString OptionText(const FileTypeOption& option) {
  QString text = Text("FileTypes", option.id);
  if (std::string(option.id) == "other") return text;
  QStringList exts;
  for (const std::string& e : OptionExtensions(option)) exts << QStringLiteral(".") + QString::fromStdString(e);
  return text + QStringLiteral(" (") + exts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), factory_(&CreateRowEngine) {
  setObjectName(QStringLiteral("FileRecoveryWnd"));
  setWindowTitle(QStringLiteral("Free Mendwell"));
  setMinimumSize(1000, 650);
  resize(1000, 650);

  choosers_.recoveryFolder = [](QWidget* owner) {
    return QFileDialog::getExistingDirectory(owner, Msg("MSG1221"), QString(), QFileDialog::ShowDirsOnly);
  };
  choosers_.imageToLoad = [](QWidget* owner) {
    return QFileDialog::getOpenFileName(owner, QString(), QString(),
                                        Msg("MSG1222") + QStringLiteral(";;") + Msg("MSG1223"));
  };
  choosers_.imageToCreate = [](QWidget* owner, const QString& proposed) {
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(Msg("MSG1222"));
    dialog.setDefaultSuffix(QStringLiteral("img"));
    dialog.selectFile(proposed);
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                    : QString();
  };

  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("Central"));
  setCentralWidget(central);

  // Header: product name and the assistance menu.
  header_ = new QFrame(central);
  header_->setObjectName(QStringLiteral("Header"));
  productName_ = Label(header_, "LblProductName");
  assist_ = new QToolButton(header_);
  assist_->setObjectName(QStringLiteral("BtnAssist"));
  assist_->setPopupMode(QToolButton::InstantPopup);
  assist_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  menu_ = new QMenu(assist_);
  menu_->setObjectName(QStringLiteral("MenuWnd"));
  languageMenu_ = menu_->addMenu(QString());
  languageMenu_->setObjectName(QStringLiteral("item_language"));
  menu_->addSeparator();
  QAction* about = menu_->addAction(QString());
  about->setObjectName(QStringLiteral("item_about"));
  QAction* exit = menu_->addAction(QString());
  exit->setObjectName(QStringLiteral("item_exit"));
  assist_->setMenu(menu_);
  connect(languageMenu_, &QMenu::aboutToShow, this, [this] {
    languageMenu_->clear();
    for (const auto& [id, text] : Language().Languages()) {
      QAction* action = languageMenu_->addAction(Utf8(text));
      action->setObjectName(QString::fromStdString(id));
      action->setCheckable(true);
      action->setChecked(id == Language().CurrentLanguage());
      const std::string chosen = id;
      connect(action, &QAction::triggered, this, [this, chosen] { SwitchLanguage(chosen); });
    }
  });
  connect(about, &QAction::triggered, this, [this] {
    ShowMessageBox(kMessageInformation, this,
                   Msg("MSG1209") + QStringLiteral(" ") + QCoreApplication::applicationVersion() + QStringLiteral("\n\n") +
                       GuiText("AboutText"));
  });
  connect(exit, &QAction::triggered, this, &QWidget::close);
  auto* headerLayout = new QHBoxLayout(header_);
  headerLayout->setContentsMargins(18, 10, 12, 10);
  headerLayout->addWidget(productName_);
  headerLayout->addStretch(1);
  headerLayout->addWidget(assist_);

  // Tabs of pages 1 to 3.
  tabBar_ = new QFrame(central);
  tabBar_->setObjectName(QStringLiteral("ToolBar2"));
  tabScan_ = Button(tabBar_, "TabScan");
  tabFileType_ = Button(tabBar_, "TabFileType");
  tabRecover_ = Button(tabBar_, "TabRecover");
  for (QPushButton* tab : {tabScan_, tabFileType_, tabRecover_}) {
    tab->setCheckable(true);
    tab->setAutoExclusive(true);
  }
  tabRecover_->setEnabled(false);
  auto* tabLayout = new QHBoxLayout(tabBar_);
  tabLayout->setContentsMargins(12, 6, 12, 0);
  tabLayout->setSpacing(4);
  tabLayout->addWidget(tabScan_);
  tabLayout->addWidget(tabFileType_);
  tabLayout->addWidget(tabRecover_);
  tabLayout->addStretch(1);
  connect(tabScan_, &QPushButton::clicked, this, [this] { ShowPage(kMediumPage); });
  connect(tabFileType_, &QPushButton::clicked, this, [this] { ShowPage(kFileTypePage); });
  connect(tabRecover_, &QPushButton::clicked, this, [this] { ShowPage(kResultPage); });

  headings_ = new QFrame(central);
  headings_->setObjectName(QStringLiteral("SubBar2"));
  txt1_ = Label(headings_, "Txt1");
  txt2_ = Label(headings_, "Txt2");
  txt2_->setTextFormat(Qt::RichText);
  txt2_->setWordWrap(true);
  auto* headingLayout = new QVBoxLayout(headings_);
  headingLayout->setContentsMargins(18, 8, 18, 4);
  headingLayout->setSpacing(2);
  headingLayout->addWidget(txt1_);
  headingLayout->addWidget(txt2_);

  pages_ = new QStackedWidget(central);
  pages_->setObjectName(QStringLiteral("TabPage"));
  pages_->addWidget(BuildTypePage());
  pages_->addWidget(BuildMediumPage());
  pages_->addWidget(BuildFileTypePage());
  results_ = new ResultsPage(pages_);
  pages_->addWidget(results_);
  connect(results_, &ResultsPage::selectionChanged, this, &MainWindow::UpdateSummary);
  connect(results_, &ResultsPage::previewRequested, this, &MainWindow::StartPreview);

  bottomBar_ = new QFrame(central);
  bottomBar_->setObjectName(QStringLiteral("ToolBar3"));
  selectedInfo_ = Label(bottomBar_, "SelectedFileInfo");
  prev_ = Button(bottomBar_, "BtnPrev");
  next_ = Button(bottomBar_, "BtnNext");
  scan_ = Button(bottomBar_, "BtnScan");
  recover_ = Button(bottomBar_, "BtnRecover");
  createImageButton_ = Button(bottomBar_, "BtnCreateImage");
  for (QPushButton* b : {scan_, recover_, createImageButton_}) b->setProperty("primary", true);
  for (QPushButton* b : {prev_, next_, scan_, recover_, createImageButton_}) b->setMinimumWidth(110);
  auto* bottomLayout = new QHBoxLayout(bottomBar_);
  bottomLayout->setContentsMargins(18, 8, 18, 10);
  bottomLayout->addWidget(selectedInfo_);
  bottomLayout->addStretch(1);
  bottomLayout->addWidget(prev_);
  bottomLayout->addWidget(next_);
  bottomLayout->addWidget(createImageButton_);
  bottomLayout->addWidget(scan_);
  bottomLayout->addWidget(recover_);
  connect(prev_, &QPushButton::clicked, this, &MainWindow::Back);
  connect(next_, &QPushButton::clicked, this, &MainWindow::Next);
  connect(scan_, &QPushButton::clicked, this, &MainWindow::StartScan);
  connect(recover_, &QPushButton::clicked, this, &MainWindow::StartRecovery);
  connect(createImageButton_, &QPushButton::clicked, this, &MainWindow::CreateImage);

  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(header_);
  layout->addWidget(tabBar_);
  layout->addWidget(headings_);
  layout->addWidget(pages_, 1);
  layout->addWidget(bottomBar_);

  // Devices coming and going refresh the list five seconds later.
  monitor_ = new DeviceMonitor(this);
  for (QTimer* t : {&arrivalTimer_, &removalTimer_}) {
    t->setSingleShot(true);
    t->setInterval(5000);
  }
  connect(monitor_, &DeviceMonitor::arrived, &arrivalTimer_, qOverload<>(&QTimer::start));
  connect(monitor_, &DeviceMonitor::removed, &removalTimer_, qOverload<>(&QTimer::start));
  connect(&arrivalTimer_, &QTimer::timeout, this, [this] { RefreshMedia(MediumListView::kAddNew); });
  connect(&removalTimer_, &QTimer::timeout, this, [this] { RefreshMedia(MediumListView::kDropGone); });

  Retranslate();
  diskList_->Refresh(MediumListView::kFullRebuild);
  CheckDiskRights();
  SyncTypeBoxes();
  ShowPage(kTypePage);
}

MainWindow::~MainWindow() {
  results_->Clear();
  found_.clear();
}

QWidget* MainWindow::BuildTypePage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("ControlPanel"));
  auto* modes = new QGridLayout;
  modes->setSpacing(14);
  int i = 0;
  for (const ModeButton& m : kModes) {
    auto* b = new QToolButton(page);
    b->setObjectName(QString::fromLatin1(m.name));
    b->setProperty("mode", true);
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setIcon(DrawModeIcon(m.icon));
    b->setIconSize(QSize(64, 64));
    b->setMinimumSize(200, 120);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    b->installEventFilter(this);
    b->setProperty("hint", QString::fromLatin1(m.hint));
    const ModeButton mode = m;
    connect(b, &QToolButton::clicked, this, [this, mode] {
      ChooseMode(mode.professional < 0 ? professional_ : mode.professional, mode.createImage);
    });
    modes->addWidget(b, i / 2, i % 2);
    modeButtons_.push_back(b);
    ++i;
  }
  mainInfo_ = Label(page, "TxtMainInfo");
  mainInfo_->setWordWrap(true);
  mainInfo_->setMinimumHeight(44);

  auto* lookFor = new QGroupBox(page);
  lookFor->setObjectName(QStringLiteral("SubBar1"));
  auto* boxes = new QVBoxLayout(lookFor);
  for (int g = 0; g < kTypeGroupCount; ++g) {
    categoryBoxes_[g] = new QCheckBox(lookFor);
    categoryBoxes_[g]->setObjectName(QString::fromLatin1(kCategoryBoxNames[g]));
    connect(categoryBoxes_[g], &QCheckBox::clicked, this, [this, g](bool on) { SetCategory(g, on); });
    boxes->addWidget(categoryBoxes_[g]);
  }
  recoverAll_ = new QCheckBox(lookFor);
  recoverAll_->setObjectName(QStringLiteral("ChkRecoverAll"));
  connect(recoverAll_, &QCheckBox::clicked, this, [this](bool on) {
    for (int g = 0; g < kTypeGroupCount; ++g) SetCategory(g, on);
  });
  boxes->addSpacing(6);
  boxes->addWidget(recoverAll_);
  boxes->addStretch(1);
  start_ = Button(lookFor, "BtnStart");
  start_->setProperty("primary", true);
  connect(start_, &QPushButton::clicked, this, [this] { ChooseMode(1, false); });
  boxes->addWidget(start_);

  auto* left = new QVBoxLayout;
  left->addLayout(modes, 1);
  left->addWidget(mainInfo_);
  auto* layout = new QHBoxLayout(page);
  layout->setContentsMargins(24, 20, 24, 20);
  layout->setSpacing(24);
  layout->addLayout(left, 3);
  layout->addWidget(lookFor, 1);
  return page;
}

QWidget* MainWindow::BuildMediumPage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("ScanDisk"));
  diskList_ = new MediumListView(page);
  connect(diskList_, &MediumListView::currentEntryChanged, this, &MainWindow::FillMediumInfo);

  auto* info = new QFrame(page);
  info->setObjectName(QStringLiteral("PartitionListBar"));
  auto* infoLayout = new QVBoxLayout(info);
  for (int i = 0; i < 6; ++i) {
    labels_[i] = Label(info, ("Label" + std::to_string(i + 1)).c_str());
    labels_[i]->setTextFormat(Qt::PlainText);
    labels_[i]->setWordWrap(true);
    labels_[i]->setMinimumWidth(230);
    labels_[i]->setMaximumWidth(260);
    infoLayout->addWidget(labels_[i]);
  }
  infoLayout->addStretch(1);
  loadImage_ = Button(info, "BtnLoadImage");
  connect(loadImage_, &QPushButton::clicked, this, &MainWindow::LoadImage);
  infoLayout->addWidget(loadImage_);

  rightsInfo_ = Label(page, "TxtRights");
  rightsInfo_->setWordWrap(true);
  rightsButton_ = Button(page, "BtnRestartAdmin");
  connect(rightsButton_, &QPushButton::clicked, this, &MainWindow::RestartAsAdministrator);
  auto* rights = new QHBoxLayout;
  rights->addWidget(rightsInfo_, 1);
  rights->addWidget(rightsButton_);

  auto* top = new QHBoxLayout;
  top->addWidget(diskList_, 1);
  top->addWidget(info);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(18, 6, 18, 6);
  layout->addLayout(top, 1);
  layout->addLayout(rights);
  return page;
}

QWidget* MainWindow::BuildFileTypePage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("FileType"));
  auto* inner = new QWidget;
  auto* innerLayout = new QVBoxLayout(inner);
  const auto& options = FileTypeOptions();
  optionBoxes_.assign(options.size(), nullptr);
  for (int g = 0; g < kTypeGroupCount; ++g) {
    auto* group = new QGroupBox(inner);
    group->setObjectName(QString::fromLatin1(kGroupNames[g]));
    auto* grid = new QGridLayout(group);
    groupBoxes_[g] = new QCheckBox(group);
    groupBoxes_[g]->setObjectName(QString::fromLatin1(kGroupNames[g]) + QStringLiteral("All"));
    connect(groupBoxes_[g], &QCheckBox::clicked, this, [this, g](bool on) { SetCategory(g, on); });
    grid->addWidget(groupBoxes_[g], 0, 0, 1, 4);
    int n = 0;
    for (size_t i = 0; i < options.size(); ++i) {
      if (static_cast<int>(options[i].group) != g) continue;
      auto* box = new QCheckBox(group);
      box->setObjectName(std::string(options[i].id) == "other" ? QStringLiteral("OptOtherFileItem")
                                                               : QStringLiteral("Opt_") + QString::fromLatin1(options[i].id));
      connect(box, &QCheckBox::clicked, this, [this, i](bool on) {
        chosen_.SetSelected(i, on);
        SyncTypeBoxes();
      });
      optionBoxes_[i] = box;
      grid->addWidget(box, 1 + n / 4, n % 4);
      ++n;
    }
    for (int c = 0; c < 4; ++c) grid->setColumnStretch(c, 1);
    innerLayout->addWidget(group);
  }
  innerLayout->addStretch(1);
  auto* scroll = new QScrollArea(page);
  scroll->setWidgetResizable(true);
  scroll->setWidget(inner);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(12, 0, 12, 0);
  layout->addWidget(scroll);
  return page;
}

QLabel* MainWindow::InfoLabel(int n) const { return n >= 1 && n <= 6 ? labels_[n - 1] : nullptr; }

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // A mode button under the mouse shows its hint.
  if (event->type() == QEvent::Enter || event->type() == QEvent::FocusIn) {
    const QString hint = watched->property("hint").toString();
    if (!hint.isEmpty()) mainInfo_->setText(Msg(hint.toLatin1().constData()));
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // Neither Return nor Escape closes or changes the main window.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) return;
  QMainWindow::keyPressEvent(event);
}

// ---------------------------------------------------------------------------
// Pages

void MainWindow::ChooseMode(int professional, bool createImage) {
  professional_ = professional;
  createImageMode_ = createImage;
  diskList_->ShowImageGroup(!createImage);
  diskList_->SelectScanEntry();
  ShowPage(kMediumPage);
}

void MainWindow::ShowPage(int page) {
  page_ = page;
  pages_->setCurrentIndex(page);
  const bool first = page == kTypePage;
  tabBar_->setVisible(!first);
  headings_->setVisible(!first);
  bottomBar_->setVisible(!first);
  tabScan_->setChecked(page == kMediumPage);
  tabFileType_->setChecked(page == kFileTypePage);
  tabRecover_->setChecked(page == kResultPage);
  tabFileType_->setEnabled(!createImageMode_);
  tabRecover_->setEnabled(haveResults_ && !createImageMode_);
  scan_->setVisible((page == kMediumPage && !createImageMode_) || page == kFileTypePage);
  createImageButton_->setVisible(page == kMediumPage && createImageMode_);
  recover_->setVisible(page == kResultPage);
  next_->setVisible(page != kResultPage && !(page == kMediumPage && createImageMode_));
  selectedInfo_->setVisible(page == kResultPage);
  loadImage_->setVisible(!createImageMode_);
  ApplyPageTexts();
  UpdateSummary();
  emit pageShown(page);
}

void MainWindow::ApplyPageTexts() {
  QString colour;
  switch (page_) {
    case kMediumPage:
      colour = QStringLiteral("#0089BE");
      txt1_->setText(Msg(createImageMode_ ? "MSG0212" : "MSG0501"));
      txt2_->setText(Escaped(Msg(createImageMode_ ? "MSG0213" : "MSG0502")));
      break;
    case kFileTypePage:
      colour = QStringLiteral("#E47100");
      txt1_->setText(Msg("MSG0601"));
      txt2_->setText(Escaped(Msg("MSG0602")));
      break;
    case kResultPage: {
      colour = QStringLiteral("#316D1E");
      txt1_->setText(Msg("MSG0801"));
      const QString count = QStringLiteral("@@COUNT@@");
      QString text = Escaped(Utf8(FormatChecked(Language().Text("Messages", "MSG0802"), "s", "@@COUNT@@")));
      text.replace(count, QStringLiteral("<b style=\"color:#316D1E; font-size:13pt\">%1</b>").arg(found_.size()));
      txt2_->setText(text);
      break;
    }
    default:
      break;
  }
  txt1_->setStyleSheet(colour.isEmpty() ? QString() : QStringLiteral("color: %1;").arg(colour));
  tabScan_->setText(Msg(createImageMode_ ? "MSG0211" : "MSG0503"));
}

void MainWindow::Back() {
  if (page_ == kTypePage) return;
  int target = page_ - 1;
  if (page_ == kResultPage && !scanStartedFromFileTypePage_) target = kMediumPage;
  ShowPage(target);
}

void MainWindow::Next() {
  switch (page_) {
    case kTypePage:
      ShowPage(kMediumPage);
      break;
    case kMediumPage:
      if (!mediumSelected_ || !diskList_->CurrentEntry()) {
        ShowMessageBox(kMessageInformation, this, Msg("MSG1224"));
        return;
      }
      if (!createImageMode_) ShowPage(kFileTypePage);
      break;
    case kFileTypePage:
      if (haveResults_) ShowPage(kResultPage);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// File types

void MainWindow::SetCategory(int group, bool on) {
  chosen_.SetGroup(static_cast<TypeGroup>(group), on);
  SyncTypeBoxes();
}

void MainWindow::SyncTypeBoxes() {
  bool any = false, all = true;
  for (int g = 0; g < kTypeGroupCount; ++g) {
    const bool groupAny = chosen_.AnySelected(static_cast<TypeGroup>(g));
    categoryBoxes_[g]->setChecked(groupAny);
    groupBoxes_[g]->setChecked(chosen_.AllSelected(static_cast<TypeGroup>(g)));
    any = any || groupAny;
    all = all && groupAny;
  }
  recoverAll_->setChecked(all);
  start_->setEnabled(any);
  for (size_t i = 0; i < optionBoxes_.size(); ++i)
    if (optionBoxes_[i]) optionBoxes_[i]->setChecked(chosen_.IsSelected(i));
}

// ---------------------------------------------------------------------------
// Media

void MainWindow::FillMediumInfo(const MediumEntry* entry) {
  if (!entry) return;
  if (entry->kind == MediumEntry::Kind::kDisk) {
    // A disk row: what the disk is, so that no partition's facts stay.
    for (QLabel* l : labels_) {
      l->setVisible(false);
      l->setToolTip(QString());
    }
    labels_[0]->setText(diskList_->currentItem() ? diskList_->currentItem()->text(0) : QString());
    std::string device = entry->disk.node;
    if (!entry->disk.model.empty()) device += " (" + entry->disk.model + ")";
    labels_[1]->setText(Utf8(device));
    labels_[3]->setText(Format("MSG0206", SizeText(static_cast<int64_t>(entry->disk.lengthBytes)).c_str()));
    for (int i : {0, 1, 3}) labels_[i]->setVisible(true);
    return;
  }
  if (entry->kind != MediumEntry::Kind::kRecord && entry->kind != MediumEntry::Kind::kImage) return;
  mediumSelected_ = true;
  for (QLabel* l : labels_) {
    l->setVisible(true);
    l->setToolTip(QString());
  }
  if (entry->kind == MediumEntry::Kind::kImage) {
    labels_[0]->setText(Format("MSG0209", entry->imagePath.c_str()));
    labels_[0]->setToolTip(Utf8(entry->imagePath));
    const std::string size = SizeText(static_cast<int64_t>(entry->imageBytes));
    labels_[1]->setText(Format("MSG0210", size.c_str()));
    labels_[1]->setToolTip(Utf8(size));
    for (int i = 2; i < 5; ++i) labels_[i]->setVisible(false);
    labels_[5]->clear();
    return;
  }
  const MediumRecord& r = entry->record;
  labels_[0]->setText(Utf8(FormatChecked("%s %d", "sd", Language().Text("Messages", "MSG0203").c_str(), r.rowNumber)));
  labels_[1]->setText(r.volumeLabel.empty() ? Msg("MSG0204") : Format("MSG0204", r.volumeLabel.c_str()));
  labels_[2]->setText(Format("MSG0205", r.fileSystem.c_str()));
  const char* keys[3] = {"MSG0206", "MSG0207", "MSG0208"};
  const uint64_t sizes[3] = {r.totalBytes, r.usedBytes, r.freeBytes};
  // Used and free space are known only from a mounted file system.
  const bool known[3] = {true, r.spaceKnown || r.kind != MediumKind::kPartition,
                         r.spaceKnown || r.kind != MediumKind::kPartition};
  for (int i = 0; i < 3; ++i)
    labels_[3 + i]->setText(Format(keys[i], known[i] ? SizeText(static_cast<int64_t>(sizes[i])).c_str() : "-"));
}

void MainWindow::RefreshMedia(int mode) {
  diskList_->Refresh(static_cast<MediumListView::RefreshMode>(mode), busy_);
  CheckDiskRights();
}

void MainWindow::LoadImage() {
  const QString path = choosers_.imageToLoad(this);
  if (path.isEmpty()) return;
  diskList_->AddImage(path.toStdString());
}

void MainWindow::CheckDiskRights() {
  const bool needed = ::geteuid() != 0 && NeedsAdministratorRights(CheckDiskAccess());
  rightsInfo_->setVisible(needed);
  rightsButton_->setVisible(needed && !QStandardPaths::findExecutable(QStringLiteral("pkexec")).isEmpty());
}

void MainWindow::RestartAsAdministrator() {
  auto* process = new QProcess(this);
  process->setProgram(QStandardPaths::findExecutable(QStringLiteral("pkexec")));
  const QString program = QCoreApplication::applicationFilePath();
  if (program == QStringLiteral(MENDWELL_INSTALLED_PROGRAM)) {
    // The installed program has a polkit action of its own, which keeps
    // the display for it.
    process->setArguments({program});
  } else {
    // Elsewhere (a build tree) pkexec's general action runs it, and the
    // display has to be handed over by hand.
    QString xauthority = qEnvironmentVariable("XAUTHORITY");
    if (xauthority.isEmpty()) xauthority = QDir::homePath() + QStringLiteral("/.Xauthority");
    process->setArguments({QStringLiteral("env"), QStringLiteral("DISPLAY=") + qEnvironmentVariable("DISPLAY"),
                           QStringLiteral("XAUTHORITY=") + xauthority, QStringLiteral("QT_QPA_PLATFORM=xcb"), program});
  }
  connect(process, &QProcess::finished, this, [this, process](int code) {
    process->deleteLater();
    // 126 and 127: no authorisation (dismissed or refused).
    if (code == 126 || code == 127) {
      show();
      ShowMessageBox(kMessageWarning, this, GuiText("RightsRefused"));
      return;
    }
    qApp->quit();
  });
  process->start();
  if (!process->waitForStarted()) {
    process->deleteLater();
    ShowMessageBox(kMessageError, this, GuiText("RightsRefused"));
    return;
  }
  hide();
}

// ---------------------------------------------------------------------------
// Scan, search and recovery

void MainWindow::StartPreview(uint32_t file) {
  if (busy_ || file >= found_.size()) return;
  PreviewPane* pane = results_->previewPane();
  // The players and the file of the last preview go first.
  pane->Clear();
  PreviewPlayers::Instance().EndAll();
  const FoundFile& found = found_[file];
  if (found.record.isFolder) {
    pane->ShowMessage(Msg("MSG0904"));
    emit previewFinished(file, 0);
    return;
  }
  PreviewProcessDialog window(this, found);
  const int result = RunProgress(window);
  if (result == 1) pane->ShowResult(window.TakeResult());
  emit previewFinished(file, result);
}

int MainWindow::RunProgress(ProgressDialog& window) {
  busy_ = true;
  emit progressWindowOpened(&window);
  const int result = window.Run();
  busy_ = false;
  return result;
}

void MainWindow::ReleaseLastScan() {
  results_->Clear();
  found_.clear();
  haveResults_ = false;
  tabRecover_->setEnabled(false);
  bool engineAlive = false;
  for (auto& row : scannedRows_) {
    engineAlive = engineAlive || row->engine != nullptr;
    row->engine.reset();
  }
  scannedRows_.clear();
  if (engineAlive && lastScanProfessional_ == 0 && !lastScanLogPath_.empty())
    GetScanLogStore().DeleteLogFolder(lastScanLogPath_);
  lastScanLogPath_.clear();
}

QString MainWindow::RowName(const MediumRow& row) const {
  QString name = diskList_->NameOfRow(&row);
  if (name.isEmpty()) name = row.kind == MediumRow::Kind::kImage ? Utf8(BaseName(row.imagePath)) : QString::number(row.tag);
  return name;
}

void MainWindow::ReportScanProblems(const std::vector<std::shared_ptr<MediumRow>>& rows,
                                    const std::vector<RowScanStatus>& status) {
  QStringList lines;
  for (size_t i = 0; i < status.size() && i < rows.size(); ++i) {
    if (!RowScanFailed(status[i])) continue;
    const std::string name = RowName(*rows[i]).toStdString();
    lines << Utf8(FormatChecked(Language().Text("Gui", "ScanProblem"), "ss", name.c_str(),
                                StatusMessage(status[i].status).c_str()));
  }
  if (!lines.isEmpty()) ShowMessageBox(kMessageWarning, this, lines.join(QLatin1Char('\n')));
}

void MainWindow::StartScan() {
  if (!mediumSelected_ || !diskList_->CurrentEntry()) {
    ShowMessageBox(kMessageInformation, this, Msg("MSG0505"));
    return;
  }
  std::vector<std::shared_ptr<MediumRow>> rows = diskList_->RowsToScan();
  if (rows.empty()) {
    ShowMessageBox(kMessageInformation, this, Msg("MSG0505"));
    return;
  }
  scanStartedFromFileTypePage_ = page_ == kFileTypePage;
  ReleaseLastScan();
  scannedRows_ = rows;
  std::vector<MediumRow*> pointers;
  for (auto& r : rows) pointers.push_back(r.get());
  ScanDialog window(this, pointers, professional_, factory_);
  const int result = RunProgress(window);
  lastScanProfessional_ = professional_;
  lastScanLogPath_ = professional_ ? std::string() : GetScanLogStore().CurrentLogFolder();

  bool anyScannable = false;
  for (const RowScanStatus& s : window.rowStatus())
    anyScannable = anyScannable || !(s.state == RowScanState::kNoEngine && s.status == kOk);
  if (result == kScanResultNoEngine && !anyScannable) {
    ShowMessageBox(kMessageWarning, this, Msg("MSG0504"));
    return;
  }
  ReportScanProblems(rows, window.rowStatus());
  if (result == kScanResultNoEngine) return;
  Search();
}

void MainWindow::Search() {
  UpdateSummary();
  std::vector<MediumRow*> withEngine;
  for (auto& r : scannedRows_)
    if (r->engine) withEngine.push_back(r.get());
  if (withEngine.empty()) return;
  std::vector<QString> names;
  for (MediumRow* r : withEngine) names.push_back(RowName(*r));
  results_->StopThumbnails();
  SearchDialog window(this, withEngine, chosen_.SearchFilter(), found_);
  RunProgress(window);
  if (!window.completed()) return;
  haveResults_ = true;
  results_->SetResults(&found_, names, chosen_, [](const FoundFile& f) {
    std::string path;
    if (f.engine) f.engine->GetPath(&f.record, &path);
    return path;
  });
  ShowPage(kResultPage);
}

void MainWindow::UpdateSummary() {
  const TickSet& ticks = results_->ticks();
  recover_->setEnabled(ticks.count() > 0);
  if (ticks.count() == 0) {
    selectedInfo_->setText(Msg("MSG0803"));
    return;
  }
  const std::string size = SizeText(static_cast<int64_t>(ticks.bytes()));
  selectedInfo_->setText(Utf8(FormatChecked(Language().Text("Messages", "MSG0804"), "sd", size.c_str(),
                                            static_cast<int>(ticks.count()))));
}

void MainWindow::StartRecovery() {
  if (results_->ticks().count() == 0) return;
  QString folder = choosers_.recoveryFolder(this);
  if (folder.isEmpty()) return;
  if (folder.size() > 1 && (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))) folder.chop(1);
  destinationFolder_ = folder.toStdString();
  std::vector<const MediumRow*> rows;
  for (const auto& row : scannedRows_) rows.push_back(row.get());
  if (DestinationOnAnyMedium(destinationFolder_, rows) &&
      ShowMessageBox(kMessageConfirm, this, Msg("MSG0805")) != kAnswerOk)
    return;
  std::vector<RecoveryItem> items;
  for (uint32_t i : results_->ticks().InOrder()) items.push_back(RecoveryItem{found_[i].record, found_[i].engine});
  results_->StopThumbnails();
  RecoveryDialog window(this, destinationFolder_, std::move(items));
  RunProgress(window);
}

// ---------------------------------------------------------------------------
// Image files

void MainWindow::CreateImage() {
  const MediumEntry* entry = diskList_->CurrentEntry();
  if (!mediumSelected_ || !entry ||
      (entry->kind != MediumEntry::Kind::kRecord && entry->kind != MediumEntry::Kind::kDisk)) {
    ShowMessageBox(kMessageInformation, this, Msg("MSG0216"));
    return;
  }
  ImageSource source;
  QString proposed;
  if (entry->kind == MediumEntry::Kind::kDisk) {
    if (!ImageSourceOfDisk(entry->disk.diskIndex, &source)) {
      ShowMessageBox(kMessageInformation, this, Msg("MSG0217"));
      return;
    }
    proposed = Utf8(FormatChecked(Language().Text("Messages", "MSG1226"), "d", entry->disk.diskIndex + 1));
  } else {
    const MediumRecord& r = entry->record;
    source = ImageSourceOfRecord(r, entry->disk);
    proposed = Utf8(FormatChecked("%d (%s, %s)", "dss", r.rowNumber, r.fileSystem.c_str(),
                                  SizeText(static_cast<int64_t>(r.totalBytes)).c_str()));
  }
  QString path;
  for (;;) {
    path = choosers_.imageToCreate(this, proposed + QStringLiteral(".img"));
    if (path.isEmpty()) return;
    const ImageDestinationCheck check = CheckImageDestinationFor(path.toStdString(), source);
    if (check == ImageDestinationCheck::kAccepted) break;
    ShowMessageBox(kMessageInformation, this, Msg(ImageDestinationMessageId(check)));
  }
  ImageDialog window(this, source.diskIndex, source.startSector, source.sectorCount, path.toStdString());
  const int result = RunProgress(window);
  if (result == kImageFailed) {
    ShowMessageBox(kMessageInformation, this,
                   Msg("MSG0217") + QStringLiteral("\n\n") + Utf8(StatusMessage(window.status())));
    return;
  }
  // Only a complete image is offered for a scan.
  if (result != kImageComplete) return;
  if (ShowMessageBox(kMessageQuestion, this, Msg("MSG0214")) != kAnswerOk) return;
  ChooseMode(1, false);
  diskList_->AddImage(path.toStdString());
}

// ---------------------------------------------------------------------------
// Language

void MainWindow::SwitchLanguage(const std::string& identifier) {
  Language().SetLanguage(identifier);
  Retranslate();
  emit languageChanged();
}

void MainWindow::Retranslate() {
  // Qt's own texts (file dialogs, context menus) in the same language.
  qApp->removeTranslator(&qtTranslator_);
  const QString locale = Text("Language", "QtLocale");
  if (!locale.isEmpty() &&
      qtTranslator_.load(QStringLiteral("qtbase_") + locale, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    qApp->installTranslator(&qtTranslator_);

  ApplySection(this, "MainWnd");
  productName_->setText(Msg("MSG1209"));
  assist_->setText(Text("MenuWnd", "item_menu"));
  languageMenu_->setTitle(Text("MenuWnd", "item_language"));
  for (QAction* action : menu_->actions())
    if (!action->objectName().isEmpty())
      action->setText(Text("MenuWnd", action->objectName().toLatin1().constData()));
  if (auto* lookFor = findChild<QGroupBox*>(QStringLiteral("SubBar1"))) lookFor->setTitle(GuiText("LookFor"));
  for (int g = 0; g < kTypeGroupCount; ++g) {
    if (auto* group = findChild<QGroupBox*>(QString::fromLatin1(kGroupNames[g])))
      group->setTitle(Msg(kGroupTitleKeys[g]));
    groupBoxes_[g]->setText(GuiText("WholeGroup"));
  }
  const auto& options = FileTypeOptions();
  for (size_t i = 0; i < optionBoxes_.size(); ++i)
    if (optionBoxes_[i]) optionBoxes_[i]->setText(OptionText(options[i]));
  rightsInfo_->setText(GuiText("NoDiskRights"));
  rightsButton_->setText(GuiText("RestartAdmin"));
  mainInfo_->setText(GuiText("ChooseMode"));
  diskList_->Retranslate();
  results_->Retranslate();
  FillMediumInfo(diskList_->CurrentEntry());
  ApplyPageTexts();
  UpdateSummary();
}

}  // namespace mendwell::gui

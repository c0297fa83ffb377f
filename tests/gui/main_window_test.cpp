// The main window: its pages and their Back/Next rules and refusals, the
// medium list built from MENDWELL_DISKS and kept across refreshes, ticking
// in the result views with the running summary, sorting and the filters,
// and the language switch.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>
#include <filesystem>

#include "engine/display_text.h"
#include "gui/gui_text.h"
#include "gui/main_window.h"
#include "gui/results_page.h"
#include "gui_test_support.h"
#include "support/test_support.h"

namespace mendwell {

namespace {

QPushButton* ButtonOf(QWidget& window, const char* name) {
  return window.findChild<QPushButton*>(QString::fromLatin1(name));
}

void Click(QWidget& window, const char* name) {
  QAbstractButton* b = window.findChild<QAbstractButton*>(QString::fromLatin1(name));
  QVERIFY2(b, name);
  b->click();
}

std::vector<FileRecord> SampleRecords() {
  return {test::MakeRecord("beach.jpg", 3000, 1, 7),      test::MakeRecord("sunset.JPEG", 5000, 2, 7),
          test::MakeRecord("chart.png", 700, 3),          test::MakeRecord("report.txt", 100, 4, 8),
          test::MakeRecord("setup.exe", 90000, 5),        test::MakeRecord("README", 40, 6),
          test::MakeRecord("thumb.jpg", 200, 7, 7)};
}

// A window whose scans find `records` on an image row, through fake engines.
struct FakeScan {
  std::vector<FileRecord> records = SampleRecords();
  void Install(gui::MainWindow& window) {
    window.SetEngineFactory([this](const MediumRow&, int32_t, Status* status) {
      auto e = std::make_unique<test::FakeEngine>();
      e->records = records;
      *status = 0;
      return std::unique_ptr<IFileRecoveryParse>(std::move(e));
    });
    window.choosers().imageToLoad = [](QWidget*) { return QStringLiteral("/nowhere/card.img"); };
  }
  // Installs the fake engines, adds the image row and scans it for deleted
  // files from the medium page: the window ends on the results page.
  void ScanImage(gui::MainWindow& window) {
    Install(window);
    window.ChooseMode(0, false);
    window.LoadImage();
    Click(window, "BtnScan");
  }
};

QTreeWidgetItem* TypeItem(gui::ResultsPage* page, int group, int child) {
  QTreeWidgetItem* category = page->CategoryItem(group);
  return child < 0 ? category : category->child(child);
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void PagesFollowBackAndNextRulesAndRefuse();
  void BackFromResultsGoesWhereTheScanStarted();
  void MediumListShowsTheDiskAndItsPartitions();
  void RefreshKeepsRowsAndEnginesOfMediaThatStayed();
  void TickingPropagatesAndTheSummaryFollows();
  void SortingAndFilters();
  void FolderViewShowsOriginalFolders();
  void LanguageSwitchChangesTheTexts();
};

void MainWindowTest::PagesFollowBackAndNextRulesAndRefuse() {
  gui::MainWindow window;
  QCOMPARE(window.page(), int(gui::MainWindow::kTypePage));
  QCOMPARE(window.windowTitle(), QStringLiteral("Free Mendwell"));

  // Next from page 0 only shows the medium page: nothing is selected yet.
  window.Next();
  QCOMPARE(window.page(), int(gui::MainWindow::kMediumPage));
  QVERIFY(!window.mediumSelected());
  QString seen;
  test::AnswerNextMessageBox(gui::kAnswerOk, [&](gui::MessageBox* box) { seen = box->message(); });
  window.Next();
  QCOMPARE(seen, gui::Msg("MSG1224"));
  QCOMPARE(window.page(), int(gui::MainWindow::kMediumPage));
  test::AnswerNextMessageBox(gui::kAnswerOk, [&](gui::MessageBox* box) { seen = box->message(); });
  Click(window, "BtnScan");
  QCOMPARE(seen, gui::Msg("MSG0505"));
  test::AnswerNextMessageBox(gui::kAnswerOk, [&](gui::MessageBox* box) { seen = box->message(); });
  window.CreateImage();
  QCOMPARE(seen, gui::Msg("MSG0216"));
  window.Back();
  QCOMPARE(window.page(), int(gui::MainWindow::kTypePage));
  window.Back();
  QCOMPARE(window.page(), int(gui::MainWindow::kTypePage));

  // A mode button selects the first partition and shows the medium page.
  Click(window, "BtnDeletedRecovery");
  QCOMPARE(window.professional(), 0);
  QCOMPARE(window.page(), int(gui::MainWindow::kMediumPage));
  QVERIFY(window.mediumSelected());
  QCOMPARE(window.mediumList()->CurrentEntry()->record.rowNumber, 1);
  window.Next();
  QCOMPARE(window.page(), int(gui::MainWindow::kFileTypePage));
  // Without results there is nothing to go forward to.
  window.Next();
  QCOMPARE(window.page(), int(gui::MainWindow::kFileTypePage));
  window.Back();
  QCOMPARE(window.page(), int(gui::MainWindow::kMediumPage));

  Click(window, "BtnFormattedRecovery");
  QCOMPARE(window.professional(), 1);
  window.Back();
  Click(window, "BtnCreateImageMode");
  QVERIFY(window.createImageMode());
  QVERIFY(ButtonOf(window, "BtnScan")->isHidden());
  QVERIFY(!ButtonOf(window, "BtnCreateImage")->isHidden());
  QVERIFY(!ButtonOf(window, "TabFileType")->isEnabled());
  window.Back();
  Click(window, "BtnDeepRecovery");
  QVERIFY(!window.createImageMode());
  QVERIFY(!ButtonOf(window, "BtnScan")->isHidden());

  // Start needs at least one category ticked.
  auto* start = ButtonOf(window, "BtnStart");
  window.findChild<QCheckBox*>(QStringLiteral("ChkRecoverAll"))->click();
  QVERIFY(!start->isEnabled());
  QVERIFY(window.chosenTypes().Empty());
  window.findChild<QCheckBox*>(QStringLiteral("ChkPhoto"))->click();
  QVERIFY(start->isEnabled());
  QVERIFY(window.chosenTypes().AllSelected(TypeGroup::kPhoto));
  QVERIFY(!window.chosenTypes().AnySelected(TypeGroup::kAudio));
  QVERIFY(window.findChild<QCheckBox*>(QStringLiteral("Opt_jpg"))->isChecked());
  QVERIFY(!window.findChild<QCheckBox*>(QStringLiteral("Opt_mp3"))->isChecked());
}

void MainWindowTest::BackFromResultsGoesWhereTheScanStarted() {
  gui::MainWindow window;
  FakeScan scan;
  scan.ScanImage(window);
  QCOMPARE(window.page(), int(gui::MainWindow::kResultPage));
  window.Back();
  QCOMPARE(window.page(), int(gui::MainWindow::kMediumPage));
  Click(window, "TabFileType");
  QCOMPARE(window.page(), int(gui::MainWindow::kFileTypePage));
  Click(window, "BtnScan");
  QCOMPARE(window.page(), int(gui::MainWindow::kResultPage));
  window.Back();
  QCOMPARE(window.page(), int(gui::MainWindow::kFileTypePage));
  window.Next();
  QCOMPARE(window.page(), int(gui::MainWindow::kResultPage));

  // A scan that finds no engine for its medium says so.
  window.SetEngineFactory([](const MediumRow&, int32_t, Status* status) {
    *status = 0;
    return std::unique_ptr<IFileRecoveryParse>();
  });
  window.Back();
  QString seen;
  test::AnswerNextMessageBox(gui::kAnswerOk, [&](gui::MessageBox* box) { seen = box->message(); });
  Click(window, "BtnScan");
  QCOMPARE(seen, gui::Msg("MSG0504"));
  QVERIFY(!ButtonOf(window, "TabRecover")->isEnabled());
}

void MainWindowTest::MediumListShowsTheDiskAndItsPartitions() {
  gui::MainWindow window;
  gui::MediumListView* list = window.mediumList();
  QCOMPARE(list->topLevelItemCount(), 1);
  QTreeWidgetItem* disk = list->topLevelItem(0);
  QCOMPARE(disk->text(0), gui::Msg("MSG0201") + QStringLiteral(" 1"));
  QCOMPARE(disk->childCount(), 4);
  const struct {
    const char* name;
    const char* fileSystem;
    const char* size;
  } rows[] = {{"1: MBRFAT32", "FAT32", "36.00 MB"},
              {"2: (unallocated space)", "", "10.00 MB"},
              {"3: MBRNTFS", "NTFS", "8.00 MB"},
              {"4: (unallocated space)", "", "25.00 MB"}};
  for (int i = 0; i < 4; ++i) {
    QCOMPARE(disk->child(i)->text(0), QString::fromUtf8(rows[i].name));
    QCOMPARE(disk->child(i)->text(1), QString::fromUtf8(rows[i].fileSystem));
    QCOMPARE(disk->child(i)->text(2), QString::fromUtf8(rows[i].size));
  }
  // Selecting the NTFS partition fills the information labels.
  list->setCurrentItem(disk->child(2));
  QVERIFY(window.mediumSelected());
  QCOMPARE(window.InfoLabel(1)->text(), gui::Msg("MSG0203") + QStringLiteral(" 3"));
  QCOMPARE(window.InfoLabel(2)->text(), gui::Msg("MSG0204") + QStringLiteral(" MBRNTFS"));
  QCOMPARE(window.InfoLabel(3)->text(), gui::Msg("MSG0205") + QStringLiteral(" NTFS"));
  QCOMPARE(window.InfoLabel(4)->text(), gui::Msg("MSG0206") + QStringLiteral(" 8.00 MB"));
  // A disk row scans its partitions in list order.
  list->setCurrentItem(disk);
  const auto scanRows = list->RowsToScan();
  QCOMPARE(scanRows.size(), size_t(4));
  QCOMPARE(scanRows[0]->startSector, uint64_t(2048));
  QCOMPARE(scanRows[2]->startSector, uint64_t(96256));
  // An image file row carries its path and size.
  window.choosers().imageToLoad = [](QWidget*) {
    return QString::fromStdString(test::FixturePath("fat12_deleted.img"));
  };
  window.LoadImage();
  QCOMPARE(window.InfoLabel(1)->text(),
           gui::Msg("MSG0209") + QStringLiteral(" ") + QString::fromStdString(test::FixturePath("fat12_deleted.img")));
  QCOMPARE(window.InfoLabel(2)->text(), gui::Msg("MSG0210") + QStringLiteral(" 1.41 MB"));
  QVERIFY(window.InfoLabel(3)->isHidden());
  // The image group is hidden while copying into an image.
  window.ChooseMode(1, true);
  QVERIFY(list->ItemOfKey("imagegroup")->isHidden());
  window.ChooseMode(1, false);
  QVERIFY(!list->ItemOfKey("imagegroup")->isHidden());
}

void MainWindowTest::RefreshKeepsRowsAndEnginesOfMediaThatStayed() {
  const QByteArray mbr = QByteArray::fromStdString(test::FixturePath("disk_mbr.img"));
  const QByteArray gpt = QByteArray::fromStdString(test::FixturePath("disk_gpt.img"));
  qputenv("MENDWELL_DISKS", mbr);
  gui::MainWindow window;
  gui::MediumListView* list = window.mediumList();
  list->setCurrentItem(list->topLevelItem(0)->child(2));
  std::shared_ptr<MediumRow> ntfs = list->RowsToScan().at(0);
  ntfs->engine = std::make_unique<test::FakeEngine>();

  // A disk arrives in front of the first one: numbers move, rows stay.
  qputenv("MENDWELL_DISKS", gpt + ":" + mbr);
  window.RefreshMedia(gui::MediumListView::kAddNew);
  QCOMPARE(list->topLevelItemCount(), 2);
  QCOMPARE(list->CurrentEntry()->record.volumeLabel, std::string("MBRNTFS"));
  QCOMPARE(list->RowsToScan().at(0), ntfs);
  QVERIFY(ntfs->engine != nullptr);
  QCOMPARE(ntfs->diskIndex, 1);
  QCOMPARE(list->CurrentEntry()->record.rowNumber, 6);

  // It goes again: its rows are dropped, the others keep theirs.
  qputenv("MENDWELL_DISKS", mbr);
  window.RefreshMedia(gui::MediumListView::kDropGone);
  QCOMPARE(list->topLevelItemCount(), 1);
  QCOMPARE(list->RowsToScan().at(0), ntfs);
  QCOMPARE(ntfs->diskIndex, 0);
  QCOMPARE(list->Records().size(), size_t(4));
}

void MainWindowTest::TickingPropagatesAndTheSummaryFollows() {
  gui::MainWindow window;
  FakeScan scan;
  scan.ScanImage(window);
  gui::ResultsPage* page = window.resultsPage();
  auto* summary = window.findChild<QLabel*>(QStringLiteral("SelectedFileInfo"));
  auto* recover = ButtonOf(window, "BtnRecover");
  QCOMPARE(summary->text(), gui::Msg("MSG0803"));
  QVERIFY(!recover->isEnabled());

  // Photos: JPEG (beach, sunset.JPEG, thumb) and PNG; other: EXE and the
  // file without extension; documents: text.
  QTreeWidgetItem* photos = TypeItem(page, 0, -1);
  QVERIFY(!photos->isHidden());
  QCOMPARE(photos->text(0), gui::Msg("MSG0807") + QStringLiteral(" (4)"));
  QCOMPARE(photos->childCount(), 2);
  QVERIFY(TypeItem(page, 1, -1)->isHidden());
  QCOMPARE(TypeItem(page, 5, -1)->childCount(), 2);
  QCOMPARE(TypeItem(page, 5, 0)->text(0), QStringLiteral("EXE Files (1)"));

  photos->setCheckState(0, Qt::Checked);
  QCOMPARE(page->ticks().count(), uint64_t(4));
  QCOMPARE(page->ticks().bytes(), uint64_t(3000 + 5000 + 700 + 200));
  QCOMPARE(TypeItem(page, 0, 0)->checkState(0), Qt::Checked);
  QVERIFY(recover->isEnabled());
  QCOMPARE(summary->text(), QString::fromStdString(FormatChecked(gui::Language().Text("Messages", "MSG0804"), "sd",
                                                                 SizeText(8900).c_str(), 4)));

  // Clearing one file in the list leaves its type and group partly ticked.
  page->typeTree()->setCurrentItem(TypeItem(page, 0, 0));  // JPEG
  gui::FileListModel* model = page->listModel();
  QCOMPARE(model->rowCount(), 3);
  model->setData(model->index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
  QCOMPARE(page->ticks().count(), uint64_t(3));
  QCOMPARE(TypeItem(page, 0, 0)->checkState(0), Qt::PartiallyChecked);
  QCOMPARE(photos->checkState(0), Qt::PartiallyChecked);
  QVERIFY(!page->tickAllBox()->isChecked());
  page->tickAllBox()->click();
  QCOMPARE(TypeItem(page, 0, 0)->checkState(0), Qt::Checked);
  QCOMPARE(page->ticks().count(), uint64_t(4));

  photos->setCheckState(0, Qt::Unchecked);
  QCOMPARE(page->ticks().count(), uint64_t(0));
  QCOMPARE(summary->text(), gui::Msg("MSG0803"));
  QVERIFY(!recover->isEnabled());

  // Without "other" chosen, types no option offers are left out.
  const auto& options = FileTypeOptions();
  for (size_t i = 0; i < options.size(); ++i)
    if (options[i].group == TypeGroup::kOther) window.chosenTypes().SetSelected(i, false);
  window.ChooseMode(0, false);
  Click(window, "BtnScan");
  QVERIFY(TypeItem(page, 5, -1)->isHidden());
  QCOMPARE(TypeItem(page, 2, -1)->isHidden(), true);
}

void MainWindowTest::SortingAndFilters() {
  gui::MainWindow window;
  FakeScan scan;
  scan.ScanImage(window);
  gui::ResultsPage* page = window.resultsPage();
  page->typeTree()->setCurrentItem(TypeItem(page, 0, -1));  // all photos
  gui::FileListModel* model = page->listModel();
  auto names = [model] {
    QStringList out;
    for (int r = 0; r < model->rowCount(); ++r) out << model->data(model->index(r, 0), Qt::DisplayRole).toString();
    return out;
  };
  model->SortBy(gui::FileListModel::kSize);
  QCOMPARE(names(), QStringList({"sunset.JPEG", "beach.jpg", "chart.png", "thumb.jpg"}));
  model->SortBy(gui::FileListModel::kSize);
  QCOMPARE(names(), QStringList({"thumb.jpg", "chart.png", "beach.jpg", "sunset.JPEG"}));
  model->SortBy(gui::FileListModel::kName);
  QCOMPARE(names(), QStringList({"beach.jpg", "chart.png", "sunset.JPEG", "thumb.jpg"}));

  // A file without a dot shows the type "file".
  page->typeTree()->setCurrentItem(TypeItem(page, 5, -1));
  bool sawPlainFile = false;
  for (int r = 0; r < model->rowCount(); ++r)
    if (model->data(model->index(r, 0), Qt::DisplayRole).toString() == QStringLiteral("README"))
      sawPlainFile = model->data(model->index(r, gui::FileListModel::kType), Qt::DisplayRole).toString() == gui::Msg("MSG1220");
  QVERIFY(sawPlainFile);

  // Minimum size: the thumbnail and the small files leave the list and the
  // counts, and ticking the group leaves them out.
  page->minSizeBox()->setCurrentIndex(1);  // 1 KB
  QCOMPARE(TypeItem(page, 0, -1)->text(0), gui::Msg("MSG0807") + QStringLiteral(" (2)"));
  TypeItem(page, 0, -1)->setCheckState(0, Qt::Checked);
  QCOMPARE(page->ticks().count(), uint64_t(2));
  page->minSizeBox()->setCurrentIndex(0);
  // The search box narrows the list by name.
  page->typeTree()->setCurrentItem(TypeItem(page, 0, -1));
  page->searchBox()->setText(QStringLiteral("SUN"));
  page->ApplyFilters();
  QCOMPARE(names(), QStringList({"sunset.JPEG"}));
  QCOMPARE(page->ticks().count(), uint64_t(2));
}

void MainWindowTest::FolderViewShowsOriginalFolders() {
  gui::MainWindow window;
  FakeScan scan;
  scan.ScanImage(window);
  gui::ResultsPage* page = window.resultsPage();
  page->views()->setCurrentIndex(1);
  QTreeWidget* tree = page->folderTree();
  QCOMPARE(tree->topLevelItemCount(), 1);
  QTreeWidgetItem* root = tree->topLevelItem(0);
  QCOMPARE(root->text(0), QStringLiteral("card.img (7)"));
  QCOMPARE(root->childCount(), 2);
  QCOMPARE(root->child(0)->text(0), QStringLiteral("folder7 (3)"));
  root->child(0)->setCheckState(0, Qt::Checked);
  QCOMPARE(page->ticks().count(), uint64_t(3));
  QCOMPARE(root->checkState(0), Qt::PartiallyChecked);
  tree->setCurrentItem(root);
  QCOMPARE(page->listModel()->rowCount(), 3);  // the files directly in the root
}

void MainWindowTest::LanguageSwitchChangesTheTexts() {
  test::TempDir dir;
  const std::string bin = std::filesystem::path(QCoreApplication::applicationFilePath().toStdString()).parent_path();
  std::filesystem::copy(bin + "/config.ini", dir.File("config.ini"));
  std::filesystem::copy(bin + "/Languages", dir.File("Languages"), std::filesystem::copy_options::recursive);
  LanguageManager manager(dir.path() + "/");
  gui::UseLanguageManager(&manager);
  {
    gui::MainWindow window;
    FakeScan scan;
    scan.ScanImage(window);
    // Partly ticked photos stay as they are through the switch.
    gui::ResultsPage* page = window.resultsPage();
    TypeItem(page, 0, 1)->setCheckState(0, Qt::Checked);  // PNG
    QCOMPARE(TypeItem(page, 0, -1)->checkState(0), Qt::PartiallyChecked);
    window.Back();
    const QString englishNext = ButtonOf(window, "BtnNext")->text();
    const QString englishHeading = window.findChild<QLabel*>(QStringLiteral("Txt1"))->text();
    const QString englishColumn = window.mediumList()->headerItem()->text(0);
    window.SwitchLanguage("German");
    QCOMPARE(manager.CurrentLanguage(), std::string("German"));
    QCOMPARE(ButtonOf(window, "BtnNext")->text(), QString::fromStdString(manager.Text("MainWnd", "BtnNext")));
    QVERIFY(ButtonOf(window, "BtnNext")->text() != englishNext);
    QVERIFY(window.findChild<QLabel*>(QStringLiteral("Txt1"))->text() != englishHeading);
    QVERIFY(window.mediumList()->headerItem()->text(0) != englishColumn);
    QCOMPARE(window.findChild<QLabel*>(QStringLiteral("LblProductName"))->text(),
             QString::fromStdString(manager.Text("Messages", "MSG1209")));
    QCOMPARE(page->ticks().count(), uint64_t(1));
    QCOMPARE(TypeItem(page, 0, -1)->text(0), QString::fromStdString(manager.Text("Messages", "MSG0807")) + " (4)");
    // Qt's own texts follow.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
  }
  // The next start opens in the chosen language.
  LanguageManager again(dir.path() + "/");
  QCOMPARE(again.CurrentLanguage(), std::string("German"));
  gui::UseLanguageManager(nullptr);
}

}  // namespace mendwell

QTEST_MAIN(mendwell::MainWindowTest)
#include "main_window_test.moc"

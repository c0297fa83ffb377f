// One person's whole job, driven through the main window: a deleted-files
// scan of a FAT12 fixture image, the results by type with their counts,
// everything ticked and recovered into a temporary folder, byte-identical
// to the deleted files the fixture's manifest lists.
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>
#include <fstream>
#include <map>
#include <set>

#include "app/file_type_options.h"
#include "gui/gui_text.h"
#include "gui/main_window.h"
#include "gui/progress_dialogs.h"
#include "gui/results_page.h"
#include "gui_test_support.h"
#include "support/test_support.h"

namespace mendwell {

namespace {

struct ManifestFile {
  std::string name;
  std::string sha256;
  bool exact = false;  // contiguous and not overwritten: recovered byte for byte
};

std::vector<ManifestFile> ReadManifest(const std::string& path) {
  std::vector<ManifestFile> files;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    size_t pos = 0;
    while (true) {
      size_t tab = line.find('\t', pos);
      f.push_back(line.substr(pos, tab - pos));
      if (tab == std::string::npos) break;
      pos = tab + 1;
    }
    if (f.size() >= 6) files.push_back({f[1], f[3], f[4] == "1" && f[5] == "-"});
  }
  return files;
}

QString Sha256(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&file);
  return QString::fromLatin1(hash.result().toHex());
}

}  // namespace

class EndToEndTest : public QObject {
  Q_OBJECT
 private slots:
  void DeletedFilesComeBackWithTheMouseAlone();
};

void EndToEndTest::DeletedFilesComeBackWithTheMouseAlone() {
  const std::string image = test::FixturePath("fat12_deleted.img");
  const std::vector<ManifestFile> manifest = ReadManifest(image + ".expected");
  QCOMPARE(manifest.size(), size_t(10));
  test::TempDir out;

  gui::MainWindow window;
  window.choosers().imageToLoad = [&](QWidget*) { return QString::fromStdString(image); };
  window.choosers().recoveryFolder = [&](QWidget*) { return QString::fromStdString(out.path() + "/"); };
  QObject::connect(&window, &gui::MainWindow::progressWindowOpened, [](gui::ProgressDialog* progress) {
    auto* recovery = qobject_cast<gui::RecoveryDialog*>(progress);
    if (!recovery) return;
    // Click Finish once the recovery has ended.
    auto* timer = new QTimer(recovery);
    QObject::connect(timer, &QTimer::timeout, recovery, [recovery] {
      auto* finish = recovery->findChild<QPushButton*>(QStringLiteral("FinishBtn"));
      if (finish && finish->isVisible()) finish->click();
    });
    timer->start(10);
  });

  window.findChild<QAbstractButton*>(QStringLiteral("BtnDeletedRecovery"))->click();
  window.findChild<QPushButton*>(QStringLiteral("BtnLoadImage"))->click();
  window.findChild<QPushButton*>(QStringLiteral("BtnScan"))->click();
  QCOMPARE(window.page(), int(gui::MainWindow::kResultPage));
  QCOMPARE(window.found().size(), manifest.size());

  // The types and their counts, as the manifest's extensions give them.
  std::map<QString, int> expected;
  for (const ManifestFile& f : manifest) {
    const std::string ext = QString::fromStdString(f.name).section(QLatin1Char('.'), -1).toLower().toStdString();
    const int option = OptionOfExtension(ext);
    const QString name = option >= 0 ? gui::Text("FileTypes", FileTypeOptions()[static_cast<size_t>(option)].id)
                                     : QString::fromStdString(ext).toUpper() + QStringLiteral(" Files");
    ++expected[name];
  }
  std::map<QString, int> shown;
  gui::ResultsPage* page = window.resultsPage();
  for (int g = 0; g < kTypeGroupCount; ++g) {
    QTreeWidgetItem* category = page->CategoryItem(g);
    if (category->isHidden()) continue;
    for (int c = 0; c < category->childCount(); ++c) {
      const QString text = category->child(c)->text(0);
      const int open = text.lastIndexOf(QStringLiteral(" ("));
      shown[text.left(open)] = text.mid(open + 2).chopped(1).toInt();
    }
    category->setCheckState(0, Qt::Checked);
  }
  QCOMPARE(shown, expected);
  QCOMPARE(page->ticks().count(), uint64_t(manifest.size()));

  window.findChild<QPushButton*>(QStringLiteral("BtnRecover"))->click();

  std::set<QString> recovered;
  int files = 0;
  for (QDirIterator it(QString::fromStdString(out.path()), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
    const QString path = it.next();
    // The recovery report beside the category folders is no recovered file.
    if (it.fileInfo().dir().absolutePath() == QDir(QString::fromStdString(out.path())).absolutePath() &&
        (it.fileName() == QStringLiteral("report.csv") || it.fileName() == QStringLiteral("report.xml")))
      continue;
    ++files;
    recovered.insert(Sha256(path));
    if (path.endsWith(QStringLiteral(".txt"))) QVERIFY2(path.contains(QStringLiteral("/document/")), qPrintable(path));
  }
  QCOMPARE(files, int(manifest.size()));
  for (const ManifestFile& f : manifest)
    if (f.exact) QVERIFY2(recovered.count(QString::fromStdString(f.sha256)), f.name.c_str());
}

}  // namespace mendwell

QTEST_MAIN(mendwell::EndToEndTest)
#include "end_to_end_test.moc"

// The preview: each kind of file extracted through an engine and shown in
// the pane (pictures, document text, PDF page, archive listing, media,
// raw bytes), hostile files falling back to raw bytes or the failure
// text, cancelling the extraction, the cleanup of preview files, the hex
// view, the thumbnail grid and the desktop player ended at shutdown.
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBlock>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>
#include <QTreeWidget>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "engine/scan_log_store.h"
#include "engine/store_engine.h"
#include "gui/gui_text.h"
#include "gui/hex_view.h"
#include "gui/media_pane.h"
#include "gui/preview.h"
#include "gui/preview_players.h"
#include "gui/results_page.h"
#include "gui/thumbnails.h"
#include "gui_test_support.h"
#include "preview/byte_source.h"
#include "support/test_support.h"

namespace mendwell {

namespace {

std::string Sample(const std::string& name) { return std::string(MENDWELL_PREVIEW_FILES) + "/" + name; }

// An engine whose files are sample files, extracted as the store engines
// extract: to the record's preview file when it has one, else to memory.
// A stalling engine reports progress until it is told to stop.
class SampleEngine : public test::FakeEngine {
 public:
  bool stall = false;
  Status Extract(const FileRecord* record, std::string* pathOut, uint8_t* buffer, uint32_t* size,
                 ExtractProgressFn progress, void* user) override {
    const std::string source = Sample(std::string(record->Name()));
    const std::string target = PreviewTarget(*record);
    if (stall) {
      std::filesystem::create_directories(DefaultScanLogRoot());
      std::ofstream(target).put('x');
      for (int percent = 0;; percent = (percent + 1) % 100)
        if (progress(user, percent, 0) != 0) {
          std::filesystem::remove(target);
          return RESULT_CANCELLED;
        }
    }
    const std::vector<uint8_t> bytes = test::ReadFile(source);
    if (progress && progress(user, 50, 0) != 0) return RESULT_CANCELLED;
    if (!target.empty() && pathOut) {
      std::filesystem::create_directories(DefaultScanLogRoot());
      test::WriteFile(target, bytes);
      *pathOut = target;
      if (size) *size = 0;
    } else {
      const size_t n = std::min<size_t>(bytes.size(), size ? *size : 0);
      std::copy(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n), buffer);
      if (size) *size = static_cast<uint32_t>(n);
    }
    if (progress) progress(user, 100, 0);
    return 0;
  }
};

FoundFile Found(SampleEngine& engine, const std::string& name) {
  FoundFile f;
  f.record = test::MakeRecord(name, test::ReadFile(Sample(name)).size(), 1);
  f.engine = &engine;
  return f;
}

}  // namespace

class PreviewTest : public QObject {
  Q_OBJECT
 private slots:
  void EachKindShowsItsPreview_data();
  void EachKindShowsItsPreview();
  void CancelShowsNothingAndRemovesTheFile();
  void PreviewFilesGoWithTheNextPreview();
  void HexViewReadsWhereItLooks();
  void ThumbnailsDecodeOnTheWorker();
  void DesktopPlayerEndsAtShutdown();

 private:
  SampleEngine engine_;
};

void PreviewTest::EachKindShowsItsPreview_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("view");  // object name of the view shown
  QTest::addColumn<QString>("expect");  // text start, or picture "WxH"
  QTest::newRow("jpeg") << "photo.jpg" << "PreviewPicture" << "64x48";
  QTest::newRow("tiff") << "scan.tif" << "PreviewPicture" << "40x30";
  QTest::newRow("pdf page") << "page.pdf" << "PreviewPicture" << "1600x1067";
  QTest::newRow("word") << "letter.docx" << "PreviewEdit" << "Dear\treader\n";
  QTest::newRow("sheet") << "table.xlsx" << "PreviewEdit" << "name1\t10\tTRUE\n";
  QTest::newRow("7z listing") << "files.7z" << "PreviewEdit" << "Modified                     Size  Name\n-------------------";
  QTest::newRow("raw") << "notes.txt" << "PreviewEdit" << "plain notes.with a zero byte x";
  QTest::newRow("video") << "clip.mp4" << "MediaPane" << "";
  QTest::newRow("audio") << "tone.wav" << "MediaPane" << "";
  // Hostile and damaged files.
  QTest::newRow("zip bomb") << "bomb.docx" << "PreviewEdit" << "PK";
  QTest::newRow("truncated pdf") << "truncated.pdf" << "PreviewEdit" << "%PDF-1.4\n";
  QTest::newRow("60000x60000") << "huge.png" << "PreviewMessage" << "MSG0905";
  QTest::newRow("not a picture") << "broken.jpg" << "PreviewMessage" << "MSG0905";
}

void PreviewTest::EachKindShowsItsPreview() {
  QFETCH(QString, file);
  QFETCH(QString, view);
  QFETCH(QString, expect);
  QWidget owner;
  owner.resize(800, 600);
  gui::PreviewPane pane(&owner);
  pane.resize(700, 500);
  gui::PreviewProcessDialog window(&owner, Found(engine_, file.toStdString()));
  QCOMPARE(window.Run(), 1);
  pane.ShowResult(window.TakeResult());
  QVERIFY(pane.currentView());
  QCOMPARE(pane.currentView()->objectName(), view);
  if (view == QLatin1String("PreviewPicture")) {
    QCOMPARE(QStringLiteral("%1x%2").arg(pane.picture().width()).arg(pane.picture().height()), expect);
  } else if (view == QLatin1String("PreviewEdit")) {
    const QString text = pane.textView()->toPlainText();
    QVERIFY2(text.startsWith(expect), qPrintable(text.left(100)));
  } else if (view == QLatin1String("PreviewMessage")) {
    QCOMPARE(pane.messageView()->text(), gui::Msg("MSG0905"));
  }
  // A video shows its first frame without being played.
  if (file == QLatin1String("clip.mp4")) QTRY_VERIFY(pane.mediaPane()->framesShown() > 0);
  // The raw text keeps lines of 1024 characters.
  if (file == QLatin1String("notes.txt")) QCOMPARE(pane.textView()->document()->findBlockByNumber(0).length(), 1025);
  // Every preview has its bytes in the hex view.
  QVERIFY(!pane.hexView()->area()->VisibleLines().isEmpty() || file == QLatin1String("huge.png"));
  pane.Clear();
}

void PreviewTest::CancelShowsNothingAndRemovesTheFile() {
  SampleEngine stalling;
  stalling.stall = true;
  QWidget owner;
  gui::PreviewProcessDialog window(&owner, Found(stalling, "photo.jpg"));
  connect(&window, &gui::ProgressDialog::progressShown, &window, [&] {
    if (window.questionOpen() || window.cancelConfirmed()) return;
    test::AnswerNextMessageBox(gui::kAnswerOk);
    window.AskCancel();
  });
  QCOMPARE(window.Run(), 2);
  QVERIFY(!std::filesystem::exists(DefaultScanLogRoot() + "/tmp.jpg"));
}

void PreviewTest::PreviewFilesGoWithTheNextPreview() {
  QWidget owner;
  gui::PreviewPane pane(&owner);
  const std::string doc = DefaultScanLogRoot() + "/letter.docx";
  const std::string video = DefaultScanLogRoot() + "/tmp.avi";
  {
    gui::PreviewProcessDialog window(&owner, Found(engine_, "letter.docx"));
    QCOMPARE(window.Run(), 1);
    pane.ShowResult(window.TakeResult());
  }
  QVERIFY(std::filesystem::exists(doc));  // the hex view reads it
  {
    gui::PreviewProcessDialog window(&owner, Found(engine_, "clip.mp4"));
    QCOMPARE(window.Run(), 1);
    pane.ShowResult(window.TakeResult());
  }
  QVERIFY(!std::filesystem::exists(doc));
  pane.Clear();
  QVERIFY(std::filesystem::exists(video));  // stays for the player
}

void PreviewTest::HexViewReadsWhereItLooks() {
  test::TempDir dir;
  const std::string path = dir.File("big.bin");
  const uint64_t size = 4ull << 30;
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  QVERIFY(fd >= 0);
  QCOMPARE(::ftruncate(fd, static_cast<off_t>(size)), 0);
  QCOMPARE(::pwrite(fd, "MARK", 4, static_cast<off_t>(0xfffffff0)), ssize_t(4));
  ::close(fd);
  ByteSource source;
  QVERIFY(source.OpenFile(path));
  gui::HexView view;
  view.resize(700, 300);
  view.show();
  view.SetSource(&source);
  QCOMPARE(view.area()->lineCount(), size / 16);
  QVERIFY(view.area()->VisibleLines().first().startsWith(QStringLiteral("00000000  00 00")));
  view.goToBox()->setText(QStringLiteral("0xfffffff0"));
  QTest::keyClick(view.goToBox(), Qt::Key_Return);
  const QStringList lines = view.area()->VisibleLines();
  bool found = false;
  for (const QString& line : lines) found = found || line.startsWith(QStringLiteral("fffffff0  4d 41 52 4b"));
  QVERIFY2(found, qPrintable(lines.join(QLatin1Char('\n'))));
}

void PreviewTest::ThumbnailsDecodeOnTheWorker() {
  std::vector<FoundFile> found = {Found(engine_, "photo.jpg"), Found(engine_, "scan.tif"),
                                  Found(engine_, "broken.jpg")};
  for (uint32_t i = 0; i < found.size(); ++i) found[i].record.recordId = i + 1;
  gui::ResultsPage page;
  page.resize(900, 700);
  page.SetResults(&found, {QStringLiteral("card")}, ChosenTypes{}, [](const FoundFile&) { return std::string(); });
  page.show();
  QVERIFY(page.thumbnailButton()->isEnabled());  // the picture category is current
  page.thumbnailButton()->setChecked(true);
  QVERIFY(page.thumbnailGrid()->isVisible());
  gui::ThumbnailModel* model = page.thumbnailModel();
  QCOMPARE(model->rowCount(), 3);
  for (int r = 0; r < 3; ++r) model->data(model->index(r, 0), Qt::DecorationRole);
  QTRY_COMPARE(model->cached(), 3);
  int pictures = 0;
  for (int r = 0; r < 3; ++r) {
    const QVariant v = model->data(model->index(r, 0), Qt::DecorationRole);
    QCOMPARE(v.typeId(), int(QMetaType::QPixmap));
    const QPixmap p = v.value<QPixmap>();
    QVERIFY(p.width() <= gui::kThumbnailSide && p.height() <= gui::kThumbnailSide);
    // The pictures at their own small size; the broken one keeps the
    // thumbnail-sized cell with its icon.
    if (p.size() != QSize(gui::kThumbnailSide, gui::kThumbnailSide)) ++pictures;
  }
  QCOMPARE(pictures, 2);
  // A picture picked in the grid becomes the list's current row.
  page.thumbnailGrid()->setCurrentIndex(model->index(1, 0));
  QCOMPARE(page.fileList()->currentIndex().row(), 1);
  // Another type lists other files: the picture shown goes with the list.
  page.previewPane()->ShowMessage(QStringLiteral("scan.tif"));
  QTreeWidgetItem* current = page.typeTree()->currentItem();
  QTreeWidgetItem* other = current->childCount() ? current->child(0) : current->parent();
  QVERIFY(other);
  page.typeTree()->setCurrentItem(other);
  QVERIFY(page.previewPane()->messageView()->text().isEmpty());
}

void PreviewTest::DesktopPlayerEndsAtShutdown() {
  test::TempDir dir;
  // An xdg-open that plays for a minute.
  test::WriteFile(dir.File("xdg-open"), {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n', 'e', 'x', 'e', 'c', ' ',
                                          's', 'l', 'e', 'e', 'p', ' ', '6', '0', '\n'});
  QCOMPARE(::chmod(dir.File("xdg-open").c_str(), 0700), 0);
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", QByteArray::fromStdString(dir.path()) + ":" + path);
  gui::MediaPane media;
  media.Open(QString::fromStdString(Sample("clip.mp4")), true);
  qint64 pid = 0;
  connect(&media, &gui::MediaPane::desktopPlayerStarted, this, [&](qint64 p) { pid = p; });
  media.desktopButton()->click();
  qputenv("PATH", path);
  QVERIFY(pid > 0);
  const std::string proc = "/proc/" + std::to_string(pid) + "/stat";
  QVERIFY(std::filesystem::exists(proc));
  gui::PreviewPlayers::Instance().EndAll();
  // Gone, or a zombie waiting for its parent.
  const auto ended = [&] {
    std::ifstream stat(proc);
    std::string pidText, name, state;
    return !(stat >> pidText >> name >> state) || state == "Z";
  };
  QTRY_VERIFY(ended());
}

}  // namespace mendwell

QTEST_MAIN(mendwell::PreviewTest)
#include "preview_test.moc"

// mendwell-tour OUTDIR [LANGUAGE]: walks the desktop program's main window
// through a whole recovery of the sample image (each page, each progress
// window, the message boxes, the results with a selection) and saves one
// picture of each into OUTDIR. scripts/screenshots.sh runs it under Xvfb.
//
// The engines are the real ones, wrapped so that the work pauses at one
// moment of each progress window until its picture is taken; otherwise a
// scan of the small sample would end before anything could be seen.
#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QEventLoop>
#include <QListView>
#include <QToolButton>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "factory/engine_factory.h"
#include "gui/gui_text.h"
#include "gui/main_window.h"
#include "gui/message_box.h"
#include "gui/preview.h"
#include "gui/progress_dialogs.h"
#include "gui/thumbnails.h"
#include "gui/results_page.h"
#include "gui/style.h"
#include "platform/paths.h"

namespace mendwell {
namespace {

// Where the work waits for the picture.
class Gate {
 public:
  enum Point { kScan, kSearch, kCopy, kCount };
  void Arm(Point p) {
    std::lock_guard<std::mutex> hold(m_);
    armed_[p] = true;
  }
  // Worker: waits here when the point is armed (once).
  void Pass(Point p) {
    std::unique_lock<std::mutex> hold(m_);
    if (!armed_[p]) return;
    armed_[p] = false;
    waiting_[p] = true;
    cv_.notify_all();
    cv_.wait(hold, [&] { return !waiting_[p]; });
  }
  bool Waiting(Point p) {
    std::lock_guard<std::mutex> hold(m_);
    return waiting_[p];
  }
  void Release(Point p) {
    std::lock_guard<std::mutex> hold(m_);
    waiting_[p] = false;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool armed_[kCount] = {};
  bool waiting_[kCount] = {};
};

Gate g_gate;

// A real engine with the gate in its callbacks.
class GatedEngine : public IFileRecoveryParse {
 public:
  explicit GatedEngine(std::unique_ptr<IFileRecoveryParse> inner) : inner_(std::move(inner)) {}
  Status OpenImage(const std::string& p, uint16_t t) override { return inner_->OpenImage(p, t); }
  Status OpenPartition(int32_t d, uint64_t s, uint64_t c, uint16_t t) override { return inner_->OpenPartition(d, s, c, t); }
  Status SetCallbacks(ScanProgressFn scan, CopyProgressFn copy, void* user, int32_t scale) override {
    scan_ = scan;
    copy_ = copy;
    user_ = user;
    return inner_->SetCallbacks(scan ? &ScanTrampoline : nullptr, copy ? &CopyTrampoline : nullptr, this, scale);
  }
  Status Scan(const char* log) override { return inner_->Scan(log); }
  Status ListChildren(const FileRecord* f, int32_t d, std::vector<FileRecord>& out) override {
    return inner_->ListChildren(f, d, out);
  }
  Status CountFiles(const FileRecord* f, int32_t d, uint32_t* c) override { return inner_->CountFiles(f, d, c); }
  uint64_t GetFoundCount() override { return inner_->GetFoundCount(); }
  Status GetPath(const FileRecord* r, std::string* p) override { return inner_->GetPath(r, p); }
  Status Recover(const FileRecord* r, const std::string& p, int32_t d) override { return inner_->Recover(r, p, d); }
  int32_t NextFreeExtent(uint64_t* p, uint64_t* l) override { return inner_->NextFreeExtent(p, l); }
  Status SetListCallback(ListProgressFn fn, void* user) override { return inner_->SetListCallback(fn, user); }
  int32_t ListByType(const std::string& filter, std::vector<FileRecord>& out) override {
    g_gate.Pass(Gate::kSearch);
    return inner_->ListByType(filter, out);
  }
  Status PrepareFreeMap() override { return inner_->PrepareFreeMap(); }
  Status Extract(const FileRecord* r, std::string* p, uint8_t* b, uint32_t* s, ExtractProgressFn f, void* u) override {
    return inner_->Extract(r, p, b, s, f, u);
  }

 private:
  static int32_t ScanTrampoline(void* user, int32_t percent, int32_t scale, int32_t left, uint64_t done,
                                uint64_t total, uint64_t files, int32_t reserved) {
    auto* self = static_cast<GatedEngine*>(user);
    const int32_t r = self->scan_(self->user_, percent, scale, left, done, total, files, reserved);
    if (percent >= 50 && percent < 100) g_gate.Pass(Gate::kScan);
    return r;
  }
  static int32_t CopyTrampoline(void* user, int32_t percent, int32_t scale, int32_t error, const char* path) {
    auto* self = static_cast<GatedEngine*>(user);
    const int32_t r = self->copy_(self->user_, percent, scale, error, path);
    if (percent == 100) g_gate.Pass(Gate::kCopy);
    return r;
  }

  std::unique_ptr<IFileRecoveryParse> inner_;
  ScanProgressFn scan_ = nullptr;
  CopyProgressFn copy_ = nullptr;
  void* user_ = nullptr;
};

class Tour {
 public:
  Tour(gui::MainWindow& window, QString out, QString sample, QString previewSample)
      : w_(window), out_(std::move(out)), sample_(std::move(sample)), previewSample_(std::move(previewSample)) {}

  // Lets the window work for a while (a player drawing its first frame,
  // thumbnails being decoded) until `done` or the time is up.
  static void Settle(int ms, const std::function<bool()>& done = {}) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
      if (done && done()) loop.quit();
    });
    check.start(50);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  }

  // Selects a found file by name in the list of its category, as a person
  // would, and waits until its preview is shown.
  bool Preview(const QString& name) {
    gui::ResultsPage* results = w_.resultsPage();
    const auto& found = w_.found();
    uint32_t index = UINT32_MAX;
    for (uint32_t i = 0; i < found.size(); ++i) {
      const std::string_view n = found[i].record.Name();
      // A deleted FAT entry has lost its first character.
      const QString found_name = QString::fromUtf8(n.data(), static_cast<qsizetype>(n.size()));
      if (found_name.size() == name.size() && found_name.mid(1).compare(name.mid(1), Qt::CaseInsensitive) == 0)
        index = i;
    }
    for (int g = 0; g < kTypeGroupCount && index != UINT32_MAX; ++g) {
      QTreeWidgetItem* category = results->CategoryItem(g);
      if (category->isHidden()) continue;
      results->typeTree()->setCurrentItem(category);
      const auto& rows = results->listModel()->rows();
      auto at = std::find(rows.begin(), rows.end(), index);
      if (at == rows.end()) continue;
      bool shown = false;
      QEventLoop wait;
      auto c = QObject::connect(&w_, &gui::MainWindow::previewFinished, &wait, [&] {
        shown = true;
        wait.quit();
      });
      QTimer::singleShot(30000, &wait, &QEventLoop::quit);
      results->fileList()->setCurrentIndex(results->listModel()->index(static_cast<int>(at - rows.begin()), 0));
      if (!shown) wait.exec();
      QObject::disconnect(c);
      return shown;
    }
    std::fprintf(stderr, "no found file %s to preview\n", qPrintable(name));
    return false;
  }

  void PreviewShots();
  void PreviewSampleShots();

  // The main window with every dialog over it, each with a plain title
  // strip (Xvfb runs no window manager to draw one).
  void Snap(const QString& name) {
    QCoreApplication::processEvents();
    Save(name, Compose());
  }

  void Save(const QString& name, const QPixmap& shot) {
    const QString path = out_ + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!shot.save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    std::printf("%s\n", qPrintable(path));
  }

  QPixmap Compose() {
    QPixmap shot = w_.grab();
    QPainter p(&shot);
    const QPoint origin = w_.mapToGlobal(QPoint(0, 0));
    std::vector<QWidget*> dialogs;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top != &w_ && top->isVisible() && qobject_cast<QDialog*>(top)) dialogs.push_back(top);
    // Progress windows below, message boxes above.
    std::stable_sort(dialogs.begin(), dialogs.end(), [](QWidget* a, QWidget* b) {
      return !qobject_cast<gui::MessageBox*>(a) && qobject_cast<gui::MessageBox*>(b);
    });
    for (QWidget* d : dialogs) {
      const QPoint at = d->mapToGlobal(QPoint(0, 0)) - origin;
      const int strip = 26;
      QRect frame(at.x() - 1, at.y() - strip - 1, d->width() + 2, d->height() + strip + 2);
      p.fillRect(frame.translated(4, 4), QColor(0, 0, 0, 60));
      p.fillRect(frame, QColor(0x1f, 0x3b, 0x4d));
      p.setPen(Qt::white);
      QFont f = p.font();
      f.setBold(true);
      p.setFont(f);
      p.drawText(QRect(at.x() + 8, at.y() - strip, d->width() - 16, strip), Qt::AlignVCenter | Qt::AlignLeft,
                 d->windowTitle());
      p.drawPixmap(at, d->grab());
    }
    p.end();
    return shot;
  }

  template <typename T>
  T* Find(const char* name) {
    return w_.findChild<T*>(QString::fromLatin1(name));
  }

  // Runs `then` once the gate point holds the worker.
  void WhenWaiting(Gate::Point point, std::function<void()> then) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, point, then] {
      if (!g_gate.Waiting(point)) return;
      timer->stop();
      timer->deleteLater();
      then();
    });
    timer->start(10);
  }

  void AnswerBox(int answer, const QString& picture) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [this, timer, answer, picture] {
      auto* box = qobject_cast<gui::MessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      timer->stop();
      timer->deleteLater();
      if (!picture.isEmpty()) Snap(picture);
      box->done(answer);
    });
    timer->start(20);
  }

  void Run();

 private:
  gui::MainWindow& w_;
  QString out_;
  QString sample_;
  QString previewSample_;
  QPixmap imageShot_;
  int imageDistance_ = 1000;
};

void Tour::Run() {
  // Page 0, the mouse on the deleted-files button.
  auto* deleted = Find<QAbstractButton>("BtnDeletedRecovery");
  QCursor::setPos(deleted->mapToGlobal(deleted->rect().center()));
  QEvent enter(QEvent::Enter);
  QCoreApplication::sendEvent(deleted, &enter);
  Snap(QStringLiteral("01-start"));

  deleted->click();
  Find<QPushButton>("BtnLoadImage")->click();
  Snap(QStringLiteral("02-medium"));
  Find<QPushButton>("TabFileType")->click();
  Snap(QStringLiteral("03-file-types"));
  Find<QPushButton>("TabScan")->click();

  QObject::connect(&w_, &gui::MainWindow::progressWindowOpened, [this](gui::ProgressDialog* window) {
    if (qobject_cast<gui::ScanDialog*>(window)) {
      WhenWaiting(Gate::kScan, [this, window] {
        Snap(QStringLiteral("04-scan"));
        AnswerBox(gui::kAnswerCancel, QStringLiteral("05-cancel-question"));
        window->AskCancel();
        g_gate.Release(Gate::kScan);
      });
    } else if (qobject_cast<gui::SearchDialog*>(window)) {
      WhenWaiting(Gate::kSearch, [this] {
        Snap(QStringLiteral("06-search"));
        g_gate.Release(Gate::kSearch);
      });
    } else if (auto* recovery = qobject_cast<gui::RecoveryDialog*>(window)) {
      WhenWaiting(Gate::kCopy, [this, recovery] {
        Snap(QStringLiteral("10-recovery"));
        g_gate.Release(Gate::kCopy);
        auto* timer = new QTimer(recovery);
        QObject::connect(timer, &QTimer::timeout, recovery, [this, recovery, timer] {
          auto* finish = recovery->findChild<QPushButton*>(QStringLiteral("FinishBtn"));
          if (!finish->isVisible()) return;
          timer->stop();
          recovery->ToggleDetails();
          Snap(QStringLiteral("11-recovery-done"));
          finish->click();
        });
        timer->start(20);
      });
    } else if (qobject_cast<gui::ImageDialog*>(window)) {
      // The copy cannot be held: keep the picture nearest half way.
      QObject::connect(window, &gui::ProgressDialog::progressShown, window, [this, window] {
        auto* bar = window->findChild<QProgressBar*>(QStringLiteral("progress"));
        const int distance = std::abs(bar->value() - 50);
        if (bar->value() >= 100 || (!imageShot_.isNull() && distance >= imageDistance_)) return;
        imageDistance_ = distance;
        imageShot_ = Compose();
      });
    }
  });

  g_gate.Arm(Gate::kScan);
  g_gate.Arm(Gate::kSearch);
  Find<QPushButton>("BtnScan")->click();

  // Results: the photos ticked, the JPEG list shown.
  gui::ResultsPage* results = w_.resultsPage();
  QTreeWidgetItem* photos = results->CategoryItem(0);
  photos->setCheckState(0, Qt::Checked);
  if (photos->childCount() > 0) results->typeTree()->setCurrentItem(photos->child(0));
  Snap(QStringLiteral("07-results"));
  results->views()->setCurrentIndex(1);
  QTreeWidget* folders = results->folderTree();
  folders->expandAll();
  if (folders->topLevelItemCount() > 0 && folders->topLevelItem(0)->childCount() > 0)
    folders->setCurrentItem(folders->topLevelItem(0)->child(0));
  Snap(QStringLiteral("08-results-by-folder"));
  results->views()->setCurrentIndex(0);
  PreviewShots();

  // Recovery into a temporary folder.
  const QString destination = QDir::tempPath() + QStringLiteral("/Recovered files");
  QDir(destination).removeRecursively();
  QDir().mkpath(destination);
  w_.choosers().recoveryFolder = [destination](QWidget*) { return destination; };
  g_gate.Arm(Gate::kCopy);
  Find<QPushButton>("BtnRecover")->click();
  QDir(destination).removeRecursively();

  // Copying the sample disk into an image file.
  w_.Back();
  w_.Back();
  Find<QAbstractButton>("BtnCreateImageMode")->click();
  gui::MediumListView* list = w_.mediumList();
  if (list->topLevelItemCount() > 0) list->setCurrentItem(list->topLevelItem(0));
  Snap(QStringLiteral("12-create-image"));
  const QString image = QDir::tempPath() + QStringLiteral("/Memory card.img");
  w_.choosers().imageToCreate = [image](QWidget*, const QString&) { return image; };
  AnswerBox(gui::kAnswerCancel, QStringLiteral("14-scan-image-question"));
  Find<QPushButton>("BtnCreateImage")->click();
  QFile::remove(image);
  if (!imageShot_.isNull()) Save(QStringLiteral("13-image-copy"), imageShot_);

  PreviewSampleShots();

  // An information box: the menu's About.
  AnswerBox(gui::kAnswerOk, QStringLiteral("09-information"));
  if (QAction* about = w_.findChild<QAction*>(QStringLiteral("item_about"))) about->trigger();
}

// The pictures, the raw bytes, the hex view and the thumbnail grid of the
// sample's own files.
void Tour::PreviewShots() {
  gui::ResultsPage* results = w_.resultsPage();
  if (Preview(QStringLiteral("sunset.jpg"))) Snap(QStringLiteral("15-preview-picture"));
  if (Preview(QStringLiteral("report.txt"))) {
    Snap(QStringLiteral("16-preview-raw"));
    results->previewPane()->tabs()->setCurrentIndex(1);
    Snap(QStringLiteral("17-preview-hex"));
    results->previewPane()->tabs()->setCurrentIndex(0);
  }
  QTreeWidgetItem* photos = results->CategoryItem(0);
  results->typeTree()->setCurrentItem(photos);
  results->thumbnailButton()->setChecked(true);
  gui::ThumbnailModel* model = results->thumbnailModel();
  Settle(15000, [model] { return model->cached() >= model->rowCount(); });
  Snap(QStringLiteral("18-thumbnails"));
  results->thumbnailButton()->setChecked(false);
}

// A second image with a document, a PDF, an archive and a video, deleted:
// scanned like the first, then each previewed.
void Tour::PreviewSampleShots() {
  if (previewSample_.isEmpty()) return;
  while (w_.page() != gui::MainWindow::kTypePage) w_.Back();
  Find<QAbstractButton>("BtnDeletedRecovery")->click();
  w_.choosers().imageToLoad = [this](QWidget*) { return previewSample_; };
  Find<QPushButton>("BtnLoadImage")->click();
  Find<QPushButton>("TabFileType")->click();
  Find<QPushButton>("TabScan")->click();
  Find<QPushButton>("BtnScan")->click();
  if (w_.page() != gui::MainWindow::kResultPage) {
    std::fprintf(stderr, "the preview sample gave no results\n");
    return;
  }
  if (Preview(QStringLiteral("letter.docx"))) Snap(QStringLiteral("19-preview-document"));
  if (Preview(QStringLiteral("page.pdf"))) Snap(QStringLiteral("20-preview-pdf"));
  if (Preview(QStringLiteral("files.zip"))) Snap(QStringLiteral("21-preview-archive"));
  if (Preview(QStringLiteral("clip.mp4"))) {
    Settle(3000);
    Snap(QStringLiteral("22-preview-video"));
  }
  w_.resultsPage()->previewPane()->Clear();
}

}  // namespace
}  // namespace mendwell

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: mendwell-tour OUTDIR SAMPLE_IMAGE [LANGUAGE [PREVIEW_IMAGE]]\n");
    return 2;
  }
  mendwell::gui::ApplyStyle(app);
  mendwell::LanguageManager language(mendwell::ExecutableFolder());
  if (argc > 3) language.UseLanguage(argv[3]);
  mendwell::gui::UseLanguageManager(&language);
  {
    mendwell::gui::MainWindow window;
    window.SetEngineFactory([](const mendwell::MediumRow& row, int32_t mode, mendwell::Status* status) {
      auto inner = mendwell::CreateRowEngine(row, mode, status);
      return inner ? std::unique_ptr<mendwell::IFileRecoveryParse>(new mendwell::GatedEngine(std::move(inner)))
                   : std::unique_ptr<mendwell::IFileRecoveryParse>();
    });
    const QString sample = QString::fromLocal8Bit(argv[2]);
    window.choosers().imageToLoad = [sample](QWidget*) { return sample; };
    window.move(0, 0);
    window.show();
    QCoreApplication::processEvents();
    mendwell::Tour tour(window, QString::fromLocal8Bit(argv[1]), sample,
                        argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString());
    QTimer::singleShot(300, [&] {
      tour.Run();
      app.quit();
    });
    app.exec();
  }
  mendwell::gui::UseLanguageManager(nullptr);
  return 0;
}

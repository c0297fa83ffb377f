// The progress windows over their drivers: the cancel question pauses the
// worker and is answered from a timer; a declined cancel lets the work go
// on, a confirmed one ends it; the recovery window's end and detail view.
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>

#include "gui/gui_text.h"
#include "gui/progress_dialogs.h"
#include "gui_test_support.h"

namespace mendwell {

class ProgressWindowsTest : public QObject {
  Q_OBJECT
 private slots:
  void CancelIsAskedDeclinedThenConfirmed();
  void ARowWithoutEngineClosesWithResultThree();
  void SearchCollectsWhatTheEnginesFound();
  void RecoveryEndsWithFinishAndCancelThenClosesWithoutQuestion();
  void DetailViewOpensAndClosesWithoutDrifting();
};

void ProgressWindowsTest::CancelIsAskedDeclinedThenConfirmed() {
  MediumRow row = MediumRow::Image("/nowhere/card.img", 1001);
  test::FakeEngine* engine = nullptr;
  EngineFactory factory = [&engine](const MediumRow&, int32_t, Status* status) {
    auto e = std::make_unique<test::FakeEngine>();
    e->steps = uint64_t(1) << 40;  // runs until cancelled
    engine = e.get();
    *status = 0;
    return std::unique_ptr<IFileRecoveryParse>(std::move(e));
  };
  gui::ScanDialog window(nullptr, {&row}, 0, factory);

  uint64_t callsAtOpen = 0, callsAtAnswer = 0;
  bool asked = false, answered = false, declined = false;
  QObject::connect(&window, &gui::ProgressDialog::progressShown, &window, [&] {
    if (asked) return;
    asked = true;
    // First question: seen while the worker waits, declined.
    test::AnswerNextMessageBox(gui::kAnswerCancel, [&](gui::MessageBox* box) {
      QCOMPARE(box->message(), gui::Msg("MSG0709"));
      callsAtOpen = engine->progressCalls.load();
      QCoreApplication::processEvents();
      callsAtAnswer = engine->progressCalls.load();
      answered = true;
    });
    QTimer::singleShot(0, &window, &gui::ProgressDialog::AskCancel);
  });
  QObject::connect(&window, &gui::ProgressDialog::progressShown, &window, [&] {
    // The question may come before the worker's first report has returned,
    // so the count at the answer may be 0.
    if (!answered || window.questionOpen() || declined) return;
    // The scan goes on where it paused; then the second question is confirmed.
    if (engine->progressCalls.load() <= callsAtAnswer + 1) return;
    declined = true;
    test::AnswerNextMessageBox(gui::kAnswerOk);
    QTimer::singleShot(0, &window, &gui::ProgressDialog::AskCancel);
  });

  const int result = window.Run();
  QVERIFY(asked);
  QVERIFY(declined);
  // While the question was open the worker stood still (one report at
  // most was already under way).
  QVERIFY(callsAtAnswer - callsAtOpen <= 1);
  QCOMPARE(result, kScanResultDone);
  QVERIFY(window.cancelConfirmed());
  QCOMPARE(window.rowStatus().size(), size_t(1));
  QCOMPARE(window.rowStatus()[0].state, RowScanState::kCancelled);
  QVERIFY(row.engine != nullptr);
}

void ProgressWindowsTest::ARowWithoutEngineClosesWithResultThree() {
  MediumRow row = MediumRow::Image("/nowhere/swap.img", 1001);
  EngineFactory none = [](const MediumRow&, int32_t, Status* status) {
    *status = 0;
    return std::unique_ptr<IFileRecoveryParse>();
  };
  gui::ScanDialog window(nullptr, {&row}, 0, none);
  QCOMPARE(window.Run(), kScanResultNoEngine);
  QCOMPARE(window.rowStatus()[0].state, RowScanState::kNoEngine);
}

void ProgressWindowsTest::SearchCollectsWhatTheEnginesFound() {
  MediumRow a = MediumRow::Image("/nowhere/a.img", 1001), b = MediumRow::Image("/nowhere/b.img", 1002);
  for (MediumRow* row : {&a, &b}) {
    auto e = std::make_unique<test::FakeEngine>();
    e->records = {test::MakeRecord("x.jpg", 10, 1), test::MakeRecord("y.txt", 20, 2)};
    row->engine = std::move(e);
  }
  std::vector<FoundFile> found;
  gui::SearchDialog window(nullptr, {&a, &b}, "*.jpg", found);
  QCOMPARE(window.Run(), 1);
  QVERIFY(window.completed());
  QCOMPARE(found.size(), size_t(4));
  QCOMPARE(found[2].rowIndex, size_t(1));
  QCOMPARE(found[2].engine, b.engine.get());
}

void ProgressWindowsTest::RecoveryEndsWithFinishAndCancelThenClosesWithoutQuestion() {
  test::FakeEngine engine;
  std::vector<RecoveryItem> items;
  for (uint32_t i = 1; i <= 3; ++i) items.push_back({test::MakeRecord("f" + std::to_string(i) + ".txt", 5, i), &engine});
  items.push_back({test::MakeRecord("gone.txt", 5, 4), nullptr});  // its engine is gone: a failed row
  gui::RecoveryDialog window(nullptr, "/tmp/mendwell-nowhere", items);
  bool questionSeen = false;
  auto* finish = window.findChild<QPushButton*>(QStringLiteral("FinishBtn"));
  auto* cancel = window.findChild<QPushButton*>(QStringLiteral("CancelBtn"));
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (qobject_cast<gui::MessageBox*>(QApplication::activeModalWidget())) questionSeen = true;
    if (finish->isVisible() && cancel->isHidden()) {
      watch.stop();
      // After the end, the window's close is Cancel's job: no question.
      window.close();
    }
  });
  watch.start(5);
  QCOMPARE(window.Run(), 1);
  QVERIFY(!questionSeen);
  QCOMPARE(window.counters().processed, 4);
  QCOMPARE(window.counters().failed, 1);
  // The failure is the first detail row, and the details opened by themselves.
  QVERIFY(window.detailsShown());
  QAbstractItemModel* rows = window.detailList()->model();
  QCOMPARE(rows->rowCount(), 4);
  QCOMPARE(rows->data(rows->index(0, 1), Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
  QVERIFY(rows->data(rows->index(0, 0)).toString().endsWith(QStringLiteral("gone.txt")));
  QCOMPARE(rows->data(rows->index(3, 1)).toString(), gui::Msg("MSG1225"));
  QCOMPARE(window.findChild<QLabel*>(QStringLiteral("recovered"))->text(),
           QString::fromStdString(FormatChecked(gui::Language().Text("Messages", "MSG1102"), "dddd", 4, 4, 3, 1)));
}

void ProgressWindowsTest::DetailViewOpensAndClosesWithoutDrifting() {
  test::FakeEngine engine;
  gui::RecoveryDialog window(nullptr, "/tmp/mendwell-nowhere", {{test::MakeRecord("a.txt", 1, 1), &engine}});
  window.show();
  QCoreApplication::processEvents();
  const QSize initial = window.size();
  for (int i = 0; i < 3; ++i) {
    window.ToggleDetails();
    QVERIFY(window.detailsShown());
    QCOMPARE(window.size(), QSize(initial.width() + 150, initial.height() + 300));
    window.ToggleDetails();
    QVERIFY(!window.detailsShown());
    QCOMPARE(window.size(), initial);
  }
  window.hide();
}

}  // namespace mendwell

QTEST_MAIN(mendwell::ProgressWindowsTest)
#include "progress_windows_test.moc"

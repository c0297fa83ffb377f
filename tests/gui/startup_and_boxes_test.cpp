// Start-up and shutdown pieces and the message boxes: one running copy per
// session, the players and the temporary video left at exit, the five kinds
// of message box and what Escape answers in them and in a progress window.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QtTest>
#include <future>

#include "engine/scan_log_store.h"
#include "gui/gui_text.h"
#include "gui/message_box.h"
#include "gui/preview_players.h"
#include "gui/progress_dialogs.h"
#include "gui/single_instance.h"
#include "gui_test_support.h"

namespace mendwell {

class StartupAndBoxesTest : public QObject {
  Q_OBJECT
 private slots:
  void ASecondStartActivatesTheFirst();
  void ShutdownEndsOwnPlayersAndDeletesTheVideo();
  void MessageBoxKindsTitlesAndEscape();
  void EscapeInAProgressWindowAsksToCancel();
};

void StartupAndBoxesTest::ASecondStartActivatesTheFirst() {
  const QString name = QStringLiteral("mendwell-test-%1").arg(QCoreApplication::applicationPid());
  gui::SingleInstance first(name);
  QCOMPARE(first.Claim(), gui::SingleInstance::Outcome::kFirst);
  int activations = 0;
  bool windowThere = false;
  first.SetActivator([&] {
    ++activations;
    return windowThere;
  });
  // The second start waits for an answer; this thread's event loop gives it.
  auto second = [&name] {
    return std::async(std::launch::async, [name] { return gui::SingleInstance(name).Claim(); });
  };
  auto noWindow = second();
  QTRY_VERIFY_WITH_TIMEOUT(noWindow.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 20000);
  QCOMPARE(noWindow.get(), gui::SingleInstance::Outcome::kOtherWithoutWindow);
  windowThere = true;
  auto shown = second();
  QTRY_VERIFY_WITH_TIMEOUT(shown.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 20000);
  QCOMPARE(shown.get(), gui::SingleInstance::Outcome::kActivatedOther);
  QCOMPARE(activations, 2);
}

void StartupAndBoxesTest::ShutdownEndsOwnPlayersAndDeletesTheVideo() {
  QProcess player;
  player.start(QStringLiteral("sleep"), {QStringLiteral("600")});
  QVERIFY(player.waitForStarted());
  gui::PreviewPlayers::Instance().Started(static_cast<pid_t>(player.processId()));
  const QString folder = QString::fromStdString(DefaultScanLogRoot());
  QVERIFY(QDir().mkpath(folder));
  for (const char* name : {"tmp.avi", "tmp.jpg"}) {
    QFile f(folder + QLatin1Char('/') + QLatin1String(name));
    QVERIFY(f.open(QIODevice::WriteOnly));
  }
  gui::PreviewPlayers::Instance().EndAll();
  gui::DeletePreviewVideo();
  QVERIFY(player.waitForFinished(20000));
  QVERIFY(!QFile::exists(folder + QStringLiteral("/tmp.avi")));
  QVERIFY(QFile::exists(folder + QStringLiteral("/tmp.jpg")));
}

void StartupAndBoxesTest::MessageBoxKindsTitlesAndEscape() {
  const struct {
    int kind;
    const char* title;
    bool cancelButton;
    int escape;
  } cases[] = {
      {gui::kMessageError, "MSG0401", false, 1},       {gui::kMessageConfirm, "MSG0402", true, 2},
      {gui::kMessageInformation, "MSG0403", false, 1}, {gui::kMessageWarning, "MSG0405", false, 1},
      {gui::kMessageQuestion, "MSG0404", true, 2},     {7, "MSG0401", false, 1},
  };
  for (const auto& c : cases) {
    gui::MessageBox box(c.kind, nullptr, QStringLiteral("text"), 0);
    box.show();
    QCOMPARE(box.windowTitle(), gui::Msg(c.title));
    QCOMPARE(box.findChild<QPushButton*>(QStringLiteral("okbtn"))->text(), gui::Text("MessageBox", "okbtn"));
    QCOMPARE(box.findChild<QPushButton*>(QStringLiteral("cancelbtn")) != nullptr, c.cancelButton);
    QCOMPARE(box.findChild<QLabel*>(QStringLiteral("message"))->text(), QStringLiteral("text"));
    QTest::keyClick(&box, Qt::Key_Escape);
    QCOMPARE(box.result(), c.escape);
  }
  // A question whose safe answer is OK can say so.
  gui::MessageBox resume(gui::kMessageQuestion, nullptr, QStringLiteral("resume?"), gui::kAnswerOk);
  resume.show();
  QTest::keyClick(&resume, Qt::Key_Escape);
  QCOMPARE(resume.result(), gui::kAnswerOk);
  // Through the one function, answered from a timer.
  test::AnswerNextMessageBox(gui::kAnswerCancel);
  QCOMPARE(gui::ShowMessageBox(gui::kMessageConfirm, nullptr, QStringLiteral("go?")), gui::kAnswerCancel);
}

void StartupAndBoxesTest::EscapeInAProgressWindowAsksToCancel() {
  MediumRow row = MediumRow::Image("/nowhere/card.img", 1001);
  EngineFactory factory = [](const MediumRow&, int32_t, Status* status) {
    auto e = std::make_unique<test::FakeEngine>();
    e->steps = uint64_t(1) << 40;
    *status = 0;
    return std::unique_ptr<IFileRecoveryParse>(std::move(e));
  };
  gui::ScanDialog window(nullptr, {&row}, 0, factory);
  QString asked;
  QObject::connect(&window, &gui::ProgressDialog::started, &window, [&] {
    test::AnswerNextMessageBox(gui::kAnswerOk, [&](gui::MessageBox* box) { asked = box->message(); });
    QTimer::singleShot(0, &window, [&] { QTest::keyClick(&window, Qt::Key_Escape); });
  });
  QCOMPARE(window.Run(), kScanResultDone);
  QCOMPARE(asked, gui::Msg("MSG0709"));
  QCOMPARE(window.rowStatus()[0].state, RowScanState::kCancelled);
}

}  // namespace mendwell

QTEST_MAIN(mendwell::StartupAndBoxesTest)
#include "startup_and_boxes_test.moc"

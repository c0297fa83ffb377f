// mendwell: the desktop program. One copy per user session; the main window
// walks the person from what to look for to the recovered files.
#include <QApplication>
#include <QIcon>
#include <QPointer>

#include "gui/gui_text.h"
#include "gui/main_window.h"
#include "gui/message_box.h"
#include "gui/preview_players.h"
#include "gui/single_instance.h"
#include "gui/style.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("mendwell"));
  QApplication::setApplicationVersion(QStringLiteral(MENDWELL_VERSION));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/mendwell/mendwell.png")));
  mendwell::gui::ApplyStyle(app);

  using mendwell::gui::SingleInstance;
  SingleInstance instance;
  QPointer<mendwell::gui::MainWindow> window;
  instance.SetActivator([&window] {
    if (!window) return false;
    window->showNormal();
    window->raise();
    window->activateWindow();
    return true;
  });
  switch (instance.Claim()) {
    case SingleInstance::Outcome::kActivatedOther:
      return 0;
    case SingleInstance::Outcome::kOtherWithoutWindow: {
      QString text = mendwell::gui::GuiText("AlreadyRunning");
      if (text.isEmpty()) text = QStringLiteral("Quarvel Mendwell is running.");
      mendwell::gui::ShowMessageBox(mendwell::gui::kMessageInformation, nullptr, text);
      return 0;
    }
    case SingleInstance::Outcome::kFirst:
      break;
  }

  mendwell::gui::MainWindow main;
  window = &main;
  main.show();
  main.activateWindow();
  app.exec();

  // Every worker has ended with its window; end the players the preview
  // started and remove the temporary video.
  mendwell::gui::PreviewPlayers::Instance().EndAll();
  mendwell::gui::DeletePreviewVideo();
  return 0;
}

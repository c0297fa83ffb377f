#include "gui/style.h"

#include <QApplication>
#include <QFile>
#include <QStyleFactory>

// The resources live in a static library: register them before first use.
static void InitResources() { Q_INIT_RESOURCE(mendwell); }

namespace mendwell::gui {

void ApplyStyle(QApplication& app) {
  InitResources();
  app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QFile sheet(QStringLiteral(":/mendwell/style.qss"));
  if (sheet.open(QIODevice::ReadOnly)) app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
}

}  // namespace mendwell::gui

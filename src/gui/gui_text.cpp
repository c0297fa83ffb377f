#include "gui/gui_text.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QWidget>

namespace mendwell::gui {

namespace {
LanguageManager* g_manager = nullptr;
}

LanguageManager& Language() { return g_manager ? *g_manager : LanguageManager::Instance(); }

void UseLanguageManager(LanguageManager* manager) { g_manager = manager; }

QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString Msg(const char* key) { return Utf8(Language().Text("Messages", key)); }

QString Text(const char* section, const char* key) { return Utf8(Language().Text(section, key)); }

QString GuiText(const char* key) { return Text("Gui", key); }

void ApplySection(QWidget* window, const char* section) {
  for (const auto& [key, text] : Language().Section(section)) {
    const QString name = QString::fromStdString(key);
    const QString value = Utf8(text);
    if (name == QLatin1String("title")) {
      window->setWindowTitle(value);
      continue;
    }
    QWidget* control = window->objectName() == name ? window : window->findChild<QWidget*>(name);
    if (!control) continue;
    if (auto* button = qobject_cast<QAbstractButton*>(control))
      button->setText(value);
    else if (auto* label = qobject_cast<QLabel*>(control))
      label->setText(value);
    else if (auto* group = qobject_cast<QGroupBox*>(control))
      group->setTitle(value);
  }
}

QString Escaped(const QString& text) { return text.toHtmlEscaped(); }

}  // namespace mendwell::gui

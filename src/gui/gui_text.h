// Texts of the desktop program: every visible text comes from the current
// language file (app/language_manager.h). Widgets carry the control names
// of the language files as their object names, so that a window's section
// can be applied to it by name.
#pragma once

#include <QString>
#include <string>

#include "app/language_manager.h"

class QWidget;

namespace mendwell::gui {

// The language manager the program uses: the process-wide one unless a
// test put another in place.
LanguageManager& Language();
void UseLanguageManager(LanguageManager* manager);

QString Utf8(const std::string& text);
// A text of the "Messages" section.
QString Msg(const char* key);
// A text of any section.
QString Text(const char* section, const char* key);
// A text of the "Gui" section (texts of the desktop program beyond the
// message identifiers).
QString GuiText(const char* key);

// Gives every child of `window` whose object name is a key of the section
// that key's text (buttons, labels, check boxes, group boxes; "title" is
// the window title). Keys that name no child change nothing.
void ApplySection(QWidget* window, const char* section);

// Rich-text safe form of a plain text.
QString Escaped(const QString& text);

}  // namespace mendwell::gui

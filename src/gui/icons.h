// Icons drawn by the program itself: they scale cleanly and need no image
// files.
#pragma once

#include <QIcon>

namespace mendwell::gui {

enum class ModeIcon { kDeleted, kFormatted, kDeep, kImage };

QIcon DrawModeIcon(ModeIcon which);

}  // namespace mendwell::gui

// The program's look: the Fusion style with the style sheet of the
// resources.
#pragma once

class QApplication;

namespace mendwell::gui {

void ApplyStyle(QApplication& app);

}  // namespace mendwell::gui

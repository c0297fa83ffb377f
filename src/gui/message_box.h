// The program's modal message box, in five kinds, and the one function
// every part of the desktop program shows messages through.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace mendwell::gui {

enum MessageKind {
  kMessageError = 0,
  kMessageConfirm = 1,
  kMessageInformation = 2,
  kMessageWarning = 3,
  kMessageQuestion = 4,
};

inline constexpr int kAnswerOk = 1;
inline constexpr int kAnswerCancel = 2;

// Shows `text` modally over `owner` (or alone) and returns 1 for OK and 2
// for Cancel or the window's close. Any other kind is shown as an error.
// Escape gives 1 in the one-button kinds (error, information, warning);
// in the two-button kinds (confirmation, question) it gives 2, so that a
// stray key never confirms a step that can lose data. `escapeAnswer`
// (1 or 2) overrides that for a question whose safe answer is OK.
int ShowMessageBox(int kind, QWidget* owner, const QString& text, int escapeAnswer = 0);

class MessageBox : public QDialog {
  Q_OBJECT
 public:
  MessageBox(int kind, QWidget* owner, const QString& text, int escapeAnswer);
  int kind() const { return kind_; }
  QString message() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int kind_;
  int escapeAnswer_;
  QLabel* message_;
};

}  // namespace mendwell::gui

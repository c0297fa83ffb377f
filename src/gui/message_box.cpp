#include "gui/message_box.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "gui/gui_text.h"

namespace mendwell::gui {

namespace {

struct KindInfo {
  const char* titleKey;
  bool twoButtons;
  QStyle::StandardPixmap icon;
};

KindInfo InfoOf(int kind) {
  switch (kind) {
    case kMessageConfirm:
      return {"MSG0402", true, QStyle::SP_MessageBoxQuestion};
    case kMessageInformation:
      return {"MSG0403", false, QStyle::SP_MessageBoxInformation};
    case kMessageWarning:
      return {"MSG0405", false, QStyle::SP_MessageBoxWarning};
    case kMessageQuestion:
      return {"MSG0404", true, QStyle::SP_MessageBoxQuestion};
    default:
      return {"MSG0401", false, QStyle::SP_MessageBoxCritical};
  }
}

}  // namespace

MessageBox::MessageBox(int kind, QWidget* owner, const QString& text, int escapeAnswer)
    : QDialog(owner), kind_(kind >= kMessageError && kind <= kMessageQuestion ? kind : kMessageError) {
  const KindInfo info = InfoOf(kind_);
  escapeAnswer_ = escapeAnswer ? escapeAnswer : (info.twoButtons ? kAnswerCancel : kAnswerOk);
  setObjectName(QStringLiteral("MessageBox"));
  setWindowTitle(Msg(info.titleKey));
  setModal(true);
  setMinimumSize(400, 160);

  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("icon"));
  icon->setPixmap(style()->standardIcon(info.icon).pixmap(40, 40));
  icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  icon->setContentsMargins(0, 4, 8, 0);
  message_ = new QLabel(text, this);
  message_->setObjectName(QStringLiteral("message"));
  message_->setWordWrap(true);
  message_->setTextFormat(Qt::PlainText);
  message_->setMinimumWidth(320);
  message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  message_->setContentsMargins(0, 8, 0, 0);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* ok = new QPushButton(this);
  ok->setObjectName(QStringLiteral("okbtn"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, [this] { done(kAnswerOk); });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  if (info.twoButtons) {
    auto* cancel = new QPushButton(this);
    cancel->setObjectName(QStringLiteral("cancelbtn"));
    connect(cancel, &QPushButton::clicked, this, [this] { done(kAnswerCancel); });
    buttons->addWidget(cancel);
  }
  auto* top = new QHBoxLayout;
  top->addWidget(icon);
  top->addWidget(message_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 1);
  layout->addLayout(buttons);
  ApplySection(this, "MessageBox");
  ok->setFocus();
}

QString MessageBox::message() const { return message_->text(); }

void MessageBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    done(escapeAnswer_);
    return;
  }
  QDialog::keyPressEvent(event);
}

int ShowMessageBox(int kind, QWidget* owner, const QString& text, int escapeAnswer) {
  MessageBox box(kind, owner, text, escapeAnswer);
  const int answer = box.exec();
  return answer == kAnswerOk ? kAnswerOk : kAnswerCancel;
}

}  // namespace mendwell::gui

#include "gui/hex_view.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <limits>

#include "gui/gui_text.h"

namespace mendwell::gui {

HexArea::HexArea(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName(QStringLiteral("HexArea"));
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
}

void HexArea::SetSource(const ByteSource* source) {
  source_ = source;
  verticalScrollBar()->setValue(0);
  UpdateScrollBar();
  viewport()->update();
}

uint64_t HexArea::lineCount() const {
  if (!source_) return 0;
  return (source_->size() + kHexBytesPerLine - 1) / kHexBytesPerLine;
}

int HexArea::LineHeight() const { return std::max(1, fontMetrics().height()); }
int HexArea::VisibleLineCount() const { return std::max(1, viewport()->height() / LineHeight()); }

void HexArea::UpdateScrollBar() {
  const uint64_t lines = lineCount();
  const uint64_t visible = static_cast<uint64_t>(VisibleLineCount());
  const uint64_t last = lines > visible ? lines - visible : 0;
  const uint64_t maxSteps = static_cast<uint64_t>(std::numeric_limits<int>::max() / 2);
  linesPerStep_ = last / maxSteps + 1;
  verticalScrollBar()->setRange(0, static_cast<int>((last + linesPerStep_ - 1) / linesPerStep_));
  verticalScrollBar()->setPageStep(static_cast<int>(std::max<uint64_t>(1, visible / linesPerStep_)));
  verticalScrollBar()->setSingleStep(1);
}

uint64_t HexArea::topOffset() const {
  const uint64_t line = static_cast<uint64_t>(verticalScrollBar()->value()) * linesPerStep_;
  return std::min(line, lineCount() ? lineCount() - 1 : 0) * kHexBytesPerLine;
}

void HexArea::GoTo(uint64_t offset) {
  const uint64_t line = offset / kHexBytesPerLine;
  verticalScrollBar()->setValue(static_cast<int>(std::min<uint64_t>(line / linesPerStep_, static_cast<uint64_t>(verticalScrollBar()->maximum()))));
  viewport()->update();
}

QStringList HexArea::VisibleLines() const {
  QStringList lines;
  if (!source_) return lines;
  uint64_t offset = topOffset();
  uint8_t bytes[kHexBytesPerLine];
  for (int i = 0; i < VisibleLineCount() && offset < source_->size(); ++i, offset += kHexBytesPerLine) {
    const size_t n = source_->Read(offset, bytes, kHexBytesPerLine);
    if (n == 0) break;
    lines << QString::fromLatin1(HexLine(offset, bytes, n).c_str());
  }
  return lines;
}

void HexArea::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.setFont(font());
  const int h = LineHeight();
  int y = fontMetrics().ascent();
  for (const QString& line : VisibleLines()) {
    painter.drawText(4, y, line);
    y += h;
  }
}

void HexArea::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBar();
}

HexView::HexView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("HexView"));
  area_ = new HexArea(this);
  goTo_ = new QLineEdit(this);
  goTo_->setObjectName(QStringLiteral("HexGoTo"));
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(goTo_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(row);
  layout->addWidget(area_, 1);
  connect(goTo_, &QLineEdit::returnPressed, this, [this] {
    uint64_t offset = 0;
    if (ParseOffset(goTo_->text().toStdString(), &offset)) area_->GoTo(offset);
  });
  Retranslate();
}

void HexView::Retranslate() {
  goTo_->setPlaceholderText(GuiText("HexGoTo"));
  // Wide enough for the whole hint, in every language.
  goTo_->setFixedWidth(goTo_->fontMetrics().horizontalAdvance(goTo_->placeholderText()) + 24);
}

}  // namespace mendwell::gui

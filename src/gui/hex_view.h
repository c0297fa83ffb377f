// The hex view of a previewed file: offset, 16 bytes in two groups of 8,
// and their printable characters, one line per 16 bytes. Only the lines on
// screen are read from the byte source, so a file of several GiB scrolls
// as easily as a small one. A go-to box moves to an offset.
#pragma once

#include <QAbstractScrollArea>
#include <QWidget>
#include <cstdint>

#include "preview/byte_source.h"

class QLineEdit;

namespace mendwell::gui {

class HexArea : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit HexArea(QWidget* parent = nullptr);
  void SetSource(const ByteSource* source);
  // Scrolls so that the line holding offset is at the top.
  void GoTo(uint64_t offset);
  uint64_t topOffset() const;
  uint64_t lineCount() const;
  // The text of the lines now on screen (tests).
  QStringList VisibleLines() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void UpdateScrollBar();
  int VisibleLineCount() const;
  int LineHeight() const;
  const ByteSource* source_ = nullptr;
  // Lines per scroll-bar step: a file with more lines than a scroll bar
  // counts moves several lines per step.
  uint64_t linesPerStep_ = 1;
};

class HexView : public QWidget {
  Q_OBJECT
 public:
  explicit HexView(QWidget* parent = nullptr);
  void SetSource(const ByteSource* source) { area_->SetSource(source); }
  HexArea* area() const { return area_; }
  QLineEdit* goToBox() const { return goTo_; }
  void Retranslate();

 private:
  HexArea* area_;
  QLineEdit* goTo_;
};

}  // namespace mendwell::gui

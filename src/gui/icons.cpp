#include "gui/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace mendwell::gui {

namespace {

const QColor kBlue(0x00, 0x89, 0xbe);
const QColor kDark(0x1f, 0x3b, 0x4d);
const QColor kGreen(0x4c, 0xaf, 0x50);
const QColor kLight(0xe6, 0xee, 0xf4);

void Drive(QPainter& p, QRectF r) {
  p.setPen(QPen(kDark, 3));
  p.setBrush(kLight);
  p.drawRoundedRect(r, 8, 8);
  p.setPen(Qt::NoPen);
  p.setBrush(kGreen);
  p.drawEllipse(QPointF(r.right() - 14, r.center().y()), 5, 5);
  p.setBrush(QColor(0xaa, 0xb8, 0xc4));
  p.drawRoundedRect(QRectF(r.left() + 10, r.center().y() - 3, r.width() * 0.45, 6), 3, 3);
}

void UpArrow(QPainter& p, QPointF tip, double size, const QColor& colour) {
  QPainterPath path;
  path.moveTo(tip);
  path.lineTo(tip.x() + size * 0.6, tip.y() + size * 0.55);
  path.lineTo(tip.x() + size * 0.22, tip.y() + size * 0.55);
  path.lineTo(tip.x() + size * 0.22, tip.y() + size);
  path.lineTo(tip.x() - size * 0.22, tip.y() + size);
  path.lineTo(tip.x() - size * 0.22, tip.y() + size * 0.55);
  path.lineTo(tip.x() - size * 0.6, tip.y() + size * 0.55);
  path.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawPath(path);
}

}  // namespace

QIcon DrawModeIcon(ModeIcon which) {
  QPixmap pixmap(96, 96);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  switch (which) {
    case ModeIcon::kDeleted: {
      // A bin, and a file coming back out of it.
      p.setPen(QPen(kDark, 3));
      p.setBrush(kLight);
      QPainterPath bin;
      bin.moveTo(24, 44);
      bin.lineTo(72, 44);
      bin.lineTo(66, 90);
      bin.lineTo(30, 90);
      bin.closeSubpath();
      p.drawPath(bin);
      p.drawRoundedRect(QRectF(18, 36, 60, 8), 3, 3);
      for (int x : {38, 48, 58}) p.drawLine(QPointF(x, 52), QPointF(x - (x - 48) * 0.1, 82));
      UpArrow(p, QPointF(48, 4), 30, kGreen);
      break;
    }
    case ModeIcon::kFormatted: {
      // A drive with a circle of renewal over it.
      Drive(p, QRectF(10, 56, 76, 32));
      p.setPen(QPen(kBlue, 7, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      p.drawArc(QRectF(26, 6, 44, 44), 40 * 16, 280 * 16);
      UpArrow(p, QPointF(70, 14), 18, kBlue);
      break;
    }
    case ModeIcon::kDeep: {
      // Sectors, read one by one under a magnifier.
      p.setPen(Qt::NoPen);
      for (int row = 0; row < 5; ++row)
        for (int col = 0; col < 5; ++col) {
          p.setBrush((row * 5 + col) % 7 == 3 ? kGreen : kLight.darker(110));
          p.drawRoundedRect(QRectF(8 + col * 14, 8 + row * 14, 11, 11), 2, 2);
        }
      p.setPen(QPen(kDark, 8, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(66, 66), QPointF(88, 88));
      p.setPen(QPen(kBlue, 6));
      p.setBrush(QColor(255, 255, 255, 170));
      p.drawEllipse(QPointF(54, 54), 20, 20);
      break;
    }
    case ModeIcon::kImage: {
      // A drive copied into a file.
      Drive(p, QRectF(4, 8, 58, 28));
      p.setPen(QPen(kDark, 3));
      p.setBrush(Qt::white);
      QPainterPath sheet;
      sheet.moveTo(46, 42);
      sheet.lineTo(76, 42);
      sheet.lineTo(90, 56);
      sheet.lineTo(90, 92);
      sheet.lineTo(46, 92);
      sheet.closeSubpath();
      p.drawPath(sheet);
      p.setBrush(kBlue);
      p.setPen(Qt::NoPen);
      p.drawRoundedRect(QRectF(53, 62, 30, 20), 3, 3);
      p.setPen(QPen(kGreen, 6, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(22, 44), QPointF(22, 70));
      p.drawLine(QPointF(22, 70), QPointF(36, 70));
      p.setPen(Qt::NoPen);
      p.setBrush(kGreen);
      QPainterPath head;
      head.moveTo(44, 70);
      head.lineTo(34, 62);
      head.lineTo(34, 78);
      head.closeSubpath();
      p.drawPath(head);
      break;
    }
  }
  p.end();
  return QIcon(pixmap);
}

}  // namespace mendwell::gui

/*
 * Paints the program's picture with QPainter at a requested pixel size and collects several sizes
 * into one shared QIcon. The shapes are laid one over another, so the order of the drawing calls
 * decides what covers what.
 */
#include "app/icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace zapaslon::app {

QImage paintProgramIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised memory, so the corners outside the tile must be cleared
  // first.
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // All coordinates below are on a 64 by 64 grid; at size 128 the factor is 2 and the tile's
  // margin of 2 becomes 4 pixels.
  p.scale(size / 64.0, size / 64.0);

  QLinearGradient sky(0, 2, 0, 62);
  sky.setColorAt(0, QColor("#4f8fd8"));
  sky.setColorAt(1, QColor("#1f4f95"));
  p.setPen(Qt::NoPen);
  p.setBrush(sky);
  p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);

  const QPen brown(QColor("#7a5210"), 2);
  QLinearGradient box(0, 26, 0, 54);
  box.setColorAt(0, QColor("#f3c35b"));
  box.setColorAt(1, QColor("#c98a1c"));
  p.setPen(brown);
  p.setBrush(box);
  p.drawRoundedRect(QRectF(12, 26, 40, 28), 3, 3);
  p.setBrush(QColor("#f7d27e"));
  p.drawRoundedRect(QRectF(9, 19, 46, 10), 2, 2);

  QPen white(Qt::white, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(white);
  p.setBrush(Qt::NoBrush);
  p.drawLine(QPointF(32, 6), QPointF(32, 19));
  QPainterPath arrow;
  arrow.moveTo(24, 13);
  arrow.lineTo(32, 22);
  arrow.lineTo(40, 13);
  p.drawPath(arrow);

  QPainterPath zed;
  zed.moveTo(23, 34);
  zed.lineTo(41, 34);
  zed.lineTo(23, 47);
  zed.lineTo(41, 47);
  p.setPen(QPen(QColor("#4a3008"), 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(zed);
  return image;
}

QIcon programIcon() {
  // Built on the first call and kept. QPixmap needs a QGuiApplication, so that call must come
  // after the application object exists.
  static const QIcon icon = [] {
    QIcon result;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) result.addPixmap(QPixmap::fromImage(paintProgramIcon(size)));
    return result;
  }();
  return icon;
}

}  // namespace zapaslon::app

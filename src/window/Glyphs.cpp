/*
 * Draws the check mark and the program's icon with QPainter, reading no image file. The check is
 * one path stroked in different colours for the normal and disabled states; the program's icon is
 * drawn anew at each listed size. The pixmaps need a running QGuiApplication.
 */
#include "window/Glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace app {

namespace {

// Kept clear of the 18-pixel edge: shifted by 1 for the highlight, the tip is at x = 16, with room
// for the pen's square cap.
QPainterPath checkPath() {
  QPainterPath path;
  path.moveTo(3.0, 9.5);
  path.lineTo(7.0, 13.5);
  path.lineTo(15.0, 4.5);
  return path;
}

QPixmap drawCheck(const QColor& colour, const QColor& highlight) {
  QPixmap pixmap(18, 18);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // An invalid colour means no highlight. It is drawn first, so the main stroke covers all but its
  // lower right edge.
  if (highlight.isValid()) {
    painter.setPen(QPen(highlight, 2.6, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.drawPath(checkPath().translated(1, 1));
  }
  painter.setPen(QPen(colour, 2.6, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  painter.drawPath(checkPath());
  return pixmap;
}

}  // namespace

QIcon checkMarkGlyph() {
  QIcon icon;
  icon.addPixmap(drawCheck(QColor(0, 128, 0), QColor()), QIcon::Normal);
  icon.addPixmap(drawCheck(QColor(128, 128, 128), QColor(255, 255, 255)), QIcon::Disabled);
  return icon;
}

QImage programIconImage(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // Coordinates below are on a 16-unit grid: at size 32, s is 2 and the 15-unit square is 30
  // pixels wide.
  const qreal s = size / 16.0;
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 84, 147));
  painter.drawRoundedRect(QRectF(0.5 * s, 0.5 * s, 15 * s, 15 * s), 3 * s, 3 * s);
  painter.setPen(QPen(Qt::white, 1.6 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawLine(QPointF(3.5 * s, 5 * s), QPointF(12.5 * s, 5 * s));
  painter.drawPolyline(
      QPolygonF({QPointF(10 * s, 2.6 * s), QPointF(12.5 * s, 5 * s), QPointF(10 * s, 7.4 * s)}));
  painter.setPen(QPen(QColor(140, 220, 120), 1.6 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPolyline(
      QPolygonF({QPointF(4 * s, 10.5 * s), QPointF(6.5 * s, 13 * s), QPointF(12 * s, 8 * s)}));
  painter.end();
  return image;
}

QIcon programIcon() {
  QIcon icon;
  for (int size : kProgramIconSizes) icon.addPixmap(QPixmap::fromImage(programIconImage(size)));
  return icon;
}

}  // namespace app

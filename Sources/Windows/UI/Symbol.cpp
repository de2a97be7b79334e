/*
 * Loads a named SVG from the resources once, at construction, and draws it in a single colour.
 * paint rasterizes the SVG at the device's pixel ratio into a transparent image, then recolours
 * every covered pixel. A symbol that did not load goes to paintFallback instead. pixmap and icon
 * are built on paint; icon adds normal and dimmed disabled pixmaps at ratios 1 and 2.
 */
#include "Sources/Windows/UI/Symbol.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

#include "Sources/Windows/UI/Colors.h"

namespace murmel::ui {

Symbol::Symbol(const QString& name) : name_(name) {
  QFile file(resourcePath(name));
  if (file.open(QIODevice::ReadOnly)) svg_ = file.readAll();
  // loaded_ needs a non-empty file that QSvgRenderer accepts, so a missing file and a malformed
  // one both lead to the fallback.
  loaded_ = !svg_.isEmpty() && QSvgRenderer(svg_).isValid();
}

QString Symbol::resourcePath(const QString& name) {
  return QStringLiteral(":/murmel/symbols/%1.svg").arg(name);
}

void Symbol::paint(QPainter& painter, const QRectF& rect, const QColor& color) const {
  if (!loaded_) {
    paintFallback(painter, rect, color);
    return;
  }
  // Example: a 14-pixel rect on a painter with ratio 1.5 gives ceil(21) = 21 device pixels.
  qreal scale = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
  QSize pixels(static_cast<int>(std::ceil(rect.width() * scale)),
               static_cast<int>(std::ceil(rect.height() * scale)));
  // A rect with no area draws nothing.
  if (pixels.isEmpty()) return;
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QSvgRenderer renderer(svg_);
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    QPainter imagePainter(&image);
    imagePainter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&imagePainter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    // Tint: the symbol's shape (its alpha) in the colour.
    imagePainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    imagePainter.fillRect(image.rect(), color);
  }
  // With the ratio set, drawImage shows the larger image at the rect's logical size.
  image.setDevicePixelRatio(scale);
  painter.drawImage(rect.topLeft(), image);
}

void Symbol::paintFallback(QPainter& painter, const QRectF& rect, const QColor& color) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  double side = std::min(rect.width(), rect.height());
  // side - 1 keeps the one-pixel pen inside the square.
  QRectF frame(0, 0, side - 1, side - 1);
  frame.moveCenter(rect.center());
  painter.setPen(QPen(color, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(frame, side * 0.2, side * 0.2);
  QFont mark = painter.font();
  mark.setPixelSize(std::max(6, static_cast<int>(side * 0.7)));
  mark.setBold(true);
  painter.setFont(mark);
  painter.drawText(frame, Qt::AlignCenter, QStringLiteral("?"));
  painter.restore();
}

QPixmap Symbol::pixmap(QSize size, const QColor& color, qreal devicePixelRatio) const {
  QPixmap result(size * devicePixelRatio);
  result.setDevicePixelRatio(devicePixelRatio);
  result.fill(Qt::transparent);
  QPainter painter(&result);
  paint(painter, QRectF(QPointF(0, 0), QSizeF(size)), color);
  return result;
}

QIcon Symbol::icon(const QColor& color, QSize size) const {
  QIcon result;
  for (qreal ratio : {1.0, 2.0}) {
    result.addPixmap(pixmap(size, color, ratio), QIcon::Normal);
    result.addPixmap(pixmap(size, Colors::withOpacity(color, 0.35), ratio), QIcon::Disabled);
  }
  return result;
}

}  // namespace murmel::ui

/*
 * Loads a symbol's SVG from the resources once, at construction, and paints it in one colour.
 * paint renders it through render into an image sized in device pixels and reuses that image until
 * the pixel size or the colour changes. When the SVG is missing or invalid, it draws a rounded
 * capsule instead.
 */
#include "Sources/Indicators/SystemSymbol.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

namespace murmel {

namespace {

QString resourcePath(const QString& name) {
  return QStringLiteral(":/murmel/indicators/symbols/%1.svg").arg(name);
}

void paintFallback(QPainter& painter, const QRectF& rect, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  // The capsule is centred, 40% of the width and 80% of the height, with a 10% margin above and
  // below. A corner radius of half its width rounds its ends fully, so a 20×20 rect gives an 8×16
  // capsule.
  QRectF capsule(rect.center().x() - rect.width() * 0.2, rect.top() + rect.height() * 0.1,
                 rect.width() * 0.4, rect.height() * 0.8);
  painter.drawRoundedRect(capsule, capsule.width() / 2, capsule.width() / 2);
  painter.restore();
}

}  // namespace

SystemSymbol::SystemSymbol(const QString& name) : name_(name) {
  QFile file(resourcePath(name));
  if (file.open(QIODevice::ReadOnly)) svg_ = file.readAll();
  // The SVG is parsed here only to check that it is valid; render parses svg_ again each time the
  // cache is rebuilt.
  loaded_ = !svg_.isEmpty() && QSvgRenderer(svg_).isValid();
}

void SystemSymbol::paint(QPainter& painter, const QRectF& rect, const QColor& color) const {
  if (!loaded_) {
    paintFallback(painter, rect, color);
    return;
  }
  // Sizing in device pixels keeps the image sharp. A 16×16 rect at ratio 2 gives a 32×32 image,
  // which is drawn back into the 16×16 rect.
  qreal scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  QSize pixels(static_cast<int>(std::ceil(rect.width() * scale)),
               static_cast<int>(std::ceil(rect.height() * scale)));
  if (cached_.size() != pixels || cachedColor_ != color) {
    cached_ = render(rect.size(), scale, color);
    cachedColor_ = color;
  }
  painter.drawImage(rect, cached_);
}

QImage SystemSymbol::render(QSizeF size, qreal scale, const QColor& color) const {
  QImage image(QSize(static_cast<int>(std::ceil(size.width() * scale)),
                     static_cast<int>(std::ceil(size.height() * scale))),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QSvgRenderer renderer(svg_);
  renderer.setAspectRatioMode(Qt::KeepAspectRatio);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter, QRectF(QPointF(0, 0), image.size()));
  // Tint: keep the symbol's shape (its alpha), take the colour.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), color);
  return image;
}

}  // namespace murmel

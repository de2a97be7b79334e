#include "Sources/Windows/About/ApplicationIcon.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QSvgRenderer>

namespace murmel {

QPixmap ApplicationIcon::pixmap(int side, qreal devicePixelRatio) {
  QIcon window = QGuiApplication::windowIcon();
  // The window icon's own pixmap already honours the ratio.
  if (!window.isNull()) return window.pixmap(QSize(side, side), devicePixelRatio);

  // The fallback is rendered at device pixels and then tagged with the ratio. Side 128 at ratio
  // 1.5 gives a 192-pixel image that lays out as 128.
  int pixels = qRound(side * devicePixelRatio);
  QPixmap image(pixels, pixels);
  image.fill(Qt::transparent);
  QSvgRenderer renderer(QStringLiteral(":/murmel/icon/murmel.svg"));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter, QRectF(0, 0, pixels, pixels));
  painter.end();
  image.setDevicePixelRatio(devicePixelRatio);
  return image;
}

}  // namespace murmel

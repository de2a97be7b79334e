/*
 * Paints the application icon into a fixed square widget and clips it to rounded corners when the
 * look asks for them. A drop-shadow effect, set once in the constructor, draws the shadow around
 * whatever is painted.
 */
#include "Sources/Windows/About/ApplicationIconView.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>

#include "Sources/Windows/About/ApplicationIcon.h"

namespace murmel {

ApplicationIconView::ApplicationIconView(Look look, QWidget* parent)
    : QWidget(parent), look_(look) {
  setFixedSize(look_.side, look_.side);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setColor(look_.shadowColor);
  // Qt's radius spreads the shadow about twice as far as the blur radius the look names.
  shadow->setBlurRadius(2 * look_.shadowRadius);
  shadow->setOffset(look_.shadowOffset);
  setGraphicsEffect(shadow);
}

void ApplicationIconView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (look_.cornerRadius > 0) {
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), look_.cornerRadius, look_.cornerRadius);
    painter.setClipPath(clip);
  }
  // The pixmap is fetched at each paint with the widget's current ratio, so it stays sharp when
  // the window moves to a screen of another scale.
  painter.drawPixmap(rect(), ApplicationIcon::pixmap(look_.side, devicePixelRatioF()));
}

}  // namespace murmel

/*
 * Paints the miniatures of the recording styles in a 50 × 50 coordinate space. The static paint
 * moves and scales the painter so that space fills the given frame, then picks the vignette for
 * the trackpad style and the bubble for every other style. The painter's state is saved and
 * restored around it, so a caller such as StyleCard keeps its own pen, brush and transform. The
 * widget form fixes its size, lets mouse events pass through and paints itself with the same
 * function.
 */
#include "Sources/Windows/Settings/StylePreview.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "Sources/Windows/UI/Colors.h"
#include "Sources/Windows/UI/Symbol.h"

namespace murmel {

using ui::Colors;

namespace {

void paintVignette(QPainter& painter) {
  QPainterPath tile;
  tile.addRoundedRect(QRectF(0, 0, StylePreview::side, StylePreview::side), 8, 8);
  painter.fillPath(tile, QColor::fromRgbF(0.12f, 0.12f, 0.12f));

  // Clear up to 8 from the centre, the orange tint from 30 on.
  QPointF centre(StylePreview::side / 2.0, StylePreview::side / 2.0);
  // The gradient's radius is 30 from the centre (25, 25); pad spread keeps the last colour beyond
  // it, so the tile's corners, about 35 from the centre, get the full 40% tint.
  QRadialGradient glow(centre, 30);
  QColor orange = Colors::orange();
  glow.setColorAt(8.0 / 30.0, Colors::withOpacity(orange, 0.0));
  glow.setColorAt(1.0, Colors::withOpacity(orange, 0.4));
  glow.setSpread(QGradient::PadSpread);
  painter.fillPath(tile, glow);

  // A 17 × 17 hand centred on the tile, in the same orange as the glow.
  QRectF hand(0, 0, 17, 17);
  hand.moveCenter(centre);
  ui::Symbol(QStringLiteral("hand.raised.fingers.spread.fill")).paint(painter, hand, orange);
}

void paintBubble(QPainter& painter, VoiceVisualizationStyle style) {
  QRectF frame(0, 0, StylePreview::side, StylePreview::side);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgbF(0.22f, 0.22f, 0.22f, 0.8f));
  painter.drawEllipse(frame);

  QRectF microphone(0, 0, 13, 13);
  microphone.moveCenter(frame.center());
  ui::Symbol(QStringLiteral("mic.fill")).paint(painter, microphone, Qt::white);

  // The mark is inset 3 so its 2 px stroke stays inside the disc.
  QRectF mark = frame.adjusted(3, 3, -3, -3);
  painter.setBrush(Qt::NoBrush);
  if (style == VoiceVisualizationStyle::arc) {
    // 54 degrees of the circle, from 40 above the rightmost point to 14 below it.
    QPen pen(Colors::gold(), 2, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    painter.setPen(pen);
    // Angles are in sixteenths of a degree; the negative span runs clockwise from the start angle.
    painter.drawArc(mark, 40 * 16, -54 * 16);
  } else {
    QPen pen(Colors::withOpacity(Colors::gold(), 0.6), 2, Qt::SolidLine, Qt::FlatCap);
    painter.setPen(pen);
    painter.drawEllipse(mark);
  }
}

}  // namespace

StylePreview::StylePreview(VoiceVisualizationStyle style, QWidget* parent)
    : QWidget(parent), style_(style) {
  setFixedSize(side, side);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void StylePreview::paint(QPainter& painter, const QRectF& frame, VoiceVisualizationStyle style) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(frame.topLeft());
  // For a 100 × 100 frame both factors are 2, so every shape drawn in 50 × 50 units doubles.
  painter.scale(frame.width() / side, frame.height() / side);
  if (style == VoiceVisualizationStyle::trackpadVignette) {
    paintVignette(painter);
  } else {
    paintBubble(painter, style);
  }
  painter.restore();
}

void StylePreview::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint(painter, QRectF(rect()), style_);
}

}  // namespace murmel

/*
 * setProgress stores the progress and its text from textFor, then asks for a repaint. paintEvent
 * draws the disc, a golden arc for the clamped share and the text. opaqueShape gives the disc's
 * circle.
 */
#include "Sources/Indicators/Bubble/HoldCountdownWindow.h"

#include <QPainter>
#include <QRegion>
#include <algorithm>
#include <cmath>

#include "Sources/Indicators/IndicatorPainting.h"

namespace murmel {

namespace {

constexpr QPointF countdownCentre(40, 40);
constexpr double radius = 34;

}  // namespace

HoldCountdownWindow::HoldCountdownWindow(platform::SystemEvents& systemEvents)
    : OverlayWindow(systemEvents) {
  setObjectName(QStringLiteral("holdCountdown"));
  setFixedSize(windowSize, windowSize);
}

QString HoldCountdownWindow::textFor(double progress) {
  if (progress >= 1) return QStringLiteral("🎉");
  // Progress 0.5 gives ⌈2.5⌉ = 3 and 0.81 gives ⌈0.95⌉ = 1, so 0 is never shown: reaching 1
  // switches to the emoji instead.
  int seconds = std::max(0, static_cast<int>(std::ceil((1 - progress) * 5)));
  return QString::number(seconds);
}

void HoldCountdownWindow::setProgress(double progress) {
  progress_ = progress;
  text_ = textFor(progress);
  update();
}

QRegion HoldCountdownWindow::opaqueShape() const {
  // The disc of radius 34 about (40, 40), plus half the 4-wide arc, reaches 36 from the centre, so
  // this ellipse from 4 to 76 just holds it. The arc's glow falls outside.
  return {QRect(4, 4, 72, 72), QRegion::Ellipse};
}

void HoldCountdownWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Source mode clears the window to transparent before normal blending resumes.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect(), Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

  QPainterPath disc;
  disc.addEllipse(countdownCentre, radius, radius);
  painter.setBrush(QColor(0, 0, 0, 128));
  painter.setPen(QPen(QColor(255, 255, 255, 38), 3));
  painter.drawPath(disc);

  double share = std::clamp(progress_, 0.0, 1.0);
  if (share > 0) {
    // From twelve o'clock, clockwise.
    paintShape(painter, circleArc(countdownCentre, radius, 90, -360 * share),
               {.stroke = goldColor(),
                .lineWidth = 4,
                .cap = Qt::RoundCap,
                .shadowColor = goldColor(),
                .shadowRadius = 6,
                .shadowOpacity = 0.8},
               rect());
  }

  // A bold face (its digits all of one width), with the colour emoji font behind it for "🎉".
  painter.setFont(indicatorFont(28, QFont::Bold, true));
  painter.setPen(Qt::white);
  painter.drawText(QRectF(0, 22, windowSize, 36), Qt::AlignCenter, text_);
}

}  // namespace murmel

/*
 * Runs a repaint timer sixty times a second only while shown, restarting the pulse's clock on each
 * show. Painting reads the eased phase from the main loop's time to grow and fade the halo.
 */
#include "Sources/Indicators/Bubble/RecordingPulse.h"

#include <QPainter>
#include <cmath>

#include "Platform/MainLoop/MainLoop.h"

namespace murmel {

RecordingPulse::RecordingPulse(platform::MainLoop& loop, QWidget* parent)
    : QWidget(parent), loop_(loop) {
  setFixedSize(side, side);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

RecordingPulse::~RecordingPulse() {
  timer_.cancel();
}

void RecordingPulse::showEvent(QShowEvent* event) {
  startTime_ = loop_.now();
  timer_.cancel();
  // Cancelling first keeps a second show from leaving an earlier timer running.
  timer_ = loop_.every(1.0 / 60, [this] { update(); });
  QWidget::showEvent(event);
}

void RecordingPulse::hideEvent(QHideEvent* event) {
  timer_.cancel();
  QWidget::hideEvent(event);
}

// Ease-out, starting over without reversing.
double RecordingPulse::phase() const {
  // A hidden pulse reports phase 0, which means scale 1 and full opacity.
  if (!timer_.isActive()) return 0;
  // For example, 0.45 s into the 0.9 s period the linear 0.5 eases to 1 − 0.25 = 0.75, giving
  // scale 1.45 and opacity 0.25.
  double linear = std::fmod(loop_.now() - startTime_, period) / period;
  return 1 - (1 - linear) * (1 - linear);
}

double RecordingPulse::pulseScale() const {
  return 1 + 0.6 * phase();
}

double RecordingPulse::pulseOpacity() const {
  return 1 - phase();
}

void RecordingPulse::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  QPointF centre(side / 2.0, side / 2.0);
  QColor halo(255, 59, 48);
  halo.setAlphaF(static_cast<float>(0.25 * pulseOpacity()));
  painter.setBrush(halo);
  double haloRadius = 7 * pulseScale();
  painter.drawEllipse(centre, haloRadius, haloRadius);
  painter.setBrush(QColor(255, 59, 48));
  painter.drawEllipse(centre, 3.5, 3.5);
}

}  // namespace murmel

#pragma once

#include <QString>

#include "Sources/Indicators/OverlayWindow.h"

namespace murmel {

// The hold countdown: a dark disc of 80 with a golden ring that fills clockwise from twelve
// o'clock as the dictation key is held, and the seconds left in its middle ("🎉" when full).
class HoldCountdownWindow final : public OverlayWindow {
  Q_OBJECT

 public:
  static constexpr int windowSize = 80;

  explicit HoldCountdownWindow(platform::SystemEvents& systemEvents);

  // Progress from 0 to 1: the ring's share, and the digit ⌈(1 − p) × 5⌉.
  void setProgress(double progress);
  double progress() const { return progress_; }
  const QString& text() const { return text_; }

  static QString textFor(double progress);

 protected:
  void paintEvent(QPaintEvent* event) override;
  QRegion opaqueShape() const override;

 private:
  double progress_ = 0;
  QString text_ = QStringLiteral("5");
};

}  // namespace murmel

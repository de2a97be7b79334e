#pragma once

#include <QWidget>

#include "Platform/MainLoop/TimerHandle.h"

namespace platform {
class MainLoop;
}

namespace murmel {

// The live panel's recording sign: a steady red dot of 7 inside a pale red circle of 14 that
// grows to 1.6 times its size while fading out, once every 0.9 s, for as long as it is shown.
// The widget is larger than the circle so that the grown circle fits.
class RecordingPulse final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int side = 24;
  static constexpr double period = 0.9;

  explicit RecordingPulse(platform::MainLoop& loop, QWidget* parent = nullptr);
  ~RecordingPulse() override;

  // The outer circle's scale (1 to 1.6) and opacity (1 to 0) now.
  double pulseScale() const;
  double pulseOpacity() const;
  bool isPulsing() const { return timer_.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  double phase() const;  // eased, 0 to 1

  platform::MainLoop& loop_;
  double startTime_ = 0;
  platform::TimerHandle timer_;
};

}  // namespace murmel

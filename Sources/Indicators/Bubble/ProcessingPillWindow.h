#pragma once

#include "Platform/MainLoop/TimerHandle.h"
#include "Sources/Indicators/OverlayWindow.h"

namespace platform {
class MainLoop;
}

namespace murmel {

// The floating busy indicator: a dark pill with a spinner and "Transcribing…", centred at the top
// of the main screen's visible area.
class ProcessingPillWindow final : public OverlayWindow {
  Q_OBJECT

 public:
  static constexpr int pillWidth = 168;
  static constexpr int pillHeight = 36;
  static constexpr int topMargin = 12;

  ProcessingPillWindow(platform::SystemEvents& systemEvents, platform::MainLoop& loop);
  ~ProcessingPillWindow() override;

  static QString text();

 protected:
  void paintEvent(QPaintEvent* event) override;
  QRegion opaqueShape() const override;

 private:
  platform::MainLoop& loop_;
  int spinnerStep_ = 0;
  platform::TimerHandle spinnerTimer_;
};

}  // namespace murmel

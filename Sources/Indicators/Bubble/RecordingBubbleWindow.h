#pragma once

#include <optional>

#include "Platform/MainLoop/TimerHandle.h"
#include "Sources/Indicators/Bubble/BubbleAnimation.h"
#include "Sources/Indicators/OverlayWindow.h"
#include "Sources/Indicators/SystemSymbol.h"

namespace platform {
class MainLoop;
}

namespace murmel {

// The bubble's window: a square of 160 with a dark disc of 32 in its middle that holds the
// microphone or the busy spinner, and around it the golden arc or ring. The controller decides
// what it shows; the window only draws it.
class RecordingBubbleWindow final : public OverlayWindow {
  Q_OBJECT

 public:
  enum class Content { microphone, spinner };
  enum class Visualisation { none, arc, ring };

  static constexpr int windowSize = 160;
  static constexpr int bubbleSize = 32;

  RecordingBubbleWindow(platform::SystemEvents& systemEvents, platform::MainLoop& loop);
  ~RecordingBubbleWindow() override;

  Content content() const { return content_; }
  void setContent(Content content);
  int spinnerStep() const { return spinnerStep_; }

  Visualisation visualisation() const { return visualisation_; }
  void showArc(const ArcAppearance& arc);
  void showRing(const RingAppearance& ring);
  void clearVisualisation();
  const ArcAppearance& arc() const { return arc_; }
  const RingAppearance& ring() const { return ring_; }

  // The disc, in the window's coordinates.
  static QRectF bubbleRect();

 protected:
  void paintEvent(QPaintEvent* event) override;
  QRegion opaqueShape() const override;

 private:
  void paintVisualisation(QPainter& painter);
  void stopSpinner();

  platform::MainLoop& loop_;
  SystemSymbol microphone_{QStringLiteral("mic.fill")};
  Content content_ = Content::microphone;
  Visualisation visualisation_ = Visualisation::none;
  ArcAppearance arc_;
  RingAppearance ring_;
  int spinnerStep_ = 0;
  platform::TimerHandle spinnerTimer_;
};

}  // namespace murmel

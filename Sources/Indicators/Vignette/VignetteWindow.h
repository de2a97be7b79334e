#pragma once

#include "Sources/Indicators/OverlayWindow.h"
#include "Sources/Indicators/Vignette/VignettePanel.h"

namespace platform {
class MainLoop;
}

namespace murmel {

class VignetteOverlayView;

// A screen's vignette: an overlay window over the whole screen showing the vignette view. Where
// the desktop cannot show translucent windows (X11 without a compositor) it would cover the
// screen in black, so there it shrinks to the pill alone.
class VignetteWindow final : public OverlayWindow, public VignettePanel {
  Q_OBJECT

 public:
  VignetteWindow(VignetteState& state, platform::MainLoop& loop,
                 platform::SystemEvents& systemEvents);

  void setFrame(const QRect& screenGeometry) override;
  bool isOrderedIn() const override { return isWanted(); }
  void setAlpha(double alpha) override { setWindowOpacity(alpha); }
  void orderFront() override { show(); }
  void orderOut() override { hide(); }

  VignetteOverlayView& view() { return *view_; }

  // Makes the windows for a controller.
  static VignettePanelFactory factory(platform::MainLoop& loop,
                                      platform::SystemEvents& systemEvents);

 protected:
  QRegion opaqueShape() const override;

 private:
  void placePill();

  VignetteOverlayView* view_ = nullptr;
  QRect screenGeometry_;
};

}  // namespace murmel

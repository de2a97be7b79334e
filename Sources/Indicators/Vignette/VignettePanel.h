#pragma once

#include <QRect>
#include <functional>
#include <memory>

#include "Platform/Desktop/Screens/Screens.h"

namespace murmel {

class VignetteState;

// One screen's vignette window, as the controller drives it.
class VignettePanel {
 public:
  virtual ~VignettePanel() = default;

  // Covers the screen with this geometry (Qt's coordinates).
  virtual void setFrame(const QRect& screenGeometry) = 0;
  // Ordered in (shown, or waiting for the screen lock to end).
  virtual bool isOrderedIn() const = 0;
  virtual void setAlpha(double alpha) = 0;
  // Shows the panel above everything without taking the focus.
  virtual void orderFront() = 0;
  virtual void orderOut() = 0;
};

// Makes the panel of a screen, showing the given state (which outlives the panel).
using VignettePanelFactory =
    std::function<std::unique_ptr<VignettePanel>(const platform::ScreenInfo&, VignetteState&)>;

}  // namespace murmel

#pragma once

#include "Platform/Accessibility/FocusedElement.h"
#include "Platform/Desktop/Windows/ActiveWindow.h"

namespace platform {

// The focused element over AT-SPI: the accessible application whose process owns the active
// window, the focused object among its showing objects, that object's caret offset and the
// character extents there, its component extents and its role. Without an accessibility bus
// nothing is found. Requests are synchronous, with a short time-out, since the main thread waits on
// them.
class AtspiFocusedElement final : public FocusedElement {
 public:
  explicit AtspiFocusedElement(ActiveWindow& activeWindow) : activeWindow_(activeWindow) {}

  std::optional<FocusedElementGeometry> geometry() override;
  bool isTerminal() override;

  // Most objects looked at in one search, so that a huge document cannot stall the program.
  static constexpr int searchLimit = 4000;

 private:
  bool connect();
  ActiveWindow& activeWindow_;
  enum class Bus { untried, connected, missing } bus_ = Bus::untried;
};

}  // namespace platform

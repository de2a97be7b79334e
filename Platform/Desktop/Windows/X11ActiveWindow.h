#pragma once

#include <memory>

#include "Platform/Desktop/Display/X11Display.h"
#include "Platform/Desktop/Windows/ActiveWindow.h"

namespace platform {

// The active window of an X11 session. With a window manager, through EWMH: the root window's
// _NET_ACTIVE_WINDOW, the window's _NET_WM_PID, and a _NET_ACTIVE_WINDOW client message to
// activate (sent as a pager would, on the user's behalf). Without one (a bare X server), the input
// focus stands for the active window and activation sets it.
class X11ActiveWindow final : public ActiveWindow {
 public:
  // A null display gives no window and activates nothing.
  explicit X11ActiveWindow(std::shared_ptr<X11Display> display);

  std::optional<WindowRef> current() override;
  bool isActive(const WindowRef& window) override;
  bool activate(const WindowRef& window) override;
  std::vector<std::string> classNames(const WindowRef& window) override;

 private:
  bool windowManagerSupportsActivation();
  std::optional<unsigned long> activeFromWindowManager();
  std::optional<unsigned long> focusedTopLevel();
  unsigned long topLevelOf(unsigned long window);
  std::optional<qint64> processOf(unsigned long window);
  bool stillExists(const WindowRef& window);

  std::shared_ptr<X11Display> display_;
};

}  // namespace platform

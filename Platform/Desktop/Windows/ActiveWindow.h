#pragma once

#include <QtGlobal>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A top-level window of some program, as remembered for a later paste.
struct WindowRef {
  quint64 id = 0;
  qint64 pid = 0;  // the owning process; 0 when the window does not say
  friend bool operator==(const WindowRef&, const WindowRef&) = default;
};

// The window the user works in (the one with the keyboard focus), and bringing one back to front.
class ActiveWindow {
 public:
  virtual ~ActiveWindow() = default;
  // Nothing when no window is active (or there is no display).
  virtual std::optional<WindowRef> current() = 0;
  // True while that window (of that process) is the active one.
  virtual bool isActive(const WindowRef& window) = 0;
  // Asks for the window to become active. False when it cannot be: it has gone (closed, or its
  // process ended) or there is no display. Activation through a window manager completes a moment
  // later.
  virtual bool activate(const WindowRef& window) = 0;
  // The names the window gives itself for its kind (X11's WM_CLASS: instance, then class); empty
  // when it gives none or has gone.
  virtual std::vector<std::string> classNames(const WindowRef& window) = 0;
};

}  // namespace platform

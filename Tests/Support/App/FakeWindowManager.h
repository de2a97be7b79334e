#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/Desktop/Display/X11Display.h"

namespace testsupport {

// Just enough of an EWMH window manager, on a connection of its own, for the active window:
// it announces itself (_NET_SUPPORTING_WM_CHECK, _NET_SUPPORTED), keeps the root's
// _NET_ACTIVE_WINDOW, and answers _NET_ACTIVE_WINDOW requests by focusing the window. It manages
// nothing else, so windows map as on a bare server. Requests are handled when process() runs.
class FakeWindowManager {
 public:
  struct Request {
    unsigned long window;
    long source;  // 1 an application, 2 a pager
  };

  explicit FakeWindowManager(const std::string& display);
  ~FakeWindowManager();
  bool isRunning() const { return display_ != nullptr; }

  // Sets the active window as a window manager does when the user clicks one.
  void setActive(unsigned long window);
  // Handles the requests that have arrived.
  void process();
  const std::vector<Request>& requests() const { return requests_; }

 private:
  std::shared_ptr<platform::X11Display> display_;
  unsigned long checkWindow_ = 0;
  std::vector<Request> requests_;
};

}  // namespace testsupport

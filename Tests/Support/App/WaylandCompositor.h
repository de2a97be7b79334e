#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Tests/Support/App/ChildProcess.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace testsupport {

// A private headless Wayland compositor for one test program, optionally with XWayland:
//   - sway (wlroots): the virtual-keyboard, data-control and foreign-toplevel protocols; IPC
//     through swaymsg. Sway refuses to run as root, so as root it runs in a user namespace of its
//     own (as an unprivileged user there, root's files still its own).
//   - weston: none of those protocols.
// Each picks its own socket names (Wayland and X11), so programs running in parallel never meet.
//
//   testsupport::WaylandCompositor sway({.kind = WaylandCompositor::Kind::sway});
//   if (!sway.start()) GTEST_SKIP() << sway.failure();
//   ... sway.environment() gives WAYLAND_DISPLAY (a full path) and DISPLAY for a child ...
class WaylandCompositor {
 public:
  enum class Kind { sway, weston };
  struct Options {
    Kind kind = Kind::sway;
    bool xwayland = true;
  };

  explicit WaylandCompositor(Options options);
  ~WaylandCompositor();
  WaylandCompositor(const WaylandCompositor&) = delete;
  WaylandCompositor& operator=(const WaylandCompositor&) = delete;

  // Starts the compositor and waits until it (and XWayland) takes connections.
  bool start();
  const std::string& failure() const { return failure_; }
  void stop();

  // WAYLAND_DISPLAY as a full path (so that a child's own XDG_RUNTIME_DIR does not matter), and
  // DISPLAY of XWayland when there is one (else DISPLAY removed); with sway, SWAYSOCK.
  ChildProcess::Options::Environment environment() const;
  const std::optional<std::string>& x11Display() const { return x11Display_; }

  // Runs swaymsg with the arguments; its output lines, nothing when it failed.
  std::optional<std::vector<std::string>> swaymsg(const std::vector<std::string>& arguments) const;

 private:
  bool startSway();
  bool startWeston();
  bool waitForSocket(const std::filesystem::path& socket);

  Options options_;
  std::unique_ptr<TemporaryDirectory> folder_;
  std::filesystem::path runtime_;
  ChildProcess server_;
  std::string waylandDisplay_;
  std::optional<std::string> x11Display_;
  std::string swaySocket_;
  std::string failure_;
};

}  // namespace testsupport

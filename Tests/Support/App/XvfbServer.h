#pragma once

#include <memory>
#include <string>

#include "Tests/Support/App/ChildProcess.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace testsupport {

// A private X server for one test program: Xvfb on a display number it picks itself (so that
// programs running in parallel never meet), 1280x800 at 24 bits, no TCP. Optionally with the
// xcompmgr compositor, which translucent windows need to look right, and with the openbox window
// manager, which frames, minimizes and activates windows as a desktop's would.
//
//   testsupport::XvfbServer x;
//   if (!x.start()) GTEST_SKIP() << x.failure();
//   ... x.display() is ":7"; x.environment() gives DISPLAY for a child ...
//
// The server stops (and is waited for) when the value goes, after the test's Qt application on
// that display has been ended (an X connection that breaks makes Qt abort).
class XvfbServer {
 public:
  struct Options {
    bool compositor = false;
    bool windowManager = false;
    std::string screen = "1280x800x24";
  };

  XvfbServer();
  explicit XvfbServer(Options options);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Starts the server (and the compositor and window manager) and waits until each is at work.
  bool start();
  const std::string& failure() const { return failure_; }
  void stop();

  // ":N", once started.
  const std::string& display() const { return display_; }
  // DISPLAY for a child process.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment() const;

 private:
  bool startCompositor();
  bool startWindowManager();

  Options options_;
  std::unique_ptr<TemporaryDirectory> folder_;
  ChildProcess server_;
  ChildProcess compositor_;
  ChildProcess windowManager_;
  std::string display_;
  std::string failure_;
};

}  // namespace testsupport

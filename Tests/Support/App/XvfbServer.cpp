#include "Tests/Support/App/XvfbServer.h"

// Qt before Xlib: Xlib defines macros (Bool, Status) that Qt's headers refuse to follow.
#include "Tests/Support/App/TestApplication.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <thread>

#include "Tests/Support/App/ServiceLog.h"

namespace testsupport {

namespace {

constexpr auto startTimeout = std::chrono::seconds(20);

}  // namespace

XvfbServer::XvfbServer() : XvfbServer(Options{}) {}

XvfbServer::XvfbServer(Options options) : options_(std::move(options)) {}

XvfbServer::~XvfbServer() {
  stop();
}

bool XvfbServer::start() {
  folder_ = std::make_unique<TemporaryDirectory>("murmel-xvfb");
  std::array<int, 2> displayPipe{-1, -1};
  if (::pipe2(displayPipe.data(), O_CLOEXEC) != 0) {
    failure_ = "Xvfb: cannot make a pipe";
    return false;
  }
  auto log = folder_->path() / "xvfb.log";
  bool started = server_.start(
      {.command = {"Xvfb", "-displayfd", "3", "-screen", "0", options_.screen, "-nolisten", "tcp"},
       .logFile = log,
       .descriptors = {{displayPipe[1], 3}}});
  ::close(displayPipe[1]);
  if (!started) {
    ::close(displayPipe[0]);
    failure_ = "Xvfb could not start: " + server_.failure();
    return false;
  }
  std::string number = readFirstLine(displayPipe[0], startTimeout);
  ::close(displayPipe[0]);
  if (number.empty()) {
    server_.stop();
    failure_ = "Xvfb did not come up: " + lastLines(log);
    return false;
  }
  display_ = ":" + number;
  if (options_.compositor && !startCompositor()) {
    stop();
    return false;
  }
  return true;
}

bool XvfbServer::startCompositor() {
  auto log = folder_->path() / "xcompmgr.log";
  if (!compositor_.start({.command = {"xcompmgr"}, .environment = environment(), .logFile = log})) {
    failure_ = "xcompmgr could not start: " + compositor_.failure();
    return false;
  }
  // The compositor owns the selection _NET_WM_CM_S0 once it composites the screen.
  Display* connection = XOpenDisplay(display_.c_str());
  if (connection == nullptr) {
    failure_ = "cannot connect to the X server at " + display_;
    return false;
  }
  Atom selection = XInternAtom(connection, "_NET_WM_CM_S0", False);
  auto deadline = std::chrono::steady_clock::now() + startTimeout;
  bool owned = false;
  while (!(owned = XGetSelectionOwner(connection, selection) != None) &&
         std::chrono::steady_clock::now() < deadline && compositor_.isRunning()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XCloseDisplay(connection);
  if (!owned) failure_ = "xcompmgr did not start compositing: " + lastLines(log);
  return owned;
}

void XvfbServer::stop() {
  if (!display_.empty()) TestApplication::endOnDisplay(display_);
  compositor_.stop();
  server_.stop();
  display_.clear();
  folder_.reset();
}

std::vector<std::pair<std::string, std::optional<std::string>>> XvfbServer::environment() const {
  return {{"DISPLAY", display_}};
}

}  // namespace testsupport

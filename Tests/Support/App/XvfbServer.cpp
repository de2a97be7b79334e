#include "Tests/Support/App/XvfbServer.h"

// Qt before Xlib: Xlib defines macros (Bool, Status) that Qt's headers refuse to follow.
#include "Tests/Support/App/TestApplication.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <thread>

#include "Tests/Support/App/ServiceLog.h"

namespace testsupport {

namespace {

constexpr auto startTimeout = std::chrono::seconds(20);

// Waits until the condition holds on a connection of our own, while the service runs and the
// time-out has not passed.
bool waitOnDisplay(const std::string& display, ChildProcess& service,
                   const std::function<bool(Display*)>& ready) {
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) return false;
  auto deadline = std::chrono::steady_clock::now() + startTimeout;
  bool done = false;
  while (!(done = ready(connection)) && std::chrono::steady_clock::now() < deadline &&
         service.isRunning()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XCloseDisplay(connection);
  return done;
}

// Whether a window manager has framed the probe window (made at the first call, gone once
// framed); until then it is mapped again, since a map request can be lost while the window manager
// starts.
bool isFramed(Display* connection, Window& probe) {
  Window root = DefaultRootWindow(connection);
  if (probe == 0) probe = XCreateSimpleWindow(connection, root, 0, 0, 1, 1, 0, 0, 0);
  Window parent = 0;
  Window rootReturned = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(connection, probe, &rootReturned, &parent, &children, &count) != 0 &&
      children != nullptr) {
    XFree(children);
  }
  if (parent != root) {
    XDestroyWindow(connection, probe);
    XSync(connection, False);
    return true;
  }
  XUnmapWindow(connection, probe);
  XMapWindow(connection, probe);
  XSync(connection, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return false;
}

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
  if ((options_.compositor && !startCompositor()) ||
      (options_.windowManager && !startWindowManager())) {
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
  bool owned = waitOnDisplay(display_, compositor_, [](Display* connection) {
    return XGetSelectionOwner(connection, XInternAtom(connection, "_NET_WM_CM_S0", False)) != None;
  });
  if (!owned) failure_ = "xcompmgr did not start compositing: " + lastLines(log);
  return owned;
}

bool XvfbServer::startWindowManager() {
  auto log = folder_->path() / "openbox.log";
  // Its settings and caches in the server's own folder: the defaults, and nothing of the user's.
  auto home = folder_->path() / "openbox";
  bool started =
      windowManager_.start({.command = {"openbox", "--sm-disable"},
                            .environment = {{"DISPLAY", display_},
                                            {"XDG_CONFIG_HOME", (home / "config").string()},
                                            {"XDG_CACHE_HOME", (home / "cache").string()},
                                            {"XDG_DATA_HOME", (home / "data").string()}},
                            .logFile = log});
  if (!started) {
    failure_ = "openbox could not start: " + windowManager_.failure();
    return false;
  }
  // Openbox takes over the screen before it has started: a window mapped meanwhile is never
  // managed, nor shown. A window of our own, mapped again until openbox frames it, tells when it
  // manages windows.
  Window probe = 0;
  bool managing = waitOnDisplay(display_, windowManager_, [&probe](Display* connection) {
    return isFramed(connection, probe);
  });
  if (!managing) failure_ = "openbox did not start managing windows: " + lastLines(log);
  return managing;
}

void XvfbServer::stop() {
  if (!display_.empty()) TestApplication::endOnDisplay(display_);
  windowManager_.stop();
  compositor_.stop();
  server_.stop();
  display_.clear();
  folder_.reset();
}

std::vector<std::pair<std::string, std::optional<std::string>>> XvfbServer::environment() const {
  return {{"DISPLAY", display_}};
}

}  // namespace testsupport

/*
 * Starts sway or weston headless in a temporary folder with its own runtime directory, and waits
 * until the compositor accepts connections and, when asked, XWayland has a display. Sway reports
 * its socket names by writing them to a file through an exec line of its config; weston's socket
 * name is fixed on its command line and XWayland's display is read from its log. The names found
 * fill waylandDisplay_, swaySocket_ and x11Display_, which environment() hands to children and
 * swaymsg uses. Once the server has started, a failure also calls stop.
 */
#include "Tests/Support/App/WaylandCompositor.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "Tests/Support/App/ServiceLog.h"

namespace testsupport {

namespace {

constexpr auto compositorStartTimeout = std::chrono::seconds(20);

// Headless backend, software rendering and no input devices; the two null entries keep the
// caller's WAYLAND_DISPLAY and DISPLAY from reaching the compositor.
ChildProcess::Options::Environment headlessEnvironment(const std::filesystem::path& runtime) {
  return {{"XDG_RUNTIME_DIR", runtime.string()},
          {"WLR_BACKENDS", "headless"},
          {"WLR_RENDERER", "pixman"},
          {"WLR_LIBINPUT_NO_DEVICES", "1"},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"DISPLAY", std::nullopt}};
}

// True once a Unix stream connection to the socket path succeeds, that is, once something listens
// there.
bool accepts(const std::filesystem::path& socket) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = socket.string();
  // A path that fills sun_path leaves no room for the terminating zero, which the zeroed address
  // otherwise supplies; such a path counts as not accepting.
  if (path.size() >= sizeof address.sun_path) {
    ::close(fd);
    return false;
  }
  path.copy(address.sun_path, path.size());
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

WaylandCompositor::WaylandCompositor(Options options) : options_(options) {}

WaylandCompositor::~WaylandCompositor() {
  stop();
}

bool WaylandCompositor::start() {
  folder_ = std::make_unique<TemporaryDirectory>("murmel-compositor");
  runtime_ = folder_->path() / "run";
  std::filesystem::create_directories(runtime_);
  // The runtime folder is made private to its owner, as an XDG runtime directory must be.
  std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
  return options_.kind == Kind::sway ? startSway() : startWeston();
}

bool WaylandCompositor::startSway() {
  // The compositor tells its socket names, through a program it starts, once they exist.
  auto ready = folder_->path() / "ready";
  auto config = folder_->path() / "config";
  // The exec line writes the three names to ready.part and then renames it, so the polling below
  // never reads a half-written file; DISPLAY is empty when XWayland is disabled.
  std::ofstream(config) << "xwayland " << (options_.xwayland ? "force" : "disable") << "\n"
                        << "output HEADLESS-1 resolution 1280x800\n"
                        << "exec sh -c 'printf \"%s\\n%s\\n%s\\n\" \"$WAYLAND_DISPLAY\" "
                           "\"$SWAYSOCK\" \"$DISPLAY\" > "
                        << ready.string() << ".part && mv " << ready.string() << ".part "
                        << ready.string() << "'\n";
  std::vector<std::string> command{"sway", "-c", config.string()};
  // When run as root, sway is started through unshare in a new user namespace, mapped to user and
  // group 1000.
  if (::geteuid() == 0) {
    command.insert(command.begin(), {"unshare", "--user", "--map-user=1000", "--map-group=1000"});
  }
  auto log = folder_->path() / "sway.log";
  if (!server_.start(
          {.command = command, .environment = headlessEnvironment(runtime_), .logFile = log})) {
    failure_ = "sway could not start: " + server_.failure();
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + compositorStartTimeout;
  // Polls every 20 ms; gives up after 20 seconds or as soon as sway exits.
  while (!std::filesystem::exists(ready)) {
    if (!server_.isRunning() || std::chrono::steady_clock::now() > deadline) {
      failure_ = "sway did not come up: " + lastLines(log);
      stop();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream names(ready);
  std::string wayland, display;
  std::getline(names, wayland);
  // The lines are WAYLAND_DISPLAY, SWAYSOCK and DISPLAY, in the order the config printed them.
  std::getline(names, swaySocket_);
  std::getline(names, display);
  // Sway reports a bare socket name, so it is joined to the runtime folder to give the full path
  // that children get.
  waylandDisplay_ = (runtime_ / wayland).string();
  if (!display.empty()) x11Display_ = display;
  return true;
}

bool WaylandCompositor::startWeston() {
  // A fixed socket name stays apart from other runs because the runtime folder belongs to this
  // instance alone.
  std::vector<std::string> command{"weston",
                                   "--backend=headless-backend.so",
                                   "--socket=wayland-murmel",
                                   "--width=1280",
                                   "--height=800",
                                   "--idle-time=0"};
  if (options_.xwayland) command.push_back("--xwayland");
  auto log = folder_->path() / "weston.log";
  if (!server_.start(
          {.command = command, .environment = headlessEnvironment(runtime_), .logFile = log})) {
    failure_ = "weston could not start: " + server_.failure();
    return false;
  }
  waylandDisplay_ = (runtime_ / "wayland-murmel").string();
  if (!waitForSocket(waylandDisplay_)) {
    failure_ = "weston did not come up: " + lastLines(log);
    stop();
    return false;
  }
  if (options_.xwayland) {
    // Weston names XWayland's display in its log once the sockets are bound.
    auto deadline = std::chrono::steady_clock::now() + compositorStartTimeout;
    // The log is read again from its start each round and the last matching line wins; a line
    // ending "xserver listening on display :1" gives ":1".
    while (!x11Display_) {
      std::ifstream lines(log);
      for (std::string line; std::getline(lines, line);) {
        auto at = line.find("xserver listening on display ");
        if (at != std::string::npos) {
          x11Display_ = line.substr(at + std::string("xserver listening on display ").size());
        }
      }
      if (x11Display_) break;
      // The same 20-second limit applies, and a weston that has exited fails at once.
      if (!server_.isRunning() || std::chrono::steady_clock::now() > deadline) {
        failure_ = "weston started no XWayland: " + lastLines(log);
        stop();
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return true;
}

// False when the deadline passes or the server exits before the socket takes a connection.
bool WaylandCompositor::waitForSocket(const std::filesystem::path& socket) {
  auto deadline = std::chrono::steady_clock::now() + compositorStartTimeout;
  while (!accepts(socket)) {
    if (!server_.isRunning() || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The server stops before its folder of sockets and logs is removed; clearing x11Display_ makes
// environment() remove DISPLAY again.
void WaylandCompositor::stop() {
  server_.stop();
  waylandDisplay_.clear();
  x11Display_.reset();
  folder_.reset();
}

// An unset x11Display_ gives a null DISPLAY entry, which removes the variable for the child.
ChildProcess::Options::Environment WaylandCompositor::environment() const {
  ChildProcess::Options::Environment variables{{"WAYLAND_DISPLAY", waylandDisplay_},
                                               {"DISPLAY", x11Display_}};
  // Only startSway fills swaySocket_.
  if (!swaySocket_.empty()) variables.push_back({"SWAYSOCK", swaySocket_});
  return variables;
}

std::optional<std::vector<std::string>> WaylandCompositor::swaymsg(
    const std::vector<std::string>& arguments) const {
  std::vector<std::string> command{"swaymsg"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  // swaymsg finds sway through the SWAYSOCK in this environment.
  return ChildProcess::run({.command = command, .environment = environment()});
}

}  // namespace testsupport

/*
 * Runs a private dbus-daemon in a temporary folder and, when asked, the AT-SPI bus launcher on it.
 * start makes the folder, starts the daemon with its address written to a pipe, then optionally
 * waits for the accessibility bus and switches it on; each failure leaves a message in failure_.
 * stop, also run by the destructor, ends both processes and removes the folder. environment and
 * send point child processes at this bus through DBUS_SESSION_BUS_ADDRESS.
 */
#include "Tests/Support/App/SessionBus.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <thread>

#include "Tests/Support/App/ServiceLog.h"

namespace testsupport {

namespace {

constexpr auto startTimeout = std::chrono::seconds(20);
constexpr const char* launcherPath = "/usr/libexec/at-spi-bus-launcher";

// True when any line of the reply holds the text; no reply, from a failed call, counts as false.
bool replySays(const std::optional<std::vector<std::string>>& reply, const std::string& text) {
  if (!reply) return false;
  for (const auto& line : *reply) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

SessionBus::SessionBus() : SessionBus(Options{}) {}

SessionBus::SessionBus(Options options) : options_(options) {}

SessionBus::~SessionBus() {
  stop();
}

bool SessionBus::start() {
  folder_ = std::make_unique<TemporaryDirectory>("murmel-bus");
  std::array<int, 2> addressPipe{-1, -1};
  // The write end is handed to the daemon as its descriptor 3, where --print-address=3 writes the
  // bus address.
  if (::pipe2(addressPipe.data(), O_CLOEXEC) != 0) {
    failure_ = "session bus: cannot make a pipe";
    return false;
  }
  auto log = folder_->path() / "dbus.log";
  bool started =
      daemon_.start({.command = {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--address=unix:path=" + (folder_->path() / "bus").string(),
                                 "--print-address=3"},
                     // Services the bus activates keep their sockets in the private folder.
                     .environment = {{"XDG_RUNTIME_DIR", folder_->path().string()}},
                     .logFile = log,
                     .descriptors = {{addressPipe[1], 3}}});
  ::close(addressPipe[1]);
  if (!started) {
    ::close(addressPipe[0]);
    failure_ = "the session bus could not start: " + daemon_.failure();
    return false;
  }
  // The parent closed its write end above, so a daemon that dies leaves end of file on the pipe;
  // an empty address means no line came before that or the time-out.
  address_ = readFirstLine(addressPipe[0], startTimeout);
  ::close(addressPipe[0]);
  if (address_.empty()) {
    daemon_.stop();
    failure_ = "the session bus did not come up: " + lastLines(log);
    return false;
  }
  // A failed accessibility start also ends the daemon and removes the folder.
  if (options_.accessibility && !startAccessibility()) {
    stop();
    return false;
  }
  return true;
}

bool SessionBus::startAccessibility() {
  if (!std::filesystem::exists(launcherPath)) {
    failure_ = std::string("the accessibility bus is not installed (") + launcherPath +
               " is missing; install at-spi2-core)";
    return false;
  }
  auto log = folder_->path() / "at-spi.log";
  // The launcher gets this bus's address plus the private runtime folder, so it joins this bus and
  // keeps its files in the private folder.
  auto variables = environment();
  variables.emplace_back("XDG_RUNTIME_DIR", folder_->path().string());
  if (!launcher_.start({.command = {launcherPath, "--launch-immediately"},
                        .environment = variables,
                        .logFile = log})) {
    failure_ = "the accessibility bus could not start: " + launcher_.failure();
    return false;
  }
  // The launcher takes its name on the bus once the accessibility bus runs.
  auto deadline = std::chrono::steady_clock::now() + startTimeout;
  // Polls every 10 ms; a failed dbus-send gives no reply and simply counts as not yet.
  while (!replySays(send({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"}),
                    "boolean true")) {
    // Gives up after 20 seconds, or at once when the launcher has exited.
    if (std::chrono::steady_clock::now() > deadline || !launcher_.isRunning()) {
      failure_ = "the accessibility bus did not come up: " + lastLines(log);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Sets IsEnabled on org.a11y.Status to true; a failed call gives no reply and so counts as
  // failure.
  if (!send({"--dest=org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
             "string:org.a11y.Status", "string:IsEnabled", "variant:boolean:true"})) {
    failure_ = "the accessibility bus could not be switched on: " + lastLines(log);
    return false;
  }
  return true;
}

// The launcher stops before the daemon whose bus it uses, and the folder holding the socket and
// logs goes last.
void SessionBus::stop() {
  launcher_.stop();
  daemon_.stop();
  address_.clear();
  folder_.reset();
}

std::vector<std::pair<std::string, std::optional<std::string>>> SessionBus::environment() const {
  // After stop the address is empty, so a child given this environment gets an empty value.
  return {{"DBUS_SESSION_BUS_ADDRESS", address_}};
}

std::optional<std::vector<std::string>> SessionBus::send(
    const std::vector<std::string>& arguments) const {
  // --session reaches this private bus only through the DBUS_SESSION_BUS_ADDRESS that
  // environment() supplies.
  std::vector<std::string> command{"dbus-send", "--session", "--print-reply"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return ChildProcess::run({.command = command, .environment = environment()});
}

}  // namespace testsupport

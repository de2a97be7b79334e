/*
 * Starts a private session D-Bus and the accessibility bus launcher as forked children, then
 * switches accessibility on. The constructor works in a fixed order: check the launcher, make a
 * temporary folder, start dbus-daemon and read its address from a pipe, start the launcher with
 * environment(), poll until it answers, then set IsEnabled. Each failed step leaves its reason in
 * failure_ and returns early. The destructor stops whichever pids were set and removes the folder.
 */
#include "Tests/Support/App/PrivateAccessibilityBus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "Tests/Support/App/PrivateXServer.h"

namespace testsupport {

namespace {

const char* const launcherPath = "/usr/libexec/at-spi-bus-launcher";

// Starts a program with the given environment added; its fd 3 is `fd3` when that is >= 0.
// Everything the child needs is made before the fork: the test process runs threads.
pid_t spawn(const std::vector<std::string>& arguments,
            const std::map<std::string, std::string>& environment, int fd3 = -1) {
  // Inherited variables whose name is in `environment` are dropped, so each name appears once and
  // the map's value wins. For example, an inherited DISPLAY=:0 gives way to the map's DISPLAY.
  std::vector<std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    std::string variable(*entry);
    if (!environment.count(variable.substr(0, variable.find('=')))) variables.push_back(variable);
  }
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  std::vector<char*> envp, argv;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);

  pid_t pid = fork();
  if (pid != 0) {
    if (devnull >= 0) close(devnull);
    return pid;
  }
  // dup2 onto the same descriptor does nothing, so a pipe end that already is 3 only has its
  // close-on-exec flag cleared. A dup2 copy on 3 comes without that flag, so it stays open across
  // exec.
  if (fd3 >= 0) (fd3 == 3 ? fcntl(3, F_SETFD, 0) : dup2(fd3, 3));
  if (devnull >= 0) {
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
  }
  execvpe(argv[0], argv.data(), envp.data());
  _exit(127);
}

// Reads byte by byte until a newline, end of file, a read error or the timeout, and returns what
// came so far without the newline. An empty result means no address arrived.
std::string readLine(int fd, std::chrono::seconds timeout) {
  std::string line;
  pollfd waiting{.fd = fd, .events = POLLIN, .revents = 0};
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (poll(&waiting, 1, 100) <= 0) continue;
    char c = 0;
    if (read(fd, &c, 1) <= 0 || c == '\n') break;
    line += c;
  }
  return line;
}

}  // namespace

PrivateAccessibilityBus::PrivateAccessibilityBus(const std::string& display) : display_(display) {
  if (access(launcherPath, X_OK) != 0) {
    failure_ = "no at-spi-bus-launcher (is the at-spi2-core package installed?)";
    return;
  }
  char pattern[] = "/tmp/murmel-a11y-XXXXXX";
  if (!mkdtemp(pattern)) {
    failure_ = "cannot make a temporary folder for the session bus";
    return;
  }
  folder_ = pattern;

  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    failure_ = "cannot make a pipe for dbus-daemon";
    return;
  }
  busPid_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                   "--address=unix:path=" + folder_ + "/bus", "--print-address=3"},
                  {}, ready[1]);
  // Closing the parent's write end lets readLine see end of file when dbus-daemon exits without
  // writing.
  close(ready[1]);
  address_ = readLine(ready[0], std::chrono::seconds(10));
  close(ready[0]);
  if (address_.empty()) {
    failure_ = "dbus-daemon did not start (is the dbus-daemon package installed?)";
    return;
  }

  launcherPid_ = spawn({launcherPath, "--launch-immediately"}, environment());
  // The launcher answers on the session bus once the accessibility bus runs; then switch
  // accessibility on, so that Qt programs show their objects.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool answered = false;
  // GetAddress is retried every 20 ms for up to 10 s, because the launcher needs time to register
  // its name on the bus.
  while (!answered && std::chrono::steady_clock::now() < deadline) {
    answered = call({"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                     "/org/a11y/bus", "org.a11y.Bus.GetAddress"});
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!answered || !call({"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                          "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                          "string:org.a11y.Status", "string:IsEnabled", "variant:boolean:true"})) {
    failure_ = "the accessibility bus did not start";
  }
}

PrivateAccessibilityBus::~PrivateAccessibilityBus() {
  // The launcher's own bus, the registry and dconf end with the launcher and the session bus.
  stopChildProcess(launcherPid_);
  stopChildProcess(busPid_);
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

std::map<std::string, std::string> PrivateAccessibilityBus::environment() const {
  return {
      {"DBUS_SESSION_BUS_ADDRESS", address_}, {"XDG_RUNTIME_DIR", folder_}, {"DISPLAY", display_}};
}

// True only when the program exits normally with status 0; death by a signal counts as failure.
bool PrivateAccessibilityBus::call(const std::vector<std::string>& arguments) {
  pid_t pid = spawn(arguments, environment());
  if (pid < 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace testsupport

/*
 * Launches the real program as child processes and checks that only one instance keeps running. A
 * refused launch prints anotherInstanceLine once, exits with status 0 and makes the running one
 * print showRequestLine. Each test has its own temporary home whose 0700 runtime folder holds the
 * lock file and socket, with the registry pointed at a local port. The cases cover simultaneous
 * launches, an aged lock, a killed instance, a folder in place of the lock, and closing or
 * minimizing the window on an Xvfb server; the last test runs with no display and expects status
 * 1.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "Tests/Support/App/ChildProcess.h"
#include "Tests/Support/App/XvfbServer.h"
#include "Tests/Support/Polling.h"
#include "Tests/Support/TemporaryDirectory.h"

// Last: its macros clash with names in the headers above.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

// Compared whole against a refused launch's standard output, so any other line it prints fails the
// test.
const std::string anotherInstanceLine =
    "\xE2\x9A\xA0\xEF\xB8\x8F  Another instance of murmel is already running \xE2\x80\x94 exiting";
// Printed by the running instance when a later launch asks it for its window.
const std::string showRequestLine = "Another launch asked for the main window";

// Launches of the real program on the offscreen platform, with a private runtime and config
// folder of their own.
class SingleInstanceTest : public ::testing::Test {
 protected:
  testsupport::TemporaryDirectory home{"murmel-app"};
  // Passed as XDG_RUNTIME_DIR; lockFile() and the socket the tests look for both sit in it.
  std::filesystem::path runtime = home.path() / "runtime";

  void SetUp() override {
    // Owner-only permissions before any launch, so the program finds a runtime folder of the usual
    // kind.
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
  }

  // Where the launches show their windows: nowhere, unless a test gives them an X server.
  ChildProcess::Options::Environment display = {{"QT_QPA_PLATFORM", "offscreen"}};

  std::unique_ptr<ChildProcess> launch() {
    auto program = std::make_unique<ChildProcess>();
    // Display settings go first, then the per-test folders, so every launch shares this home.
    ChildProcess::Options::Environment environment = display;
    environment.insert(environment.end(), {{"XDG_RUNTIME_DIR", runtime.string()},
                                           {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                           {"XDG_DATA_HOME", (home.path() / "data").string()},
                                           // No model download leaves the machine.
                                           {"REGISTRY_URL", "http://127.0.0.1:9"}});
    // MURMEL_APPLICATION_BINARY comes from the build; a failed start is only an EXPECT, so the
    // process object is still returned to the caller.
    bool started = program->start(
        {.command = {MURMEL_APPLICATION_BINARY}, .environment = std::move(environment)});
    EXPECT_TRUE(started) << program->failure();
    return program;
  }

  // The other instances are other processes: asked again every 10 ms.
  static bool waitUntil(const std::function<bool()>& condition,
                        std::chrono::milliseconds timeout = 30s) {
    return testsupport::waitUntil(condition, timeout, 10ms);
  }

  std::filesystem::path lockFile() const { return runtime / "com.tolvek.murmel.lock"; }

  std::vector<std::unique_ptr<ChildProcess>> launchTogether(int count) {
    std::vector<std::unique_ptr<ChildProcess>> launches;
    // Started back to back without waiting, so the launches race for the lock.
    for (int i = 0; i < count; ++i) launches.push_back(launch());
    return launches;
  }

  // Waits until all launches but one have ended, checks that each of those printed the line
  // once and exited with status 0, and returns the one still running (null when that is not
  // how they ended).
  static ChildProcess* settle(std::vector<std::unique_ptr<ChildProcess>>& launches) {
    auto running = [&] {
      return std::count_if(launches.begin(), launches.end(),
                           [](auto& program) { return program->isRunning(); });
    };
    // Timing out here (more than one still running after 30 s) gives nullptr.
    if (!waitUntil([&] { return running() <= 1; })) return nullptr;
    ChildProcess* survivor = nullptr;
    for (auto& program : launches) {
      if (program->isRunning()) {
        survivor = program.get();
        continue;
      }
      // Each of these has already ended; the short wait only collects its exit status.
      auto ended = program->waitForExit(1s);
      EXPECT_TRUE(ended && ended->exitedWith(0)) << (ended ? ended->describe() : "still running");
      EXPECT_EQ(program->outputLines(), std::vector<std::string>{anotherInstanceLine});
    }
    // A survivor that keeps running, not one about to end.
    if (survivor != nullptr && survivor->waitForExit(500ms)) return nullptr;
    return survivor;
  }
};

TEST_F(SingleInstanceTest, ASecondLaunchPrintsTheLineOnceAsksForTheWindowAndEnds) {
  auto first = launch();
  // Waiting for the lock file makes sure the first launch holds it before the second starts.
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(lockFile()); }));
  auto second = launch();
  auto ended = second->waitForExit(30s);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->exitedWith(0)) << ended->describe();
  EXPECT_EQ(second->outputLines(), std::vector<std::string>{anotherInstanceLine});

  EXPECT_TRUE(first->waitForOutput(showRequestLine, 30s));
  EXPECT_TRUE(first->isRunning());
  // The first instance must never have taken itself for a second one.
  for (const auto& line : first->outputLines()) EXPECT_NE(line, anotherInstanceLine);
}

TEST_F(SingleInstanceTest, LaunchesAtTheSameMomentLeaveExactlyOneRunning) {
  auto launches = launchTogether(4);
  ChildProcess* survivor = settle(launches);
  ASSERT_NE(survivor, nullptr);
  EXPECT_TRUE(survivor->waitForOutput(showRequestLine, 30s));
}

TEST_F(SingleInstanceTest, ALockHeldLongerThanHalfAMinuteIsStillHeld) {
  auto first = launch();
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(lockFile()); }));
  utimbuf anHourAgo{};
  // Now minus 3600 seconds; the second launch is still refused, so the lock is not judged stale by
  // its age.
  anHourAgo.actime = anHourAgo.modtime = std::time(nullptr) - 3600;
  ASSERT_EQ(::utime(lockFile().c_str(), &anHourAgo), 0);

  auto second = launch();
  ASSERT_TRUE(second->waitForExit(30s));
  EXPECT_EQ(second->outputLines(), std::vector<std::string>{anotherInstanceLine});
  EXPECT_TRUE(first->isRunning());
}

TEST_F(SingleInstanceTest, ACrashedInstanceLeavesNothingThatKeepsTheNextOnesOut) {
  auto crashed = launch();
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(lockFile()); }));
  ::kill(crashed->pid(), SIGKILL);
  crashed->stop();
  ASSERT_TRUE(std::filesystem::exists(lockFile()));

  // Both find the crashed run's lock and socket; one clears them and runs.
  auto launches = launchTogether(2);
  ChildProcess* survivor = settle(launches);
  ASSERT_NE(survivor, nullptr);
  EXPECT_TRUE(survivor->waitForOutput(showRequestLine, 30s)) << "the old socket was replaced";
}

TEST_F(SingleInstanceTest, AFolderInPlaceOfTheLockIsNoOtherInstanceAndTheSocketStillKeepsToOne) {
  // A directory where the lock file belongs cannot be taken as a lock.
  std::filesystem::create_directory(lockFile());
  const std::string lockLine = "⚠️  Could not take the single-instance lock " +
                               lockFile().string() +
                               " (a folder is in its place); running without it";
  auto first = launch();
  ASSERT_TRUE(first->waitForOutput(lockLine, 30s)) << "the folder was taken for a running instance";
  ASSERT_TRUE(
      waitUntil([&] { return std::filesystem::exists(runtime / "com.tolvek.murmel.socket"); }));
  // Half a second for a launch that would end at once, so isRunning shows it keeps going.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(first->isRunning());
  for (const auto& line : first->outputLines()) EXPECT_NE(line, anotherInstanceLine);

  // A later launch cannot take the lock either, but finds the first one through its socket.
  auto second = launch();
  auto ended = second->waitForExit(30s);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->exitedWith(0)) << ended->describe();
  // The second launch also fails on the folder first, then refuses through the socket: both lines,
  // in this order.
  EXPECT_EQ(second->outputLines(), (std::vector<std::string>{lockLine, anotherInstanceLine}));
  EXPECT_TRUE(first->waitForOutput(showRequestLine, 30s));
  EXPECT_TRUE(std::filesystem::is_directory(lockFile())) << "the folder is left as it is";
}

// The program's windows that are on the screen of this X server now.
std::vector<std::string> visibleWindows(const testsupport::XvfbServer& x, ChildProcess& program) {
  // The window ids xdotool finds for this pid; a failed run counts as no window.
  return ChildProcess::run({.command = {"xdotool", "search", "--onlyvisible", "--pid",
                                        std::to_string(program.pid())},
                            .environment = x.environment()})
      .value_or(std::vector<std::string>{});
}

// What the window's close button does: the window manager's request to close it.
void askToClose(const testsupport::XvfbServer& x, const std::string& windowId) {
  Display* connection = XOpenDisplay(x.display().c_str());
  // An ASSERT in a void helper returns from it on failure, leaving the calling test marked failed.
  ASSERT_NE(connection, nullptr);
  XEvent close{};
  close.xclient.type = ClientMessage;
  // xdotool prints window ids in decimal, hence stoul.
  close.xclient.window = std::stoul(windowId);
  close.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  // WM_PROTOCOLS carrying WM_DELETE_WINDOW, 32-bit format, with the timestamp in the second slot:
  // the request a close button sends.
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(connection, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(connection, close.xclient.window, False, NoEventMask, &close);
  XCloseDisplay(connection);
}

TEST_F(SingleInstanceTest, ClosingTheWindowKeepsTheProgramAndASecondLaunchBringsItBack) {
  testsupport::XvfbServer x;
  if (!x.start()) GTEST_SKIP() << "no X server: " << x.failure();
  // The X server's variables replace the offscreen default, and xcb is forced so the windows
  // appear on it.
  display = x.environment();
  display.push_back({"QT_QPA_PLATFORM", "xcb"});
  auto first = launch();
  ASSERT_TRUE(waitUntil([&] { return visibleWindows(x, *first).size() == 1; }))
      << "the main window did not come up";

  askToClose(x, visibleWindows(x, *first).front());
  ASSERT_TRUE(waitUntil([&] { return visibleWindows(x, *first).empty(); })) << "the window stayed";
  // A program that quits on close may do so shortly after the window goes; the pause lets that
  // show.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(first->isRunning()) << "closing the window ended the program";

  auto second = launch();
  auto ended = second->waitForExit(30s);
  ASSERT_TRUE(ended && ended->exitedWith(0));
  EXPECT_TRUE(waitUntil([&] { return visibleWindows(x, *first).size() == 1; }))
      << "the second launch did not bring the window back";
}

// Under a window manager: what a window's minimize button asks of it.
void minimize(const testsupport::XvfbServer& x, const std::string& windowId) {
  Display* connection = XOpenDisplay(x.display().c_str());
  ASSERT_NE(connection, nullptr);
  // XIconifyWindow asks the window manager, so this needs the server started with one.
  XIconifyWindow(connection, std::stoul(windowId), DefaultScreen(connection));
  XCloseDisplay(connection);
}

TEST_F(SingleInstanceTest, ASecondLaunchBringsBackAMinimizedWindow) {
  testsupport::XvfbServer x{testsupport::XvfbServer::Options{.windowManager = true}};
  if (!x.start()) GTEST_SKIP() << x.failure();
  display = x.environment();
  display.push_back({"QT_QPA_PLATFORM", "xcb"});
  auto first = launch();
  ASSERT_TRUE(waitUntil([&] { return visibleWindows(x, *first).size() == 1; }))
      << "the main window did not come up";

  // Asked again while the window shows: the program's own activation of its new window may reach
  // the window manager after the first request, and restore it.
  ASSERT_TRUE(waitUntil([&] {
    auto shown = visibleWindows(x, *first);
    // Done once no window shows; otherwise ask again on the next poll.
    if (shown.empty()) return true;
    minimize(x, shown.front());
    return false;
  })) << "the window manager did not minimize the window";

  auto second = launch();
  auto ended = second->waitForExit(30s);
  ASSERT_TRUE(ended && ended->exitedWith(0));
  EXPECT_TRUE(first->waitForOutput(showRequestLine, 30s));
  EXPECT_TRUE(waitUntil([&] { return visibleWindows(x, *first).size() == 1; }))
      << "the window stayed minimized";
}

TEST(ProgramWithoutDisplayTest, EndsAtOnceWithAClearMessage) {
  struct Row {
    const char* name;
    std::optional<std::string> display;
    const char* says;
  };
  const Row rows[] = {
      {"no display at all", std::nullopt, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {"a display nobody serves", ":4711", "cannot connect to the X display \":4711\""},
  };
  // Each row unsets QT_QPA_PLATFORM and WAYLAND_DISPLAY and either unsets DISPLAY or points it at
  // a display nobody serves.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ChildProcess program;
    ASSERT_TRUE(program.start({.command = {MURMEL_APPLICATION_BINARY},
                               .environment = {{"QT_QPA_PLATFORM", std::nullopt},
                                               {"WAYLAND_DISPLAY", std::nullopt},
                                               {"DISPLAY", row.display}}}));
    auto ended = program.waitForExit(30s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->exitedWith(1)) << ended->describe();
    // Exactly one line on standard error, containing the row's reason.
    ASSERT_EQ(program.errorLines().size(), 1u);
    EXPECT_NE(program.errorLines()[0].find(row.says), std::string::npos) << program.errorLines()[0];
  }
}

}  // namespace

/*
 * Checks the test-support fixtures before other tests rely on them. ChildProcess runs commands
 * with added environment, keeps stdout and stderr as lines, reports exit codes and signals, and
 * its stop ends the child's whole process group. XvfbServer gives each server its own display and
 * can add a compositor. TestApplication builds the Qt application offscreen or on such a display
 * and drops it when the server stops. SessionBus and PulseAudioServer come up with the
 * accessibility bus and the virtual devices. Tests skip rather than fail when a server cannot
 * start.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "Tests/Support/App/ChildProcess.h"
#include "Tests/Support/App/PulseAudioServer.h"
#include "Tests/Support/App/SessionBus.h"
#include "Tests/Support/App/TestApplication.h"
#include "Tests/Support/App/XvfbServer.h"

// Xlib after Qt: its macros (Bool, Status, CursorShape) break Qt's headers.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

// Substring match on any line, for command output whose order and surrounding text vary.
bool contains(const std::vector<std::string>& lines, const std::string& fragment) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(fragment) != std::string::npos;
  });
}

// A connection to the local socket of an X server's display (":N"), or -1.
int connectToServer(const std::string& display) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // substr(1) drops the colon, so ":12" maps to "/tmp/.X11-unix/X12". The display is expected to
  // have no host or screen part.
  const std::string path = "/tmp/.X11-unix/X" + display.substr(1);
  // The path must leave room for the terminating NUL, which the zeroed sockaddr already supplies.
  if (path.size() >= sizeof(address.sun_path)) return -1;
  std::copy(path.begin(), path.end(), address.sun_path);
  // SOCK_CLOEXEC keeps the descriptor out of programs exec'd later, so no child holds the
  // connection open.
  const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0) return -1;
  if (connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
    return client;
  // Closed on failure, so only a returned descriptor needs closing by the caller.
  close(client);
  return -1;
}

// True once the peer of a connected socket has closed it (waits up to ten seconds).
bool hungUp(int socket) {
  pollfd watch{.fd = socket, .events = POLLIN, .revents = 0};
  // A time-out after ten seconds (0) or an error (-1) counts as not hung up.
  if (poll(&watch, 1, 10'000) != 1) return false;
  char byte;
  // A hangup flag or a zero-byte peek means end of stream. MSG_PEEK leaves any real data unread,
  // and data arriving instead yields false.
  return (watch.revents & POLLHUP) != 0 || recv(socket, &byte, 1, MSG_PEEK) == 0;
}

TEST(ChildProcessTest, KeepsBothStreamsAsLinesAndReportsTheExit) {
  ChildProcess child;
  // The greeting is expanded by the child's shell, which shows the environment entry reached it;
  // exit code 3 must come back as given.
  ASSERT_TRUE(child.start({.command = {"sh", "-c", "echo \"$GREETING\"; echo two >&2; exit 3"},
                           .environment = {{"GREETING", "one"}}}))
      << child.failure();
  auto ended = child.waitForExit(10s);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->exitedWith(3)) << ended->describe();
  EXPECT_EQ(child.outputLines(), std::vector<std::string>{"one"});
  EXPECT_EQ(child.errorLines(), std::vector<std::string>{"two"});
}

TEST(ChildProcessTest, StopEndsTheWholeGroupAndAMissingProgramIsReported) {
  ChildProcess child;
  // The background sleep keeps the group alive, so stop has something left to end; the shell
  // itself dies of SIGTERM.
  ASSERT_TRUE(child.start({.command = {"sh", "-c", "sleep 60 & echo started; wait"}}));
  ASSERT_TRUE(child.waitForOutput("started", 10s));
  auto ended = child.stop();
  EXPECT_EQ(ended.signal, SIGTERM) << ended.describe();
  EXPECT_FALSE(child.isRunning());

  ChildProcess missing;
  // A program that cannot be found makes start return false with a failure text saying it is not
  // installed.
  EXPECT_FALSE(missing.start({.command = {"murmel-no-such-program"}}));
  EXPECT_NE(missing.failure().find("not installed"), std::string::npos) << missing.failure();
}

// Whether the process runs (a zombie waiting for init to reap it does not).
bool runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state letter follows the ") " that closes the command name. rfind is used because the name
  // itself may contain ')'. A zombie ("Z") or an unreadable stat counts as not running.
  return line.substr(line.rfind(')') + 2, 1) != "Z";
}

// A process the child left in its group that outlives it, deaf to SIGTERM (as a compositor can
// hang in its shutdown), goes at the stop too.
TEST(ChildProcessTest, StopEndsWhatTheChildLeftInItsGroup) {
  ChildProcess child;
  ASSERT_TRUE(child.start(
      {.command = {"sh", "-c", "sh -c 'trap \"\" TERM; exec sleep 60' & echo $!; exit 0"}}));
  auto ended = child.waitForExit(10s);
  ASSERT_TRUE(ended);
  ASSERT_EQ(child.outputLines().size(), 1u);
  const pid_t left = std::stoi(child.outputLines().front());
  EXPECT_TRUE(runs(left));
  // The process ignores SIGTERM, so the check below passes only if stop does more than send
  // SIGTERM once the 200 ms grace is over.
  child.stop(200ms);
  EXPECT_FALSE(runs(left));
}

TEST(ChildProcessTest, RunsTheTextFieldProgramOffscreen) {
  ChildProcess field;
  // The offscreen platform needs no display, so this runs without any X server.
  ASSERT_TRUE(field.start({.command = {testsupport::testProgram("TextFieldProgram").string()},
                           .environment = {{"QT_QPA_PLATFORM", "offscreen"}}}))
      << field.failure();
  EXPECT_TRUE(field.waitForOutput("ready ", 30s)) << testing::PrintToString(field.errorLines());
  EXPECT_EQ(field.stop().signal, SIGTERM);
}

TEST(XvfbServerTest, ServersOfOneProgramGetTheirOwnDisplaysAndGoAwayWhenStopped) {
  // Two servers from one test program must not share a display number.
  testsupport::XvfbServer first, second;
  if (!first.start()) GTEST_SKIP() << first.failure();
  if (!second.start()) GTEST_SKIP() << second.failure();
  EXPECT_NE(first.display(), second.display());

  Display* connection = XOpenDisplay(first.display().c_str());
  ASSERT_NE(connection, nullptr);
  // The server's screen is 1280 by 800.
  EXPECT_EQ(DisplayWidth(connection, 0), 1280);
  EXPECT_EQ(DisplayHeight(connection, 0), 800);
  XCloseDisplay(connection);

  // A server that went away hangs up on its clients. (Connecting to its display number again
  // proves nothing: a test program running in parallel may already have a new server there.)
  // The client is a plain socket: Xlib would end the process on the broken connection, and
  // cannot free a display whose socket was closed under it.
  const int client = connectToServer(first.display());
  ASSERT_GE(client, 0);
  first.stop();
  // Waits up to ten seconds for the server's end of the socket to close.
  EXPECT_TRUE(hungUp(client));
  close(client);
}

TEST(XvfbServerTest, KeysTypedOnTheServerReachAFocusedTextFieldOfAnotherProgram) {
  testsupport::XvfbServer x;
  if (!x.start()) GTEST_SKIP() << x.failure();
  ChildProcess field;
  ASSERT_TRUE(field.start(
      {.command = {testsupport::testProgram("TextFieldProgram").string(), "-platform", "xcb"},
       .environment = x.environment()}));
  // "ready" is printed only once the field has the keyboard focus, so keys typed after it land in
  // the field.
  ASSERT_TRUE(field.waitForOutput("ready ", 30s)) << testing::PrintToString(field.errorLines());

  ChildProcess typing;
  ASSERT_TRUE(typing.start(
      {.command = {"xdotool", "type", "--delay", "5", "hi"}, .environment = x.environment()}))
      << typing.failure();
  ASSERT_TRUE(typing.waitForExit(30s));
  EXPECT_TRUE(field.waitForOutput("text hi", 30s)) << testing::PrintToString(field.outputLines());
}

TEST(XvfbServerTest, CompositorRunsWhenAskedFor) {
  testsupport::XvfbServer x({.compositor = true});
  if (!x.start()) GTEST_SKIP() << x.failure();
  Display* connection = XOpenDisplay(x.display().c_str());
  ASSERT_NE(connection, nullptr);
  // By the EWMH convention, a running compositor owns the _NET_WM_CM_S0 selection for screen 0.
  EXPECT_NE(XGetSelectionOwner(connection, XInternAtom(connection, "_NET_WM_CM_S0", False)),
            static_cast<Window>(None));
  XCloseDisplay(connection);
}

TEST(TestApplicationTest, MakesTheApplicationOnTheAskedPlatformAndEndsItWithItsServer) {
  // An offscreen application can be had before any X server exists.
  EXPECT_EQ(testsupport::TestApplication::offscreen().platformName(), "offscreen");
  testsupport::XvfbServer x;
  if (!x.start()) GTEST_SKIP() << x.failure();
  QApplication& app = testsupport::TestApplication::onDisplay(x.display());
  EXPECT_EQ(app.platformName(), "xcb");
  EXPECT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1280, 800));
  // Stopping the server leaves no current platform, and offscreen can be made again afterwards.
  x.stop();
  EXPECT_EQ(testsupport::TestApplication::platform(), "");
  EXPECT_EQ(testsupport::TestApplication::offscreen().platformName(), "offscreen");
}

TEST(SessionBusTest, RunsTheAccessibilityBusSwitchedOn) {
  testsupport::SessionBus bus;
  if (!bus.start()) GTEST_SKIP() << bus.failure();
  // GetAddress must answer with a unix socket address for the accessibility bus.
  auto address = bus.send({"--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"});
  ASSERT_TRUE(address);
  EXPECT_TRUE(contains(*address, "unix:path=")) << testing::PrintToString(*address);
  auto enabled =
      bus.send({"--dest=org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties.Get",
                "string:org.a11y.Status", "string:IsEnabled"});
  ASSERT_TRUE(enabled);
  EXPECT_TRUE(contains(*enabled, "boolean true")) << testing::PrintToString(*enabled);
}

TEST(PulseAudioServerTest, OffersTheNullSinksAndBothMicrophones) {
  testsupport::PulseAudioServer pulse;
  if (!pulse.start()) GTEST_SKIP() << pulse.failure();
  auto sources = pulse.pactl({"list", "short", "sources"});
  ASSERT_TRUE(sources);
  EXPECT_TRUE(contains(*sources, "pipe_mic")) << testing::PrintToString(*sources);
  EXPECT_TRUE(contains(*sources, "probe_mic"));
  // The defaults are probe_mic and probe_speaker, and the pipe microphone's FIFO exists for tests
  // that write to it.
  EXPECT_EQ(pulse.pactl({"get-default-source"}), std::vector<std::string>{"probe_mic"});
  EXPECT_EQ(pulse.pactl({"get-default-sink"}), std::vector<std::string>{"probe_speaker"});
  EXPECT_TRUE(std::filesystem::exists(pulse.fifoPath()));
}

}  // namespace

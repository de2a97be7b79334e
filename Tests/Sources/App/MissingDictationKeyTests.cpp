// The real program on a desktop (an X server and a session bus) where no keyboard has the dictation
// key (a menu or login start, without MURMEL_DICTATION_KEY): it says so in its log, on the guide's
// last page and on Home, and notices a keyboard with the key plugged in later. A name in
// MURMEL_DICTATION_KEY that is no key is said in the windows too. The keyboards are a device folder
// of our own (MURMEL_INPUT_DEVICES): a readable node that is no keyboard with the key, and a named
// pipe that stands for a keyboard with it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "Tests/Support/App/ChildProcess.h"
#include "Tests/Support/App/SessionBus.h"
#include "Tests/Support/App/TestApplication.h"
#include "Tests/Support/App/WidgetScreenshot.h"
#include "Tests/Support/App/XvfbServer.h"
#include "Tests/Support/Polling.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::waitUntil;

constexpr const char* kNoKeyboardLine = "⚠️  No keyboard in use has the dictation key";
constexpr const char* kKeyboardLine = "⌨️  A keyboard with the dictation key is in use";

class MissingDictationKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x.start()) GTEST_SKIP() << "no X server: " << x.failure();
    if (!bus.start()) GTEST_SKIP() << "no session bus: " << bus.failure();
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    fs::create_directories(devices);
    // Readable, so that access to the input devices counts as given, but no keyboard.
    std::ofstream(devices / "event0") << "not an input device";
  }

  void TearDown() override {
    if (murmel) murmel->stop();
    if (keyboard >= 0) ::close(keyboard);
    testsupport::TestApplication::endOnDisplay(x.display());
  }

  void launch(std::vector<std::pair<std::string, std::optional<std::string>>> extra = {}) {
    auto variables = x.environment();
    for (auto& variable : bus.environment()) variables.push_back(variable);
    for (auto& variable : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"QT_QPA_PLATFORM", "xcb"},
             {"WAYLAND_DISPLAY", std::nullopt},
             {"XDG_SESSION_TYPE", "x11"},
             {"MURMEL_DICTATION_KEY", std::nullopt},
             {"MURMEL_INPUT_DEVICES", devices.string()},
             {"HOME", home.path().string()},
             {"XDG_RUNTIME_DIR", runtime.string()},
             {"XDG_CONFIG_HOME", (home.path() / "config").string()},
             {"XDG_DATA_HOME", (home.path() / "data").string()},
             {"PULSE_SERVER", "unix:/nonexistent/murmel-test/native"},
             {"REGISTRY_URL", "http://127.0.0.1:9"}}) {
      variables.push_back(variable);
    }
    for (auto& variable : extra) variables.push_back(variable);
    murmel = std::make_unique<ChildProcess>();
    ASSERT_TRUE(murmel->start({.command = {MURMEL_APPLICATION_BINARY}, .environment = variables}))
        << murmel->failure();
  }

  size_t errorLinesWith(const std::string& fragment) const {
    auto lines = murmel->errorLines();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(fragment) != std::string::npos;
    });
  }
  bool saysOnStandardError(const std::string& fragment, size_t times = 1) const {
    return waitUntil([&] { return errorLinesWith(fragment) >= times; });
  }
  std::string transcript() const {
    std::string all = "murmel's output:\n";
    for (const auto& line : murmel->outputLines()) all += "  " + line + "\n";
    all += "murmel's errors:\n";
    for (const auto& line : murmel->errorLines()) all += "  " + line + "\n";
    return all;
  }

  // Ends the program as the desktop does, which it survives in one piece.
  void expectCleanEnd() {
    testsupport::ProcessExit ended = murmel->stop(10s);
    EXPECT_TRUE(ended.exitedWith(0)) << ended.describe() << "\n" << transcript();
  }

  // Focuses murmel's main window, so that typed keys reach it.
  void focusMainWindow() {
    auto windows = ChildProcess::run({.command = {"xdotool", "search", "--sync", "--onlyvisible",
                                                  "--pid", std::to_string(murmel->pid())},
                                      .environment = x.environment()});
    ASSERT_TRUE(windows && !windows->empty()) << "murmel shows no window";
    ASSERT_TRUE(
        ChildProcess::run({.command = {"xdotool", "windowfocus", "--sync", windows->front()},
                           .environment = x.environment()}));
  }
  void type(const std::string& key) {
    ASSERT_TRUE(
        ChildProcess::run({.command = {"xdotool", "key", key}, .environment = x.environment()}));
  }

  // A picture of the whole screen in the build folder, once the window has drawn what changed.
  void screenshot(const QString& name) {
    std::this_thread::sleep_for(500ms);
    testsupport::TestApplication::onDisplay(x.display());
    QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    QString path = testsupport::screenshotPath(name);
    fs::create_directories(fs::path(path.toStdString()).parent_path());
    EXPECT_TRUE(screen.save(path)) << path.toStdString();
  }

  // A keyboard with the key plugged in: a named pipe kept open, read like a device node.
  void plugKeyboard() {
    auto node = devices / "event1";
    ASSERT_EQ(::mkfifo(node.c_str(), 0600), 0);
    keyboard = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(keyboard, 0);
  }

  testsupport::XvfbServer x;
  testsupport::SessionBus bus{{.accessibility = false}};
  testsupport::TemporaryDirectory home{"murmel-missing-key"};
  fs::path runtime = home.path() / "runtime";
  fs::path devices = home.path() / "input";
  std::unique_ptr<ChildProcess> murmel;
  int keyboard = -1;
};

TEST_F(MissingDictationKeyTest, GuideAndHomeSayWhatToDoUntilAKeyboardWithTheKeyIsPluggedIn) {
  launch();
  ASSERT_TRUE(saysOnStandardError("📡 evdev monitors installed (devices=0, hotplug=YES)"))
      << transcript();
  ASSERT_TRUE(saysOnStandardError(kNoKeyboardLine)) << transcript();

  // Through the guide to its last page.
  focusMainWindow();
  for (int step = 0; step < 3; ++step) type("Return");
  screenshot("missing-dictation-key/guide-without-key");

  plugKeyboard();
  ASSERT_TRUE(saysOnStandardError(kKeyboardLine)) << transcript();
  screenshot("missing-dictation-key/guide-with-key");

  ASSERT_EQ(::unlink((devices / "event1").c_str()), 0);  // unplugged
  ASSERT_TRUE(saysOnStandardError(kNoKeyboardLine, 2)) << transcript();
  type("Return");  // "Get Started"
  ASSERT_TRUE(waitUntil([&] {
    std::ifstream stored(home.path() / "config" / "murmel" / "preferences.json");
    std::string text((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
    return text.find("\"hasCompletedOnboarding\": true") != std::string::npos;
  })) << transcript();
  screenshot("missing-dictation-key/home-without-key");
  expectCleanEnd();
}

TEST_F(MissingDictationKeyTest, AKeyNameThatIsNoKeyIsSaidInTheWindowsToo) {
  fs::create_directories(home.path() / "config" / "murmel");
  std::ofstream(home.path() / "config" / "murmel" / "preferences.json")
      << R"({"hasCompletedOnboarding": true})";
  plugKeyboard();
  launch({{"MURMEL_DICTATION_KEY", "F9"}});
  ASSERT_TRUE(
      saysOnStandardError("⚠️  MURMEL_DICTATION_KEY=\"F9\" is not a kernel key name (such "
                          "as KEY_F9); using KEY_DICTATE"))
      << transcript();
  ASSERT_TRUE(saysOnStandardError("📡 evdev monitors installed (devices=1, hotplug=YES)"))
      << transcript();
  EXPECT_EQ(errorLinesWith(kNoKeyboardLine), 0u) << transcript();
  focusMainWindow();
  screenshot("missing-dictation-key/home-with-wrong-key-name");
  expectCleanEnd();
}

}  // namespace

// The whole program in a Wayland session, with real parts only: murmel on XWayland under a
// headless compositor, a Wayland-native program with a focused field, a PulseAudio daemon whose
// pipe microphone is fed tone speech, the tone model served by the fake hub, and the dictation
// key read from a keyboard's event stream (a named pipe standing for the device node). Under
// sway the text goes in through the compositor's virtual keyboard and the clipboard that
// wl-copy set comes back; an xterm on XWayland gets its own paste keys through the same virtual
// keyboard; also when sway runs without XWayland (murmel then on Qt's Wayland
// platform, where it shows no indicator, since each would take the focus); under weston, which
// offers no virtual keyboard, the paste fails and the text stays on murmel's clipboard.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <thread>

#include "Platform/Sound/AudioCapture.h"
#include "Tests/Support/App/ChildProcess.h"
#include "Tests/Support/App/FifoWriter.h"
#include "Tests/Support/App/PulseAudioServer.h"
#include "Tests/Support/App/SessionBus.h"
#include "Tests/Support/App/WaylandCompositor.h"
#include "Tests/Support/App/XtermReader.h"
#include "Tests/Support/FakeHub.h"
#include "Tests/Support/Polling.h"
#include "Tests/Support/TemporaryDirectory.h"
#include "Tests/Support/ToneAsrModels.h"
#include "Tests/Support/ToneModel.h"
#include "Tests/Support/ToneNemo.h"

// Named, so that a batch compiled with the X11 end-to-end test keeps the two files' helpers apart.
namespace waylandsession {
namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::waitUntil;
using testsupport::WaylandCompositor;
using Environment = ChildProcess::Options::Environment;

constexpr const char* dictationKey = "KEY_F20";

// A keyboard's event node, as a named pipe that murmel reads like the device.
class KeyboardNode {
 public:
  explicit KeyboardNode(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    auto node = folder / "event0";
    ::mkfifo(node.c_str(), 0600);
    writer_ = ::open(node.c_str(), O_RDWR | O_CLOEXEC);  // keeps the pipe open for the reader
  }
  ~KeyboardNode() { ::close(writer_); }
  bool isOpen() const { return writer_ >= 0; }

  // One press and release of the key, with the reports between them.
  void press(int code) {
    input_event events[4]{};
    events[0].type = EV_KEY, events[0].code = code, events[0].value = 1;
    events[1].type = EV_SYN;
    events[2].type = EV_KEY, events[2].code = code, events[2].value = 0;
    events[3].type = EV_SYN;
    [[maybe_unused]] ssize_t written = ::write(writer_, events, sizeof events);
  }

 private:
  int writer_ = -1;
};

class WaylandEndToEndTest : public ::testing::Test {
 protected:
  // Starts the compositor and the services; false (with the test skipped) when one cannot start.
  void startServices(WaylandCompositor::Kind kind, bool xwayland = true) {
    sway = kind == WaylandCompositor::Kind::sway;
    compositor = std::make_unique<WaylandCompositor>(
        WaylandCompositor::Options{.kind = kind, .xwayland = xwayland});
    if (!compositor->start()) GTEST_SKIP() << "no compositor: " << compositor->failure();
    if (!pulse.start()) GTEST_SKIP() << "no sound server: " << pulse.failure();
    if (!bus.start()) GTEST_SKIP() << "no session bus: " << bus.failure();
    ASSERT_TRUE(pulse.pactl({"set-default-source", "pipe_mic"}));
    ASSERT_TRUE(keyboard.isOpen());

    testsupport::ToneModelSpec toneModel;
    toneModel.version = testsupport::ToneModelVersion::v2;
    const auto served = home.path() / "hub" / "nvidia" / "parakeet-tdt-0.6b-v2";
    std::filesystem::create_directories(served);
    testsupport::writeToneNemo(toneModel, served / "parakeet-tdt-0.6b-v2.nemo");
    hub = std::make_unique<testsupport::FakeHub>(home.path() / "hub");
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(home.path() / "config" / "murmel");
    std::ofstream(home.path() / "config" / "murmel" / "preferences.json")
        << R"({"hasCompletedOnboarding": true})";
  }

  void TearDown() override {
    if (murmel) murmel->stop();
    if (field) field->stop();
    if (clipboardOwner) clipboardOwner->stop();
    if (compositor) compositor->stop();
  }

  // A Wayland session's variables, as a desktop sets them, over the private services.
  Environment session() const {
    Environment variables = compositor->environment();
    variables.push_back({"XDG_SESSION_TYPE", "wayland"});
    variables.push_back({"QT_QPA_PLATFORM", std::nullopt});
    return variables;
  }

  // Starts murmel and waits until its model is loaded and its key is read.
  void startMurmel() {
    Environment variables = session();
    for (auto& variable : pulse.environment()) variables.push_back(variable);
    for (auto& variable : bus.environment()) variables.push_back(variable);
    variables.push_back({"XDG_CONFIG_HOME", (home.path() / "config").string()});
    variables.push_back({"XDG_DATA_HOME", (home.path() / "data").string()});
    variables.push_back({"XDG_RUNTIME_DIR", runtime.string()});
    variables.push_back({"REGISTRY_URL", hub->baseURL()});
    variables.push_back({"MURMEL_DICTATION_KEY", dictationKey});
    variables.push_back({"MURMEL_INPUT_DEVICES", devices.string()});
    murmel = std::make_unique<ChildProcess>();
    ASSERT_TRUE(murmel->start({.command = {MURMEL_APPLICATION_BINARY}, .environment = variables}))
        << murmel->failure();
    ASSERT_TRUE(murmel->waitForOutput("✅ Model ready: V2 (English)", 120s)) << transcript();
    ASSERT_TRUE(waitUntil([&] { return hasErrorLine("Dictation key monitor active via evdev"); }))
        << transcript();
  }

  // A Wayland-native program with its field focused.
  void startTextField() {
    field = std::make_unique<ChildProcess>();
    Environment variables = session();
    variables.push_back({"QT_QPA_PLATFORM", "wayland"});
    variables.push_back({"XDG_RUNTIME_DIR", runtime.string()});
    ASSERT_TRUE(field->start({.command = {testsupport::testProgram("TextFieldProgram").string()},
                              .environment = variables}))
        << field->failure();
    ASSERT_TRUE(field->waitForOutput("ready ", 30s)) << "the text field did not come up";
    ASSERT_TRUE(compositor->swaymsg({"[app_id=TextFieldProgram]", "focus"}));
    ASSERT_TRUE(waitUntil([&] { return focusedApp() == "TextFieldProgram"; }, 10s))
        << "focused: " << focusedApp();
  }

  // The app id (Wayland) or class (X11) of the window sway has focused; empty for none.
  std::string focusedApp() const {
    auto lines = compositor->swaymsg({"-t", "get_tree"});
    if (!lines) return {};
    std::string json;
    for (const auto& line : *lines) json += line + "\n";
    std::function<std::string(const QJsonObject&)> find = [&](const QJsonObject& node) {
      if (node.value("focused").toBool()) {
        QString app = node.value("app_id").toString();
        if (app.isEmpty())
          app = node.value("window_properties").toObject().value("class").toString();
        return app.toStdString();
      }
      for (const char* children : {"nodes", "floating_nodes"}) {
        for (const auto& child : node.value(children).toArray()) {
          std::string found = find(child.toObject());
          if (!found.empty()) return found;
        }
      }
      return std::string();
    };
    return find(QJsonDocument::fromJson(QByteArray::fromStdString(json)).object());
  }

  // Another Wayland program owns the clipboard with this text.
  void copyElsewhere(const std::string& text) {
    clipboardOwner = std::make_unique<ChildProcess>();
    ASSERT_TRUE(clipboardOwner->start(
        {.command = {"wl-copy", "--foreground", text}, .environment = session()}));
    ASSERT_TRUE(waitUntil([&] { return waylandClipboard() == text; }, 10s));
  }
  // After the paste murmel gives the clipboard its earlier text back.
  void expectClipboardGivenBack(const std::string& earlier) {
    EXPECT_TRUE(waitUntil([&] { return waylandClipboard() == earlier; }, 10s))
        << "the clipboard holds \"" << waylandClipboard().value_or("<nothing>") << "\"\n"
        << transcript();
  }
  std::optional<std::string> waylandClipboard() const {
    return joined(
        ChildProcess::run({.command = {"wl-paste", "--no-newline"}, .environment = session()}, 5s));
  }
  static std::optional<std::string> joined(const std::optional<std::vector<std::string>>& lines) {
    if (!lines) return std::nullopt;
    std::string text;
    for (const auto& line : *lines) text += (text.empty() ? "" : "\n") + line;
    return text;
  }

  bool isRecordingFromPipe() const { return pulse.isProgramRecording(); }

  // Dictates the utterance: the key, the speech into the microphone, the key again;
  // `whileRecording` runs once the recording has begun.
  void dictate(const testsupport::ToneUtterance& utterance,
               const std::function<void()>& whileRecording = {}) {
    keyboard.press(KEY_F20);
    ASSERT_TRUE(murmel->waitForOutput("Dictation key pressed - starting recording", 10s))
        << transcript();
    ASSERT_TRUE(waitUntil([&] { return isRecordingFromPipe(); }, 10s)) << "nothing records";
    if (whileRecording) whileRecording();
    std::vector<int16_t> samples;
    for (float sample : utterance.samples) {
      samples.push_back(static_cast<int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767)));
    }
    const size_t frames = platform::AudioCapture::framesPerBuffer;
    samples.resize(((samples.size() + 48000) / frames + 1) * frames, 0);
    testsupport::FifoWriter writer(pulse.fifoPath(), samples);
    ASSERT_TRUE(waitUntil([&] { return writer.isDone(); }, 30s)) << "the microphone was not read";
    std::this_thread::sleep_for(500ms);
    focusedWhileRecording = sway ? focusedApp() : std::string();
    keyboard.press(KEY_F20);
  }

  // The utterance and the text it gives (the key's dictations come in small letters).
  std::pair<testsupport::ToneUtterance, std::string> utterance() const {
    auto spoken = testsupport::synthesize(words, {11, 1, 8, 6, 14, 9}, {8, 8, 6, 17, 24});
    std::string text = testsupport::toneText(words, spoken.tokens);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return {spoken, text};
  }

  static bool contains(const std::vector<std::string>& lines, const std::string& fragment) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(fragment) != std::string::npos;
    });
  }
  bool hasErrorLine(const std::string& fragment) const {
    return contains(murmel->errorLines(), fragment);
  }
  bool hasOutputLine(const std::string& fragment) const {
    return contains(murmel->outputLines(), fragment);
  }
  std::string transcript() const {
    std::string all = "murmel's output:\n";
    for (const auto& line : murmel->outputLines()) all += "  " + line + "\n";
    all += "murmel's errors:\n";
    for (const auto& line : murmel->errorLines()) all += "  " + line + "\n";
    return all;
  }
  std::string fieldLines() const {
    std::string all = "the text field's output:\n";
    for (const auto& line : field->outputLines()) all += "  " + line + "\n";
    return all;
  }

  std::unique_ptr<WaylandCompositor> compositor;
  testsupport::PulseAudioServer pulse;
  testsupport::SessionBus bus{{.accessibility = false}};
  testsupport::TemporaryDirectory home{"murmel-wayland-end-to-end"};
  std::filesystem::path runtime = home.path() / "runtime";
  std::filesystem::path devices = home.path() / "input";
  KeyboardNode keyboard{devices};
  std::unique_ptr<testsupport::FakeHub> hub;
  std::unique_ptr<ChildProcess> murmel;
  std::unique_ptr<ChildProcess> field;
  std::unique_ptr<ChildProcess> clipboardOwner;
  std::string focusedWhileRecording;
  bool sway = false;

  const std::vector<testsupport::ToneWord> words =
      testsupport::toneNemoWords(testsupport::ToneModelVersion::v2);
};

TEST_F(WaylandEndToEndTest, UnderSwayTheVirtualKeyboardPastesIntoAWaylandProgram) {
  startServices(WaylandCompositor::Kind::sway);
  if (IsSkipped()) return;
  startMurmel();
  EXPECT_TRUE(murmel->waitForOutput("Ctrl+V is sent through the compositor's virtual keyboard", 5s))
      << transcript();
  EXPECT_TRUE(murmel->waitForOutput("Clipboard through the compositor's data control", 5s))
      << transcript();
  startTextField();
  copyElsewhere("earlier clipboard");

  auto [spoken, expected] = utterance();
  dictate(spoken);
  // The indicators (X11 windows under XWayland) never took the focus from the field.
  EXPECT_EQ(focusedWhileRecording, "TextFieldProgram");
  ASSERT_TRUE(field->waitForOutput("text " + expected, 180s)) << "expected \"" << expected << "\"\n"
                                                              << fieldLines() << transcript();
  expectClipboardGivenBack("earlier clipboard");
  EXPECT_TRUE(murmel->waitForOutput("Original clipboard restored", 5s)) << transcript();
}

// A terminal on XWayland is told by its X11 class, as in an X11 session: xterm pastes only the
// primary selection, with Shift+Insert, which the virtual keyboard presses.
TEST_F(WaylandEndToEndTest, UnderSwayXtermOnXWaylandGetsItsOwnPasteKeys) {
  startServices(WaylandCompositor::Kind::sway);
  if (IsSkipped()) return;
  startMurmel();
  testsupport::TemporaryDirectory folder("murmel-wayland-xterm");
  testsupport::XtermReader xterm(session(), folder.path());
  ASSERT_NE(xterm.window(), 0u) << "xterm did not come up: " << xterm.failure();
  ASSERT_TRUE(compositor->swaymsg({"[class=XTerm]", "focus"}));
  ASSERT_TRUE(waitUntil([&] { return focusedApp() == "XTerm"; }, 10s))
      << "focused: " << focusedApp();
  copyElsewhere("earlier clipboard");

  auto [spoken, expected] = utterance();
  dictate(spoken);
  EXPECT_TRUE(waitUntil([&] { return xterm.received() == expected; }, 180s))
      << "expected \"" << expected << "\", xterm received \"" << xterm.received() << "\"\n"
      << transcript();
  EXPECT_TRUE(hasOutputLine("Simulating Shift+Insert paste")) << transcript();
  expectClipboardGivenBack("earlier clipboard");
}

// Without XWayland murmel's windows are Wayland windows, which sway manages like any other: an
// indicator shown there would be tiled and take the focus, and Ctrl+V would go into it. None is
// shown, and the text arrives in the field.
TEST_F(WaylandEndToEndTest, WithoutXWaylandNoIndicatorTakesTheFocusFromTheField) {
  startServices(WaylandCompositor::Kind::sway, /*xwayland=*/false);
  if (IsSkipped()) return;
  startMurmel();
  EXPECT_TRUE(hasOutputLine("⚠️  No XWayland in this Wayland session")) << transcript();
  EXPECT_TRUE(hasOutputLine("no indicators are shown")) << transcript();
  EXPECT_TRUE(murmel->waitForOutput("Ctrl+V is sent through the compositor's virtual keyboard", 5s))
      << transcript();
  startTextField();
  copyElsewhere("earlier clipboard");

  auto [spoken, expected] = utterance();
  dictate(spoken);
  EXPECT_EQ(focusedWhileRecording, "TextFieldProgram");
  ASSERT_TRUE(field->waitForOutput("text " + expected, 180s)) << "expected \"" << expected << "\"\n"
                                                              << fieldLines() << transcript();
  EXPECT_TRUE(murmel->waitForOutput("Paste completed successfully", 10s)) << transcript();
  expectClipboardGivenBack("earlier clipboard");
}

// The user (or anything else) puts murmel's own window in front while it records: Ctrl+V would
// land there, so none is sent, the paste is not reported as done, and the text stays on the
// clipboard.
TEST_F(WaylandEndToEndTest, WithoutXWaylandAPasteIntoItsOwnWindowIsNeverReportedAsDone) {
  startServices(WaylandCompositor::Kind::sway, /*xwayland=*/false);
  if (IsSkipped()) return;
  startMurmel();
  startTextField();

  auto [spoken, expected] = utterance();
  const std::string murmelWindow = "[pid=" + std::to_string(murmel->pid()) + "]";
  dictate(spoken, [&] {
    ASSERT_TRUE(compositor->swaymsg({murmelWindow, "focus"})) << "murmel shows no window";
    ASSERT_TRUE(waitUntil([&] { return focusedApp() != "TextFieldProgram"; }, 10s));
  });
  EXPECT_TRUE(murmel->waitForOutput("Paste failed - text is still in clipboard", 180s))
      << transcript();
  EXPECT_TRUE(hasOutputLine("murmel's own window has the keyboard focus")) << transcript();
  EXPECT_FALSE(hasOutputLine("Paste completed successfully")) << transcript();
  EXPECT_EQ(waylandClipboard(), expected) << transcript();
}

// Headless weston offers no virtual keyboard, no XWayland that survives a clipboard change
// without a seat, and no seat at all, so no program there has a clipboard to read back: this
// test sees murmel choose the Wayland platform and fail the paste with its reason, which leaves
// the text with murmel's clipboard.
TEST_F(WaylandEndToEndTest, WithoutAVirtualKeyboardOrXWaylandThePasteFailsWithItsReason) {
  if (::access("/dev/uinput", W_OK) == 0) {
    GTEST_SKIP() << "this machine has a writable /dev/uinput, through which murmel would paste";
  }
  startServices(WaylandCompositor::Kind::weston, /*xwayland=*/false);
  if (IsSkipped()) return;
  startMurmel();
  EXPECT_TRUE(hasOutputLine("⚠️  No XWayland in this Wayland session")) << transcript();
  EXPECT_TRUE(murmel->waitForOutput("Ctrl+V cannot be sent in this Wayland session", 5s))
      << transcript();

  auto [spoken, expected] = utterance();
  dictate(spoken);
  EXPECT_TRUE(murmel->waitForOutput("Paste failed - text is still in clipboard", 180s))
      << transcript();
  EXPECT_TRUE(
      hasOutputLine("❌ Ctrl+V cannot be sent in this Wayland session: the compositor "
                    "offers no virtual keyboard, and no uinput keyboard ("))
      << transcript();
  EXPECT_FALSE(hasOutputLine("Original clipboard restored")) << transcript();
}

}  // namespace
}  // namespace waylandsession

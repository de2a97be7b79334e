// The whole program on this machine with real parts only: murmel under Xvfb with a compositor,
// a PulseAudio daemon whose pipe microphone is fed tone speech, the tone model served by the
// fake hub, the dictation key pressed through XTest and taken by the X11 grab, and the text
// pasted into a field of another program with the earlier clipboard put back.

#include <gtest/gtest.h>
#include <signal.h>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "Platform/Foundation/Sha256.h"
#include "Platform/Sound/AudioCapture.h"
#include "Sources/Indicators/Bubble/NoticeWindow.h"
#include "Sources/Indicators/Bubble/RecordingBubbleWindow.h"
#include "Sources/Indicators/LivePanel/LiveTranscriptView.h"
#include "Tests/Support/App/ChildProcess.h"
#include "Tests/Support/App/FifoWriter.h"
#include "Tests/Support/App/PulseAudioServer.h"
#include "Tests/Support/App/SessionBus.h"
#include "Tests/Support/App/TestApplication.h"
#include "Tests/Support/App/WidgetScreenshot.h"
#include "Tests/Support/App/XvfbServer.h"
#include "Tests/Support/FakeHub.h"
#include "Tests/Support/Polling.h"
#include "Tests/Support/TemporaryDirectory.h"
#include "Tests/Support/ToneAsrModels.h"
#include "Tests/Support/ToneModel.h"
#include "Tests/Support/ToneNemo.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::waitUntil;
using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// KEY_F20, which X11 shows as key code 198, XF86AudioMicMute in Xvfb's keymap.
constexpr const char* dictationKey = "KEY_F20";
constexpr const char* dictationKeySymbol = "XF86AudioMicMute";

// A window on the screen, as X11 places it.
struct WindowRect {
  int x = 0, y = 0, width = 0, height = 0;
  int centreX() const { return x + width / 2; }
};

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x.start()) GTEST_SKIP() << "no X server: " << x.failure();
    if (!pulse.start()) GTEST_SKIP() << "no sound server: " << pulse.failure();
    if (!bus.start()) GTEST_SKIP() << "no session bus: " << bus.failure();
    ASSERT_TRUE(pulse.pactl({"set-default-source", "pipe_mic"}));

    // The tone model's checkpoint is the English version's repository on the hub, the version
    // murmel chooses when nothing is stored: murmel downloads, imports and loads it.
    testsupport::ToneModelSpec toneModel;
    toneModel.version = testsupport::ToneModelVersion::v2;
    const auto served = home.path() / "hub" / "nvidia" / "parakeet-tdt-0.6b-v2";
    std::filesystem::create_directories(served);
    testsupport::writeToneNemo(toneModel, served / "parakeet-tdt-0.6b-v2.nemo");
    hub = std::make_unique<testsupport::FakeHub>(home.path() / "hub");
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  }

  void TearDown() override {
    if (murmel) murmel->stop();
    if (field) field->stop();
  }

  Environment environment() const {
    Environment variables = x.environment();
    for (auto& variable : pulse.environment()) variables.push_back(variable);
    for (auto& variable : bus.environment()) variables.push_back(variable);
    return variables;
  }

  void writePreferences(const std::string& json) {
    std::filesystem::create_directories(home.path() / "config" / "murmel");
    std::ofstream(home.path() / "config" / "murmel" / "preferences.json") << json;
  }

  Environment murmelEnvironment() const {
    Environment variables = environment();
    variables.push_back({"QT_QPA_PLATFORM", "xcb"});
    variables.push_back({"XDG_CONFIG_HOME", (home.path() / "config").string()});
    variables.push_back({"XDG_DATA_HOME", (home.path() / "data").string()});
    variables.push_back({"XDG_RUNTIME_DIR", runtime.string()});
    variables.push_back({"REGISTRY_URL", hub->baseURL()});
    variables.push_back({"MURMEL_DICTATION_KEY", dictationKey});
    return variables;
  }

  // Starts murmel and waits until its model is loaded and its key is grabbed.
  void startMurmel() {
    launchMurmel();
    ASSERT_TRUE(murmel->waitForOutput("✅ Model ready: V2 (English)", 120s)) << transcript();
  }
  // Starts murmel and waits until its key is grabbed.
  void launchMurmel() {
    murmel = std::make_unique<ChildProcess>();
    ASSERT_TRUE(
        murmel->start({.command = {MURMEL_APPLICATION_BINARY}, .environment = murmelEnvironment()}))
        << murmel->failure();
    ASSERT_TRUE(waitUntil([&] { return hasErrorLine("Dictation key monitor active via X11"); }))
        << transcript();
  }

  // The other program, with its field focused.
  void startTextField() {
    field = std::make_unique<ChildProcess>();
    Environment variables = x.environment();
    variables.push_back({"QT_QPA_PLATFORM", "xcb"});
    ASSERT_TRUE(field->start({.command = {testsupport::testProgram("TextFieldProgram").string()},
                              .environment = variables}))
        << field->failure();
    auto ready = field->waitForOutput("ready ", 30s);
    ASSERT_TRUE(ready) << "the text field did not come up";
    fieldWindow = ready->substr(std::strlen("ready "));
  }
  void focusTextField() {
    ASSERT_TRUE(ChildProcess::run({.command = {"xdotool", "windowfocus", "--sync", fieldWindow},
                                   .environment = x.environment()}))
        << "xdotool could not focus the field";
  }

  // Another program owns the clipboard with this text (xclip serves it until someone else
  // takes the clipboard).
  void copyElsewhere(const std::string& text) {
    clipboardOwner = std::make_unique<ChildProcess>();
    ASSERT_TRUE(clipboardOwner->start(
        {.command = {"sh", "-c", "printf '%s' \"$0\" | exec xclip -quiet -selection clipboard -i",
                     text},
         .environment = x.environment()}));
    ASSERT_TRUE(waitUntil([&] { return clipboardText() == text; }, 10s));
  }
  std::optional<std::string> clipboardText() const {
    auto lines = ChildProcess::run(
        {.command = {"xclip", "-o", "-selection", "clipboard"}, .environment = x.environment()},
        5s);
    if (!lines) return std::nullopt;
    std::string text;
    for (const auto& line : *lines) text += (text.empty() ? "" : "\n") + line;
    return text;
  }

  // One press and release of the dictation key, typed through XTest like a keyboard.
  void pressDictationKey() {
    ASSERT_TRUE(ChildProcess::run(
        {.command = {"xdotool", "key", dictationKeySymbol}, .environment = x.environment()}))
        << "xdotool could not type the key";
  }

  bool isRecordingFromPipe() const { return pulse.isProgramRecording(); }

  std::string fieldLines() const {
    std::string all = "the text field's output:\n";
    for (const auto& line : field->outputLines()) all += "  " + line + "\n";
    return all;
  }

  bool hasErrorLine(const std::string& fragment) const {
    for (const auto& line : murmel->errorLines()) {
      if (line.find(fragment) != std::string::npos) return true;
    }
    return false;
  }
  std::string transcript() const {
    std::string all = "murmel's output:\n";
    for (const auto& line : murmel->outputLines()) all += "  " + line + "\n";
    all += "murmel's errors:\n";
    for (const auto& line : murmel->errorLines()) all += "  " + line + "\n";
    return all;
  }

  // murmel's windows that are on the screen now.
  std::vector<WindowRect> murmelWindows() const {
    auto ids = ChildProcess::run(
        {.command = {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(murmel->pid())},
         .environment = x.environment()});
    std::vector<WindowRect> windows;
    for (const auto& id : ids.value_or(std::vector<std::string>{})) {
      auto geometry = ChildProcess::run({.command = {"xdotool", "getwindowgeometry", "--shell", id},
                                         .environment = x.environment()});
      WindowRect rect;
      for (const auto& line : geometry.value_or(std::vector<std::string>{})) {
        auto value = [&](const char* key) { return std::stoi(line.substr(std::strlen(key))); };
        if (line.rfind("X=", 0) == 0) rect.x = value("X=");
        if (line.rfind("Y=", 0) == 0) rect.y = value("Y=");
        if (line.rfind("WIDTH=", 0) == 0) rect.width = value("WIDTH=");
        if (line.rfind("HEIGHT=", 0) == 0) rect.height = value("HEIGHT=");
      }
      windows.push_back(rect);
    }
    return windows;
  }
  bool showsWindowSized(int width, int height) const {
    auto windows = murmelWindows();
    return std::any_of(windows.begin(), windows.end(), [&](const WindowRect& window) {
      return window.width == width && window.height == height;
    });
  }

  // A picture of the whole screen in the build folder.
  void screenshot(const QString& name) {
    QGuiApplication& app = testsupport::TestApplication::onDisplay(x.display());
    (void)app;
    QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    QString path = testsupport::screenshotPath(name);
    std::filesystem::create_directories(std::filesystem::path(path.toStdString()).parent_path());
    screen.save(path);
  }

  // How the speech ends before the key is pressed again.
  enum class Ending {
    // Silence, then a pause.
    silenceAndPause,
    // The key comes 80 ms after the last word, once the sound server has read it; the
    // microphone delivers nothing more meanwhile.
    rightAfterTheLastWord,
  };

  // Dictates the utterance: the key, the speech into the microphone, the key again.
  void dictate(const testsupport::ToneUtterance& utterance, const QString& shotDuring,
               Ending ending = Ending::silenceAndPause) {
    pressDictationKey();
    ASSERT_TRUE(murmel->waitForOutput("Dictation key pressed - starting recording", 10s))
        << transcript();
    ASSERT_TRUE(waitUntil([&] { return isRecordingFromPipe(); }, 10s)) << "nothing records";
    // The first sample written is the recording's first, so the words stay on the model's frame
    // grid.
    std::vector<int16_t> samples;
    for (float sample : utterance.samples) {
      samples.push_back(static_cast<int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767)));
    }
    if (ending == Ending::rightAfterTheLastWord) {
      const int lastWordEnd = utterance.onsets.back() + testsupport::kToneWordFrames;
      samples.resize(size_t(lastWordEnd + 1) * testsupport::kToneSamplesPerFrame);
      testsupport::FifoWriter writer(pulse.fifoPath(), samples, /*keepOpen=*/true);
      ASSERT_TRUE(waitUntil([&] { return writer.isDrained(); }, 30s))
          << "the microphone was not read";
      pressDictationKey();
      return;
    }
    // Silence follows in whole buffers, more than the pipe holds: once all is written, the
    // sound server has read every word.
    const size_t frames = platform::AudioCapture::framesPerBuffer;
    samples.resize(((samples.size() + 48000) / frames + 1) * frames, 0);
    testsupport::FifoWriter writer(pulse.fifoPath(), samples);
    ASSERT_TRUE(waitUntil([&] { return writer.isDone(); }, 30s)) << "the microphone was not read";
    // The last words are on their way from the sound server to murmel's capture thread.
    std::this_thread::sleep_for(500ms);
    windowsWhileRecording = murmelWindows();
    if (!shotDuring.isEmpty()) screenshot(shotDuring);
    pressDictationKey();
  }

  void dictateIntoTheField(const char* shots, Ending ending = Ending::silenceAndPause);

  // The text the key's dictation of the utterance pastes (in small letters).
  std::string expectedText(const testsupport::ToneUtterance& utterance) const {
    std::string expected = testsupport::toneText(words, utterance.tokens);
    std::transform(expected.begin(), expected.end(), expected.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return expected;
  }

  testsupport::XvfbServer x{{.compositor = true}};
  testsupport::PulseAudioServer pulse;
  testsupport::SessionBus bus{{.accessibility = false}};
  testsupport::TemporaryDirectory home{"murmel-end-to-end"};
  std::filesystem::path runtime = home.path() / "runtime";
  std::unique_ptr<testsupport::FakeHub> hub;
  std::unique_ptr<ChildProcess> murmel;
  std::unique_ptr<ChildProcess> field;
  std::unique_ptr<ChildProcess> clipboardOwner;
  std::string fieldWindow;
  std::vector<WindowRect> windowsWhileRecording;

  const std::vector<testsupport::ToneWord> words =
      testsupport::toneNemoWords(testsupport::ToneModelVersion::v2);
};

// The dictation that the key starts and ends, with the text expected in the field (the key's
// dictations come in small letters).
void EndToEndTest::dictateIntoTheField(const char* shots, Ending ending) {
  startTextField();
  copyElsewhere("earlier clipboard");
  focusTextField();

  auto utterance = testsupport::synthesize(words, {11, 1, 8, 6, 14, 9}, {8, 8, 6, 17, 24});
  std::string expected = expectedText(utterance);
  dictate(utterance, QString("end-to-end/%1-recording").arg(shots), ending);
  // Live recognition under a sanitizer on a busy machine runs slower than the speech.
  ASSERT_TRUE(field->waitForOutput("text " + expected, 180s)) << "expected \"" << expected << "\"\n"
                                                              << fieldLines() << transcript();
  EXPECT_TRUE(waitUntil([&] { return clipboardText() == "earlier clipboard"; }, 10s))
      << "the clipboard holds \"" << clipboardText().value_or("<nothing>") << "\"";
  screenshot(QString("end-to-end/%1-pasted").arg(shots));
}

TEST_F(EndToEndTest, KeySpeechAndKeyPutTheExactTextIntoAnotherProgram) {
  writePreferences(R"({"hasCompletedOnboarding": true})");
  startMurmel();
  dictateIntoTheField("batch");
  // The bubble at the pointer while it recorded, gone with the dictation.
  const int bubble = murmel::RecordingBubbleWindow::windowSize;
  EXPECT_TRUE(std::any_of(windowsWhileRecording.begin(), windowsWhileRecording.end(),
                          [&](const WindowRect& w) { return w.width == bubble; }))
      << "no recording bubble on the screen";
  EXPECT_TRUE(waitUntil([&] { return !showsWindowSized(bubble, bubble); }, 5s));
}

TEST_F(EndToEndTest, LiveDictationPutsTheSameTextIntoAnotherProgram) {
  writePreferences(R"({"hasCompletedOnboarding": true, "liveTranscriptionEnabled": true,)"
                   R"( "liveTranscriptWindowEnabled": true})");
  startMurmel();
  dictateIntoTheField("live");
  EXPECT_TRUE(murmel->waitForOutput("Live transcript finalized", 30s)) << transcript();
  // The live panel stood at the bottom centre of the screen while it recorded.
  using murmel::LiveTranscriptView;
  const QSize panel = QRect(0, 0, LiveTranscriptView::cardWidth, LiveTranscriptView::cardHeight)
                          .marginsAdded(LiveTranscriptView::shadowMargins)
                          .size();
  EXPECT_TRUE(std::any_of(windowsWhileRecording.begin(), windowsWhileRecording.end(),
                          [&](const WindowRect& w) {
                            return w.width == panel.width() && w.height == panel.height() &&
                                   std::abs(w.centreX() - 640) <= 1 && w.y > 400;
                          }))
      << "no live panel at the bottom centre of the screen";
}

// The key comes 80 ms after the last word, while that word is still in the capture's unfinished
// buffer: it is pasted whole.
TEST_F(EndToEndTest, AStopRightAfterTheLastWordPastesItWhole) {
  writePreferences(R"({"hasCompletedOnboarding": true})");
  startMurmel();
  dictateIntoTheField("stop-at-once", Ending::rightAfterTheLastWord);
}

// SIGTERM as soon as the text is on the clipboard, before Ctrl+V: murmel finishes the paste and
// gives the earlier clipboard back before it ends, as Ctrl+Q and the tray's Quit would.
TEST_F(EndToEndTest, QuittingRightAfterTheStopFinishesThePasteFirst) {
  writePreferences(R"({"hasCompletedOnboarding": true})");
  startMurmel();
  startTextField();
  copyElsewhere("earlier clipboard");
  focusTextField();
  auto utterance = testsupport::synthesize(words, {11, 1, 8, 6, 14, 9}, {8, 8, 6, 17, 24});
  dictate(utterance, "");
  ASSERT_TRUE(murmel->waitForOutput("📋 Preparing to paste transcription", 180s)) << transcript();
  ASSERT_EQ(::kill(murmel->pid(), SIGTERM), 0);

  auto ended = murmel->waitForExit(30s);
  ASSERT_TRUE(ended) << "SIGTERM did not end murmel\n" << transcript();
  EXPECT_TRUE(ended->exitedWith(0)) << ended->describe();
  EXPECT_TRUE(field->waitForOutput("text " + expectedText(utterance), 10s))
      << fieldLines() << transcript();
  EXPECT_TRUE(murmel->waitForOutput("♻️  Original clipboard restored", 1s)) << transcript();
  EXPECT_FALSE(std::filesystem::exists(runtime / "murmel-recording"));
}

// The key pressed while the model still downloads (the hub has sent half of it and stalls): no
// recording starts and no bubble shows; a notice in the bubble's place says how much of the
// model has arrived, and goes by itself.
TEST_F(EndToEndTest, TheKeyDuringTheModelsDownloadRecordsNothingAndSaysHowFarItIs) {
  writePreferences(R"({"hasCompletedOnboarding": true})");
  const auto served =
      home.path() / "hub" / "nvidia" / "parakeet-tdt-0.6b-v2" / "parakeet-tdt-0.6b-v2.nemo";
  hub->stallBody(
      testsupport::FakeHub::filePath("nvidia/parakeet-tdt-0.6b-v2", "parakeet-tdt-0.6b-v2.nemo"));
  const auto half = std::filesystem::file_size(served) / 2;
  const auto partial = home.path() / "data" / "Velnor" / "Models" / ".downloads" /
                       "parakeet-tdt-0.6b-v2" /
                       (std::to_string(std::filesystem::file_size(served)) + "-" +
                        platform::Sha256::ofFile(served)) /
                       "parakeet-tdt-0.6b-v2.nemo.part";
  launchMurmel();
  ASSERT_TRUE(waitUntil([&] {
    std::error_code error;
    return std::filesystem::file_size(partial, error) >= half && !error;
  })) << "the first half did not arrive\n"
      << transcript();

  // Each press says where the model stands; the share comes with the first report of the bytes
  // that reaches the main loop.
  auto notices = [&] {
    std::vector<std::string> lines;
    for (const auto& line : murmel->outputLines()) {
      if (line.find("⏳ Model not ready yet") != std::string::npos) lines.push_back(line);
    }
    return lines;
  };
  for (size_t press = 1; press <= 5; ++press) {
    pressDictationKey();
    ASSERT_TRUE(waitUntil([&] { return notices().size() >= press; }, 10s)) << transcript();
    if (notices().back().find("% downloaded") != std::string::npos) break;
  }
  EXPECT_EQ(notices().back(), "⏳ Model not ready yet — " +
                                  std::to_string(half * 100 / std::filesystem::file_size(served)) +
                                  "% downloaded (no recording started)")
      << transcript();

  const int pill = murmel::NoticeWindow::pillHeight;
  ASSERT_TRUE(waitUntil([&] {
    auto windows = murmelWindows();
    return std::any_of(windows.begin(), windows.end(),
                       [&](const WindowRect& w) { return w.height == pill; });
  })) << "no notice on the screen";
  screenshot("end-to-end/model-not-ready-notice");
  const int bubble = murmel::RecordingBubbleWindow::windowSize;
  EXPECT_FALSE(showsWindowSized(bubble, bubble)) << "a recording bubble with nothing recording";
  EXPECT_FALSE(isRecordingFromPipe());
  EXPECT_FALSE(std::filesystem::exists(runtime / "murmel-recording"));
  EXPECT_FALSE(murmel->waitForOutput("Dictation key pressed - starting recording", 0s));
  EXPECT_TRUE(waitUntil([&] {
    auto windows = murmelWindows();
    return std::none_of(windows.begin(), windows.end(),
                        [&](const WindowRect& w) { return w.height == pill; });
  })) << "the notice stayed";

  // The presses wait on the stalled download beside the launch's load; quitting ends them all.
  testsupport::ProcessExit ended = murmel->stop(30s);
  EXPECT_TRUE(ended.exitedWith(0)) << ended.describe() << "\n" << transcript();
}

// The X server goes away while a dictation has the output dimmed: Qt ends the program then,
// and the volume must come back all the same, as it does on SIGTERM.
TEST_F(EndToEndTest, TheVolumeComesBackWhenTheXServerGoesAwayWhileItIsDimmed) {
  writePreferences(R"({"hasCompletedOnboarding": true, "volumeDimMode": 0})");
  ASSERT_TRUE(pulse.pactl({"set-sink-volume", "probe_speaker", "70%"}));
  startMurmel();
  pressDictationKey();
  ASSERT_TRUE(murmel->waitForOutput("🔉 Volume dimmed: 0.70 → 0.0070", 10s)) << transcript();
  ASSERT_TRUE(std::filesystem::exists(runtime / "murmel-recording"));

  x.stop();
  auto ended = murmel->waitForExit(30s);
  ASSERT_TRUE(ended) << "murmel outlived its X server\n" << transcript();
  EXPECT_EQ(ended->signal, 0) << ended->describe();
  EXPECT_TRUE(murmel->waitForOutput("🔊 Volume restored to 0.70", 1s)) << transcript();
  auto volume = pulse.pactl({"get-sink-volume", "probe_speaker"});
  ASSERT_TRUE(volume && !volume->empty());
  EXPECT_NE(volume->front().find("70%"), std::string::npos) << volume->front();
  EXPECT_FALSE(std::filesystem::exists(runtime / "murmel-recording"));
}

// A sound server that hangs (stopped) while the key is pressed: the main thread goes on after a
// short time-out, so that a later launch gets its answer and SIGTERM ends the program.
TEST_F(EndToEndTest, AHungSoundServerNeitherHoldsTheKeyNorALaterLaunchNorSigterm) {
  writePreferences(R"({"hasCompletedOnboarding": true, "volumeDimMode": 0})");
  startMurmel();
  pulse.freeze();
  pressDictationKey();
  ASSERT_TRUE(murmel->waitForOutput("Dictation key pressed - starting recording", 10s))
      << transcript();
  ASSERT_TRUE(murmel->waitForOutput("⚠️  Sound server not answering", 30s)) << transcript();

  ChildProcess second;
  ASSERT_TRUE(
      second.start({.command = {MURMEL_APPLICATION_BINARY}, .environment = murmelEnvironment()}));
  auto secondEnded = second.waitForExit(30s);
  ASSERT_TRUE(secondEnded) << "the later launch got no answer";
  EXPECT_TRUE(secondEnded->exitedWith(0)) << secondEnded->describe();
  EXPECT_TRUE(murmel->waitForOutput("🪟 Another launch asked for the main window", 30s))
      << transcript();

  ASSERT_EQ(::kill(murmel->pid(), SIGTERM), 0);
  auto ended = murmel->waitForExit(30s);
  ASSERT_TRUE(ended) << "SIGTERM did not end murmel\n" << transcript();
  EXPECT_TRUE(ended->exitedWith(0)) << ended->describe();
  pulse.resume();
}

// Ctrl+Q in the main window in the middle of a dictation ends the program the way SIGTERM does:
// the dimmed volume is put back and the recording marker removed before it exits.
TEST_F(EndToEndTest, CtrlQDuringADictationPutsTheVolumeBackAndRemovesTheMarker) {
  writePreferences(R"({"hasCompletedOnboarding": true, "volumeDimMode": 0})");
  startMurmel();
  pressDictationKey();
  ASSERT_TRUE(murmel->waitForOutput("Dictation key pressed - starting recording", 10s))
      << transcript();
  ASSERT_TRUE(murmel->waitForOutput("Volume dimmed", 10s)) << transcript();
  const std::filesystem::path marker = runtime / "murmel-recording";
  EXPECT_TRUE(std::filesystem::exists(marker));

  // The main window: murmel's largest window on the screen (the bubble shows too).
  auto ids = ChildProcess::run(
      {.command = {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(murmel->pid())},
       .environment = x.environment()});
  std::string mainWindow;
  int largest = 0;
  for (const auto& id : ids.value_or(std::vector<std::string>{})) {
    auto size = ChildProcess::run({.command = {"xdotool", "getwindowgeometry", "--shell", id},
                                   .environment = x.environment()});
    int width = 0, height = 0;
    for (const auto& line : size.value_or(std::vector<std::string>{})) {
      if (line.rfind("WIDTH=", 0) == 0) width = std::stoi(line.substr(6));
      if (line.rfind("HEIGHT=", 0) == 0) height = std::stoi(line.substr(7));
    }
    if (width * height > largest) {
      largest = width * height;
      mainWindow = id;
    }
  }
  ASSERT_FALSE(mainWindow.empty()) << "no main window to type into";
  ASSERT_TRUE(ChildProcess::run({.command = {"xdotool", "windowfocus", "--sync", mainWindow},
                                 .environment = x.environment()}));
  ASSERT_TRUE(
      ChildProcess::run({.command = {"xdotool", "key", "ctrl+q"}, .environment = x.environment()}));

  auto ended = murmel->waitForExit(30s);
  ASSERT_TRUE(ended) << "Ctrl+Q did not end the program\n" << transcript();
  EXPECT_TRUE(ended->exitedWith(0)) << ended->describe();
  EXPECT_TRUE(murmel->waitForOutput("Volume restored to 1.00", 1s)) << transcript();
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace

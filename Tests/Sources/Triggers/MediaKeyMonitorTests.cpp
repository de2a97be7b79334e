/*
 * Tests for MediaKeyMonitor, run against fake key-grab, key-reader and input-access backends on a
 * manually advanced main loop. The fixture routes every callback, enabled change and logger
 * message into vectors, stamping each with the loop time. play() turns trace words such as "down",
 * "grant" or "keyboards 2" into backend events at their times. Three parameterized tables then
 * check press-and-hold reports and progress, the installation order with its permission poll and
 * its fallback from the grab to the evdev reader, and the keyMissing flag. Single tests cover
 * empty callbacks, logging levels and a grab that gets disabled.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Desktop/Logging/SystemLogger.h"
#include "Sources/Triggers/MediaKeyMonitor.h"
#include "Tests/Support/App/CapturedConsole.h"
#include "Tests/Support/App/FakeKeyBackends.h"
#include "Tests/Support/App/ManualLoopFixture.h"

namespace {

using platform::KeyTransition;
using platform::SystemLogger;

// Formats a loop time with one decimal, for example 1.4 gives "1.4", so report strings compare
// exactly. Sixteen characters hold any time these tests reach.
std::string at(double time) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", time);
  return text;
}

class MediaKeyMonitorTest : public testsupport::ManualLoopTest {
 protected:
  // Swaps in a logger sink that collects messages, keeping the previous sink for the destructor.
  // It then hooks each monitor callback and the enabled signal to a record stamped with
  // loop.now().
  MediaKeyMonitorTest() {
    previousLoggerSink_ = SystemLogger::setSink(
        [this](const SystemLogger::Message& message) { loggerMessages.push_back(message); });
    monitor.onMicrophoneButtonPress = [this] { reports.push_back("press@" + at(loop.now())); };
    monitor.onMicrophoneLongPress = [this] { reports.push_back("long press@" + at(loop.now())); };
    monitor.onHoldCancelled = [this] { reports.push_back("cancelled@" + at(loop.now())); };
    monitor.onHoldProgress = [this](double value) { progress.push_back(value); };
    QObject::connect(&monitor, &murmel::MediaKeyMonitor::isEnabledChanged, [this](bool enabled) {
      enabledChanges.push_back((enabled ? "on@" : "off@") + at(loop.now()));
    });
  }
  // Puts the earlier sink back, so the lambda that captures this fixture is never called after the
  // fixture is gone.
  ~MediaKeyMonitorTest() override { SystemLogger::setSink(std::move(previousLoggerSink_)); }

  // Plays one step of a trace at its time.
  void play(double time, const std::string& step) {
    // Advances the manual clock by the gap to this step, which fires every timer due on the way
    // before the step acts. Steps that share a time advance by zero.
    loop.advance(time - loop.now());
    if (step == "start") {
      monitor.start();
    } else if (step == "stop") {
      monitor.stop();
    } else if (step == "retry") {
      monitor.retryPermissions();
    } else if (step == "grant") {
      access.granted = true;
    } else if (step == "disable") {
      grab.disable();
    } else if (step.rfind("keyboards ", 0) == 0) {
      // "keyboards N" sets the reader's device count to N, which is what the keyMissing table
      // steers.
      reader.changeDevices(std::stoul(step.substr(std::strlen("keyboards "))));
    } else {
      // Every other word is a key transition; any word that is not "down" or "repeat" counts as an
      // up.
      KeyTransition transition = step == "down"     ? KeyTransition::down
                                 : step == "repeat" ? KeyTransition::repeat
                                                    : KeyTransition::up;
      // The key arrives through whichever backend is running: the grab when it was accepted,
      // otherwise the reader.
      if (grab.isStarted()) {
        grab.send(transition);
      } else {
        reader.send(transition);
      }
    }
  }

  std::vector<std::string> loggedTexts() const {
    std::vector<std::string> texts;
    for (const auto& message : loggerMessages) texts.push_back(message.text);
    return texts;
  }

  // Shared by all three fakes, so their calls are interleaved in the order the monitor made them.
  std::vector<std::string> journal;  // the backends' calls
  testsupport::FakeKeyGrab grab{journal};
  testsupport::FakeKeyReader reader{journal};
  testsupport::FakeInputAccess access{journal};
  testsupport::CapturedConsole console;
  // Collected by the sink installed in the constructor.
  std::vector<SystemLogger::Message> loggerMessages;
  std::vector<std::string> reports;  // every report but progress, with its time
  std::vector<double> progress;
  std::vector<std::string> enabledChanges;
  // Last, so that it goes first: its destructor still reports through the members above.
  murmel::MediaKeyMonitor monitor{loop, {.grab = grab, .reader = reader, .access = access}};

 private:
  SystemLogger::Sink previousLoggerSink_;
};

// ---- press and hold, on the manual clock -------------------------------------------------------

struct Progress {
  // Expected number of progress callbacks, with the first and last values reported.
  size_t count;
  double first;
  double last;
};

// One trace: timed steps, the time the clock runs to afterwards, and the expected reports and
// progress.
struct PressCase {
  const char* name;
  bool viaReader;  // the grab is refused, so the evdev reader delivers the key
  std::vector<std::pair<double, std::string>> steps;
  // Running the clock past the last step lets late ticks, or a long press still pending, show up.
  double end;
  std::vector<std::string> reports;
  Progress progress;
};

// One tick is 1/30 s, and each moves the progress on by 1/150.
constexpr double kStep = 1.0 / 150.0;

// Progress starts at 0.1 and grows by 1/150 per tick. For the three-second hold that gives 0.1 +
// 75/150 = 0.6, so 76 values. The six-second hold reaches 0.1 + 135/150 = 1.0, so 136 values, with
// the long press at 6.0, five seconds after the down. At 1/30 s per tick, these counts fit a first
// value half a second after the down. That is why a release at 0.3 s reports none, and a stop at
// 2.0 after a down at 1.0 leaves 16 values.
const PressCase kPressCases[] = {
    {"AutoRepeatedDownsMakeOnePress",
     false,
     {{0, "start"}, {1.0, "down"}, {1.1, "repeat"}, {1.2, "down"}, {1.3, "repeat"}, {1.4, "up"}},
     2.0,
     {"cancelled@1.4", "press@1.4"},
     {0, 0, 0}},
    {"RepeatsFromTheReaderMakeOnePress",
     true,
     {{0, "start"}, {1.0, "down"}, {1.2, "repeat"}, {1.25, "repeat"}, {1.3, "up"}},
     2.0,
     {"cancelled@1.3", "press@1.3"},
     {0, 0, 0}},
    {"ReleaseAtThreeTenthsReportsNoProgress",
     false,
     {{0, "start"}, {1.0, "down"}, {1.3, "up"}},
     2.0,
     {"cancelled@1.3", "press@1.3"},
     {0, 0, 0}},
    {"ReleaseAtThreeSecondsReportsProgressFromATenthToSixTenths",
     false,
     {{0, "start"}, {1.0, "down"}, {4.0, "up"}},
     5.0,
     {"cancelled@4.0", "press@4.0"},
     {76, 0.1, 0.6}},
    {"HoldOfSixSecondsReportsOneLongPressAndASilentRelease",
     false,
     {{0, "start"}, {1.0, "down"}, {7.0, "up"}, {8.0, "down"}, {8.2, "up"}},
     9.0,
     {"long press@6.0", "cancelled@8.2", "press@8.2"},
     {136, 0.1, 1.0}},
    {"LoneKeyUpIsNoPress", false, {{0, "start"}, {1.0, "up"}}, 2.0, {}, {0, 0, 0}},
    {"KeyUpSeenTwiceIsOnePress",
     true,
     {{0, "start"}, {1.0, "down"}, {1.2, "up"}, {1.2, "up"}},
     2.0,
     {"cancelled@1.2", "press@1.2"},
     {0, 0, 0}},
    {"StopDuringAHoldEndsThePressAndTheNextDownCounts",
     false,
     {{0, "start"},
      {1.0, "down"},
      {2.0, "stop"},
      {3.0, "start"},
      {3.5, "up"},
      {4.0, "down"},
      {4.2, "up"}},
     6.0,
     {"cancelled@2.0", "cancelled@4.2", "press@4.2"},
     {16, 0.1, 0.2}},
    {"RetryDuringAHoldEndsThePress",
     false,
     {{0, "start"}, {1.0, "down"}, {1.6, "retry"}, {1.8, "up"}, {2.0, "down"}, {2.1, "up"}},
     3.0,
     {"cancelled@1.6", "cancelled@2.1", "press@2.1"},
     {3, 0.1, 0.12}},
    {"GrabDisabledDuringAHoldEndsThePress",
     false,
     {{0, "start"}, {1.0, "down"}, {2.0, "disable"}, {2.5, "up"}, {3.0, "down"}, {3.1, "up"}},
     4.0,
     {"cancelled@2.0", "cancelled@3.1", "press@3.1"},
     {16, 0.1, 0.2}},
    {"StopAfterALongPressReportsNothingMore",
     false,
     {{0, "start"}, {1.0, "down"}, {6.5, "stop"}},
     8.0,
     {"long press@6.0"},
     {136, 0.1, 1.0}},
};

// Combines the fixture with a PressCase parameter, so each trace gets a fresh monitor, loop and
// set of fakes.
class MediaKeyPressTrace : public MediaKeyMonitorTest,
                           public ::testing::WithParamInterface<PressCase> {};

TEST_P(MediaKeyPressTrace, ReportsInOrderOnTheMainLoopClock) {
  const PressCase& trace = GetParam();
  // Access is granted before the first step, so "start" installs a backend at once and no
  // permission poll runs.
  access.granted = true;
  grab.refuse = trace.viaReader;
  for (const auto& [time, step] : trace.steps) play(time, step);
  loop.advance(trace.end - loop.now());

  EXPECT_EQ(reports, trace.reports);
  // A tick may land a hair before its nominal time, so the counts may be one short.
  EXPECT_NEAR(static_cast<double>(progress.size()), static_cast<double>(trace.progress.count), 1.0);
  // Value checks only make sense when progress was both expected and seen.
  if (trace.progress.count > 0 && !progress.empty()) {
    EXPECT_NEAR(progress.front(), trace.progress.first, kStep + 1e-9);
    EXPECT_NEAR(progress.back(), trace.progress.last, kStep + 1e-9);
    // Evenly spaced; only the last step may be shorter, where the value is held at 1.0.
    for (size_t i = 1; i + 1 < progress.size(); ++i) {
      EXPECT_NEAR(progress[i] - progress[i - 1], kStep, 1e-6) << "tick " << i;
    }
  }
  // Traces that reach 1.0 must end exactly at 1.0 and write the long-press line once to the
  // console and once to the system logger.
  if (trace.progress.last == 1.0) {
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_EQ(console.count("🎉 Long press detected (5s hold)"), 1u);
    const auto logged = loggedTexts();
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "🎉 Long press detected (5s hold)"), 1);
  }
  // No hold tick outlives the press: only a poll could remain, and access is there.
  EXPECT_EQ(loop.pendingTimerCount(), 0u);
}

// Names each instance after its case, so a failing run names its trace.
INSTANTIATE_TEST_SUITE_P(Traces, MediaKeyPressTrace, ::testing::ValuesIn(kPressCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A second monitor with no callbacks set, on the same loop and fakes. A six-second hold and a
// short press must run without calling the empty callbacks, and the long-press line is still
// written once.
TEST_F(MediaKeyMonitorTest, CallbacksLeftEmptyAreSkipped) {
  access.granted = true;
  murmel::MediaKeyMonitor bare{loop, {.grab = grab, .reader = reader, .access = access}};
  bare.start();
  bare.handleDictationKeyDown();
  loop.advance(6.0);
  bare.handleDictationKeyUp();
  bare.handleDictationKeyDown();
  loop.advance(1.0);
  bare.handleDictationKeyUp();
  EXPECT_EQ(console.count("🎉 Long press detected (5s hold)"), 1u);
}

// ---- installation ----------------------------------------------------------------------------

struct InstallCase {
  const char* name;
  bool accessAtStart;
  bool grabRefused;
  // Device count and hotplug flag the reader reports when started.
  platform::KeyReader::Status readerStatus;
  std::vector<std::pair<double, std::string>> steps;
  double end;
  // Backend calls expected, in order, in the shared journal.
  std::vector<std::string> journal;
  std::vector<std::string> enabledChanges;
  std::vector<std::string> errLines;  // in this order among the standard-error lines
  // Timers still expected at the end; 1 means a permission poll is still running.
  size_t timersLeft;
};

const InstallCase kInstallCases[] = {
    {"AccessGrantedAtThreeNineIsFoundByThePollAtFour",
     false,
     false,
     {1, true},
     {{0, "start"}, {3.9, "grant"}},
     10.0,
     {"grab start"},
     {"on@4.0"},
     {"🎹 Starting media key monitor... hasInputAccess=NO",
      "⚠️  Access to input devices not granted — starting permission poll",
      "✅ Access to input devices granted (detected by poll)",
      "🎹 Starting media key monitor... hasInputAccess=YES",
      "🔧 Attempting XGrabKey(root window, every lock modifier)...",
      "✅ X11 key grab created successfully", "✅ Dictation key monitor active via X11 key grab"},
     0},
    {"RefusedGrabFallsBackToTheEvdevMonitor",
     true,
     true,
     {2, true},
     {{0, "start"}},
     1.0,
     {"grab refused", "reader start"},
     {"on@0.0"},
     {"🔧 Attempting XGrabKey(root window, every lock modifier)...",
      "❌ XGrabKey failed: the test refuses the grab",
      "⚠️  X11 key grab failed, trying evdev monitor...", "🔧 Installing evdev monitors...",
      "📡 evdev monitors installed (devices=2, hotplug=YES)",
      "✅ Dictation key monitor active via evdev monitor"},
     0},
    {"ReaderWithoutKeyboardsButFollowingTheFolderRuns",
     true,
     true,
     {0, true},
     {{0, "start"}},
     1.0,
     {"grab refused", "reader start"},
     {"on@0.0"},
     {"📡 evdev monitors installed (devices=0, hotplug=YES)"},
     0},
    {"BothFailingLeavesItOffWithoutAPoll",
     true,
     true,
     {0, false},
     {{0, "start"}},
     10.0,
     {"grab refused", "reader failed"},
     {},
     {"📡 evdev monitors installed (devices=0, hotplug=NO)",
      "❌ Could not start any keyboard monitor"},
     0},
    {"StartWhileEnabledDoesNothing",
     true,
     false,
     {1, true},
     {{0, "start"}, {1.0, "start"}},
     2.0,
     {"grab start"},
     {"on@0.0"},
     {"🎹 Starting media key monitor... hasInputAccess=YES",
      "✅ Dictation key monitor active via X11 key grab"},
     0},
    {"RepeatedStartWithoutAccessKeepsOnePoll",
     false,
     false,
     {1, true},
     {{0, "start"}, {0.5, "start"}},
     9.0,
     {},
     {},
     {"⚠️  Access to input devices not granted — starting permission poll",
      "⚠️  Access to input devices not granted — starting permission poll"},
     1},
    {"RetryWhileEnabledInstallsTheGrabAgain",
     true,
     false,
     {1, true},
     {{0, "start"}, {1.0, "retry"}},
     2.0,
     {"grab start", "grab stop", "access asked: granted", "grab start"},
     {"on@0.0", "off@1.0", "on@1.0"},
     {"✅ Dictation key monitor active via X11 key grab",
      "🔄 retryPermissions: requestInputAccess=YES",
      "🎹 Starting media key monitor... hasInputAccess=YES",
      "✅ Dictation key monitor active via X11 key grab"},
     0},
    {"RetryWithoutAccessPromptsAndPolls",
     false,
     false,
     {1, true},
     {{0, "retry"}, {3.0, "grant"}},
     5.0,
     {"access asked: prompt shown", "grab start"},
     {"on@4.0"},
     {"🔄 retryPermissions: requestInputAccess=NO",
      "⚠️  Access to input devices not granted — starting permission poll",
      "✅ Access to input devices granted (detected by poll)"},
     0},
    {"StopEndsThePoll",
     false,
     false,
     {1, true},
     {{0, "start"}, {1.0, "stop"}, {3.0, "grant"}},
     9.0,
     {},
     {},
     {"⚠️  Access to input devices not granted — starting permission poll"},
     0},
};

class MediaKeyInstallation : public MediaKeyMonitorTest,
                             public ::testing::WithParamInterface<InstallCase> {};

// Whether the wanted lines appear in this order among all lines.
bool appearInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
  // A greedy subsequence match. next moves on only when a line equals the next wanted one, so
  // other lines may come in between, and an empty wanted list always matches.
  size_t next = 0;
  for (const auto& line : lines) {
    if (next < wanted.size() && line == wanted[next]) ++next;
  }
  return next == wanted.size();
}

TEST_P(MediaKeyInstallation, FollowsTheTable) {
  const InstallCase& install = GetParam();
  access.granted = install.accessAtStart;
  grab.refuse = install.grabRefused;
  reader.status = install.readerStatus;
  for (const auto& [time, step] : install.steps) play(time, step);
  loop.advance(install.end - loop.now());

  EXPECT_EQ(journal, install.journal);
  EXPECT_EQ(enabledChanges, install.enabledChanges);
  // Whatever path the case takes, the published access flag and the enabled flag end up equal.
  EXPECT_EQ(monitor.accessibilityGranted(), monitor.isEnabled());
  // The whole line list is printed on failure, so the missing or misordered line can be seen.
  EXPECT_TRUE(appearInOrder(console.errLines(), install.errLines))
      << ::testing::PrintToString(console.errLines());
  // What goes to standard error goes to the system log too.
  EXPECT_TRUE(appearInOrder(loggedTexts(), install.errLines))
      << ::testing::PrintToString(loggedTexts());
  // Catches a poll left running after access came, or one stopped too early.
  EXPECT_EQ(loop.pendingTimerCount(), install.timersLeft);
}

INSTANTIATE_TEST_SUITE_P(Table, MediaKeyInstallation, ::testing::ValuesIn(kInstallCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- whether a keyboard in use has the key ---------------------------------------------------

struct KeyboardCase {
  const char* name;
  bool accessAtStart;
  bool grabRefused;
  // Whether the grab's keymap has the dictation key. In the grab cases the expected flag follows
  // it even with one keyboard present.
  bool keyInKeymap;
  // Device count the reader reports at start; later "keyboards N" steps change it.
  size_t keyboardsAtStart;
  std::vector<std::pair<double, std::string>> steps;
  std::vector<std::string> changes;  // of keyMissing, with their times
  std::vector<std::string> errLines;
};

// With the reader, keyMissing follows the device count: set at 0, cleared at 1, unchanged going
// from 1 to 2. Stop clears the flag. A retry clears and sets it again at the same time, so two
// changes carry the same stamp.
const KeyboardCase kKeyboardCases[] = {
    {"ReaderFollowsKeyboardsPluggedInAndOut",
     true,
     true,
     true,
     0,
     {{0, "start"}, {2.0, "keyboards 1"}, {2.5, "keyboards 2"}, {3.0, "keyboards 0"}},
     {"missing@0.0", "not missing@2.0", "missing@3.0"},
     {"📡 evdev monitors installed (devices=0, hotplug=YES)",
      "✅ Dictation key monitor active via evdev monitor",
      "⚠️  No keyboard in use has the dictation key",
      "⌨️  A keyboard with the dictation key is in use",
      "⚠️  No keyboard in use has the dictation key"}},
    {"ReaderWithAKeyboardSaysNothing", true, true, true, 1, {{0, "start"}}, {}, {}},
    {"StopForgetsIt",
     true,
     true,
     true,
     0,
     {{0, "start"}, {1.0, "stop"}},
     {"missing@0.0", "not missing@1.0"},
     {"⚠️  No keyboard in use has the dictation key"}},
    {"RetryFindsItMissingAgain",
     true,
     true,
     true,
     0,
     {{0, "start"}, {1.0, "retry"}},
     {"missing@0.0", "not missing@1.0", "missing@1.0"},
     {"⚠️  No keyboard in use has the dictation key",
      "🔄 retryPermissions: requestInputAccess=YES",
      "⚠️  No keyboard in use has the dictation key"}},
    {"GrabOfAKeyTheKeymapHas", true, false, true, 0, {{0, "start"}}, {}, {}},
    {"GrabOfAKeyTheKeymapLacks",
     true,
     false,
     false,
     1,
     {{0, "start"}},
     {"missing@0.0"},
     {"✅ Dictation key monitor active via X11 key grab",
      "⚠️  No keyboard in use has the dictation key"}},
    // Without access nothing is read, so nothing is known until access comes.
    {"WithoutAccessNothingIsKnown",
     false,
     true,
     true,
     0,
     {{0, "start"}, {3.9, "grant"}},
     {"missing@4.0"},
     {"⚠️  Access to input devices not granted — starting permission poll",
      "✅ Access to input devices granted (detected by poll)",
      "⚠️  No keyboard in use has the dictation key"}},
};

class MediaKeyKeyboards : public MediaKeyMonitorTest,
                          public ::testing::WithParamInterface<KeyboardCase> {};

TEST_P(MediaKeyKeyboards, FollowsTheTable) {
  const KeyboardCase& keyboards = GetParam();
  std::vector<std::string> changes;
  QObject receiver;  // ends the connection before `changes` goes
  QObject::connect(&monitor, &murmel::MediaKeyMonitor::keyMissingChanged, &receiver,
                   [&](bool missing) {
                     // The getter already holds the new value when the signal arrives.
                     EXPECT_EQ(monitor.keyMissing(), missing);
                     changes.push_back((missing ? "missing@" : "not missing@") + at(loop.now()));
                   });
  access.granted = keyboards.accessAtStart;
  grab.refuse = keyboards.grabRefused;
  grab.keyInKeymap = keyboards.keyInKeymap;
  // Hotplug stays on, so the reader starts even with zero devices, as in the installation table.
  reader.status = {.devices = keyboards.keyboardsAtStart, .hotplug = true};
  for (const auto& [time, step] : keyboards.steps) play(time, step);
  // Every case runs the clock to 5.0, which is past the 4.0 poll of the no-access case.
  loop.advance(5.0 - loop.now());

  EXPECT_EQ(changes, keyboards.changes);
  // The final property must match the last recorded change, or be false when nothing changed.
  EXPECT_EQ(monitor.property("keyMissing").toBool(),
            !keyboards.changes.empty() && keyboards.changes.back().rfind("missing", 0) == 0);
  EXPECT_TRUE(appearInOrder(console.errLines(), keyboards.errLines))
      << ::testing::PrintToString(console.errLines());
  EXPECT_TRUE(appearInOrder(loggedTexts(), keyboards.errLines))
      << ::testing::PrintToString(loggedTexts());
  // Cases that expect no lines must also show neither keyboard message anywhere in standard error.
  if (keyboards.errLines.empty()) {
    for (const auto& line : console.errLines()) {
      EXPECT_EQ(line.find("dictation key is in use"), std::string::npos) << line;
      EXPECT_EQ(line.find("No keyboard"), std::string::npos) << line;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, MediaKeyKeyboards, ::testing::ValuesIn(kKeyboardCases),
                         [](const auto& info) { return std::string(info.param.name); });

// QSignalSpy counts accessibilityGrantedChanged, so a single start must emit it exactly once.
TEST_F(MediaKeyMonitorTest, PublishesBothFlagsAndLogsTheStartOnBothChannels) {
  QSignalSpy granted(&monitor, &murmel::MediaKeyMonitor::accessibilityGrantedChanged);
  access.granted = true;
  grab.refuse = true;
  monitor.start();
  EXPECT_TRUE(monitor.property("isEnabled").toBool());
  EXPECT_TRUE(monitor.property("accessibilityGranted").toBool());
  ASSERT_EQ(granted.count(), 1);

  // Each message is checked for the fixed subsystem and category and tagged with its level. Only
  // the fallback warning is expected at error level; even the line marked ❌ is a notice.
  std::vector<std::string> logged;
  for (const auto& message : loggerMessages) {
    EXPECT_EQ(message.subsystem, "com.tolvek.murmel");
    EXPECT_EQ(message.category, "MediaKey");
    logged.push_back((message.level == SystemLogger::Level::error ? "error: " : "notice: ") +
                     message.text);
  }
  // Every line reaches syslog; one written through both channels (the logger's) only once.
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "notice: 🎹 Starting media key monitor... hasInputAccess=YES",
                        "notice: 🎹 Starting media key monitor... hasInputAccess=true",
                        "notice: 🔧 Attempting XGrabKey(root window, every lock modifier)...",
                        "notice: ❌ XGrabKey failed: the test refuses the grab",
                        "error: ⚠️  X11 key grab failed, trying evdev monitor...",
                        "notice: 🔧 Installing evdev monitors...",
                        "notice: 📡 evdev monitors installed (devices=1, hotplug=YES)",
                        "notice: ✅ Dictation key monitor active via evdev monitor"}));

  // stop writes one line to standard output, and its last backend call stops the reader it fell
  // back to.
  monitor.stop();
  EXPECT_FALSE(monitor.isEnabled());
  EXPECT_EQ(console.outLines(), (std::vector<std::string>{"Media key monitor stopped"}));
  EXPECT_EQ(journal.back(), "reader stop");
}

// The grab is refused and the reader finds no devices and no hotplug. The last logged message must
// be the failure at error level, and the access flag stays false, matching the monitor being off.
TEST_F(MediaKeyMonitorTest, NothingInstalledLogsTheFailureAtErrorLevel) {
  access.granted = true;
  grab.refuse = true;
  reader.status = {.devices = 0, .hotplug = false};
  monitor.start();
  ASSERT_FALSE(loggerMessages.empty());
  EXPECT_EQ(loggerMessages.back().level, SystemLogger::Level::error);
  EXPECT_EQ(loggerMessages.back().text, "❌ Could not start any keyboard monitor");
  EXPECT_FALSE(monitor.accessibilityGranted());
}

// A grab disabled from outside is re-enabled at once, with no stop in between, and the monitor
// stays enabled.
TEST_F(MediaKeyMonitorTest, DisabledGrabIsAskedForAgain) {
  access.granted = true;
  monitor.start();
  grab.disable();
  EXPECT_EQ(journal, (std::vector<std::string>{"grab start", "grab reenable"}));
  EXPECT_TRUE(monitor.isEnabled());
}

}  // namespace

/*
 * Replays scripted touch traces through TrackpadGestureMonitor on a manually driven loop and
 * compares what happened with an expected list for each trace. For each step, run() moves the loop
 * clock to the step's time so that due timers fire, then feeds the step's touch frame or the
 * dictation-ended signal. Callbacks, console lines with the "TrackpadGesture: " prefix removed,
 * and vignette calls are all recorded with the loop time and whether the clock was moving.
 * listed() then thins out the runs of timer-made shows and formats each event as "<time> <text>".
 * Each Trace becomes one parameterised test that also checks the monitor's final state.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Desktop/Logging/ConsoleLog.h"
#include "Sources/Triggers/TrackpadGestureMonitor.h"
#include "Tests/Support/App/FakeMultitouchDevices.h"
#include "Tests/Support/App/FakeSystemEvents.h"
#include "Tests/Support/App/ManualLoopFixture.h"
#include "Tests/Support/App/RecordingVignette.h"

namespace {

using murmel::TouchPoint;
using State = murmel::TrackpadGestureMonitor::GestureState;
using Touches = std::vector<TouchPoint>;

// n fingers side by side (ids 1 to n), all moved right by dx.
Touches fingers(int n, float dx = 0) {
  Touches touches;
  // Finger i sits at x = 0.2 + 0.15·i + dx and y = 0.5. For example, fingers(4) gives x = 0.2,
  // 0.35, 0.5 and 0.65, and fingers(4, 0.25f) moves each of them by 0.25, which the swipe trace
  // logs as "Swipe detected (0.250)".
  for (int i = 0; i < n; ++i) touches.push_back({i + 1, 0.2f + 0.15f * i + dx, 0.5f});
  return touches;
}

// One moment of a trace. run() advances the loop by at minus the current time, so at is an
// absolute time and steps are listed in rising order of it.
struct Step {
  double at;
  std::optional<Touches> frame;  // none: only the clock moves
  // Set only by endedElsewhere(), which carries no frame. If a step had both, run() would feed the
  // frame first.
  bool dictationEndedElsewhere = false;
};
Step frame(double at, Touches touches) {
  return {at, std::move(touches)};
}
Step wait(double at) {
  return {at, std::nullopt};
}
Step endedElsewhere(double at) {
  return {at, std::nullopt, true};
}

struct Trace {
  const char* name;
  std::vector<Step> steps;
  // "<time> <event>": the callbacks ("down", "dismissed"), the log lines without their prefix and
  // the vignette's calls. Of the shows that the timers make while the clock moves only the last
  // of each run is listed, and only when it differs from the show listed before it.
  std::vector<std::string> events;
  State finalState;
};

class TrackpadGestureTraceTest : public testsupport::ManualLoopTest {
 protected:
  // fromTimer is true when the event was noted while loop.advance() was running, meaning a timer
  // made it rather than a frame or a signal fed by the test.
  struct Event {
    double time;
    std::string text;
    bool fromTimer;
  };

  void SetUp() override {
    // setSink hands back the sink it replaces, which TearDown restores. Lines without the prefix
    // are recorded whole.
    previousSink_ = platform::ConsoleLog::setSink(
        [this](platform::ConsoleLog::Stream, const std::string& line) {
          const std::string prefix = "TrackpadGesture: ";
          note(line.starts_with(prefix) ? line.substr(prefix.size()) : line);
        });
    // vignette_ still points at the vignette after the monitor has taken ownership of it, so its
    // calls can be recorded here.
    vignette_->onCall = [this](const std::string& call) { note(call); };
    monitor.onFourFingersDown = [this] { note("down"); };
    monitor.onDismissed = [this] { note("dismissed"); };
  }
  void TearDown() override {
    // The monitor is a member and is destroyed only after TearDown. Without this line, the calls
    // it makes while going away would reach note() on a fixture that is being torn down.
    vignette_->onCall = nullptr;  // the monitor hides the vignette as it goes
    platform::ConsoleLog::setSink(std::move(previousSink_));
  }

  std::vector<std::string> run(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      // The flag is only raised during the advance, so every note made from a timer callback is
      // marked fromTimer.
      clockMoving_ = true;
      loop.advance(step.at - loop.now());
      clockMoving_ = false;
      // The empty event splits timer shows from different steps, because listed() looks only at
      // the event directly after a show. Empty events are never printed.
      note("");  // a step ends a run of timer shows
      if (step.frame) monitor.processFrame(*step.frame);
      if (step.dictationEndedElsewhere) monitor.dictationEndedElsewhere();
    }
    return listed();
  }

  void note(const std::string& text) { events_.push_back({loop.now(), text, clockMoving_}); }

  // A timer show is dropped when the next event is also a timer show, or when it repeats the show
  // listed last. Shows caused by frames are always listed and become the new lastShow. In the lock
  // traces, this leaves only "show(1.00, locked, lock=1.00)" from the run of shows the timers make
  // before the lock.
  std::vector<std::string> listed() const {
    auto isShow = [](const Event& event) { return event.text.starts_with("show"); };
    std::vector<std::string> result;
    std::string lastShow;
    for (size_t i = 0; i < events_.size(); ++i) {
      const Event& event = events_[i];
      if (event.text.empty()) continue;
      if (isShow(event)) {
        bool runGoesOn = event.fromTimer && i + 1 < events_.size() && events_[i + 1].fromTimer &&
                         isShow(events_[i + 1]);
        if (runGoesOn || (event.fromTimer && event.text == lastShow)) continue;
        lastShow = event.text;
      }
      char time[16];
      // The time is printed with two decimals and a trailing space, for example 3.0 becomes "3.00
      // ".
      std::snprintf(time, sizeof time, "%.2f ", event.time);
      result.push_back(time + event.text);
    }
    return result;
  }

  testsupport::FakeMultitouchDevices devices;
  testsupport::FakeSystemEvents systemEvents;
  // This member is declared before monitor, so it already holds the new vignette when the
  // unique_ptr below passes it to the monitor.
  testsupport::RecordingVignette* vignette_ = new testsupport::RecordingVignette;
  murmel::TrackpadGestureMonitor monitor{loop, devices, systemEvents,
                                         std::unique_ptr<murmel::VignetteDisplay>(vignette_)};

 private:
  platform::ConsoleLog::Sink previousSink_;
  std::vector<Event> events_;
  bool clockMoving_ = false;
};

// Frame times such as 0.52 or 3.02 sit slightly after round times, so timer shows at the round
// time are listed before the frame's own events.
const Trace traces[] = {
    {"short rest",
     {frame(0, fingers(4)), frame(0.52, fingers(4)), frame(1.02, {})},
     {"0.00 show(0.00, lock=0.00)", "0.00 down", "1.02 fade(8)", "1.02 dismissed"},
     State::idle},
    {"hold to lock, then lift",
     {frame(0, fingers(4)), frame(3.02, fingers(4)), frame(3.52, {})},
     {"0.00 show(0.00, lock=0.00)", "0.00 down", "3.00 show(1.00, locked, lock=1.00)",
      "3.00 Locked"},
     State::locked},
    {"lift before the lock",
     {frame(0, fingers(4)), frame(2.02, {})},
     {"0.00 show(0.00, lock=0.00)", "0.00 down", "2.00 show(0.43, lock=0.43)", "2.02 fade(8)",
      "2.02 dismissed"},
     State::idle},
    {"five fingers act like four; a shared identifier counts once",
     {frame(0, {{1, 0.2f, 0.5f}, {2, 0.3f, 0.5f}, {3, 0.4f, 0.5f}, {3, 0.5f, 0.5f}}),
      frame(0.12, fingers(5))},
     {"0.12 show(0.00, lock=0.00)", "0.12 down"},
     State::holding},
    {"three fingers and back: the countdown starts again, no second start",
     {frame(0, fingers(4)), frame(1.52, fingers(3)), frame(2.02, fingers(4)), wait(5.1)},
     {"0.00 show(0.00, lock=0.00)", "0.00 down", "1.50 show(0.14, lock=0.14)", "1.52 show(0.00)",
      "2.02 show(0.00, lock=0.00)", "5.02 show(1.00, locked, lock=1.00)", "5.02 Locked"},
     State::lockedAwaitingLift},
    {"fewer fingers, then none: ends on the second frame",
     {frame(0, fingers(4)), frame(0.52, fingers(2)), frame(1.02, {})},
     {"0.00 show(0.00, lock=0.00)", "0.00 down", "0.52 show(0.00)", "1.02 fade(8)",
      "1.02 dismissed"},
     State::idle},
    {"swipe after the grace period; nothing starts until every finger is lifted",
     {frame(0, fingers(4)), frame(0.22, fingers(4, 0.25f)), frame(0.42, fingers(4, 0.25f)),
      frame(0.62, fingers(4)), frame(0.82, {}), frame(1.02, fingers(4))},
     {"0.00 show(0.00, lock=0.00)", "0.00 down", "0.42 Swipe detected (0.250), cancelling",
      "0.42 fade(8)", "0.42 dismissed", "1.02 show(0.00, lock=0.00)", "1.02 down"},
     State::holding},
    {"moving less than the threshold is no swipe",
     {frame(0, fingers(4)), frame(1.02, fingers(4, 0.17f))},
     {"0.00 show(0.00, lock=0.00)", "0.00 down"},
     State::holding},
    {"while locked movement never cancels, and four fingers unlock only after a lift",
     {frame(0, fingers(4)), frame(3.22, fingers(4, 0.5f)), frame(3.42, fingers(3)),
      frame(3.62, fingers(4))},
     {"0.00 show(0.00, lock=0.00)", "0.00 down", "3.00 show(1.00, locked, lock=1.00)",
      "3.00 Locked"},
     State::lockedAwaitingLift},
    {"unlock, then lift: the gesture ends",
     {frame(0, fingers(4)), frame(3.22, {}), frame(4.02, fingers(4)), frame(4.52, {})},
     {"0.00 show(0.00, lock=0.00)", "0.00 down", "3.00 show(1.00, locked, lock=1.00)",
      "3.00 Locked", "4.02 show(1.00, unlocked, lock=0.00)", "4.02 Unlocked", "4.52 fade(8)",
      "4.52 dismissed"},
     State::idle},
    {"unlock, then hold: locks again 3.5 s later, the ring filling after 0.5 s",
     {frame(0, fingers(4)), frame(3.22, {}), frame(4.02, fingers(4)), wait(6.04), wait(7.6)},
     {"0.00 show(0.00, lock=0.00)", "0.00 down", "3.00 show(1.00, locked, lock=1.00)",
      "3.00 Locked", "4.02 show(1.00, unlocked, lock=0.00)", "4.02 Unlocked",
      "6.02 show(1.00, unlocked, lock=0.50)", "7.52 show(1.00, locked, lock=1.00)", "7.52 Locked"},
     State::lockedAwaitingLift},
    {"after an unlock, fewer fingers and back: timed by the hold timer again",
     {frame(0, fingers(4)), frame(3.22, {}), frame(4.02, fingers(4)), frame(4.32, fingers(3)),
      frame(4.52, fingers(4)), wait(7.6)},
     {"0.00 show(0.00, lock=0.00)", "0.00 down", "3.00 show(1.00, locked, lock=1.00)",
      "3.00 Locked", "4.02 show(1.00, unlocked, lock=0.00)", "4.02 Unlocked", "4.32 show(0.00)",
      "4.52 show(0.00, lock=0.00)", "7.52 show(1.00, locked, lock=1.00)", "7.52 Locked"},
     State::lockedAwaitingLift},
    // Fingers that moved while fewer rested are measured from where the new hold began.
    {"a re-hold is not read as a swipe",
     {frame(0, fingers(4)), frame(0.52, fingers(3)), frame(0.72, fingers(3, 0.2f)),
      frame(1.02, fingers(4, 0.4f)), frame(1.52, fingers(4, 0.4f))},
     {"0.00 show(0.00, lock=0.00)", "0.00 down", "0.52 show(0.00)", "1.02 show(0.00, lock=0.00)"},
     State::holding},
    {"an unlock is not read as a swipe",
     {frame(0, fingers(4)), frame(3.22, {}), frame(4.02, fingers(4, 0.4f)),
      frame(4.52, fingers(4, 0.4f))},
     {"0.00 show(0.00, lock=0.00)", "0.00 down", "3.00 show(1.00, locked, lock=1.00)",
      "3.00 Locked", "4.02 show(1.00, unlocked, lock=0.00)", "4.02 Unlocked"},
     State::holding},
    {"dictation ended elsewhere while locked: the next four fingers start anew",
     {frame(0, fingers(4)), frame(3.22, {}), endedElsewhere(4.0), frame(4.52, fingers(4))},
     {"0.00 show(0.00, lock=0.00)", "0.00 down", "3.00 show(1.00, locked, lock=1.00)",
      "3.00 Locked", "4.00 hide", "4.52 show(0.00, lock=0.00)", "4.52 down"},
     State::holding},
    {"dictation ended elsewhere while held: resting fingers start nothing until lifted",
     {frame(0, fingers(4)), endedElsewhere(0.5), frame(1.02, fingers(4)), frame(1.22, {}),
      frame(1.42, fingers(4))},
     {"0.00 show(0.00, lock=0.00)", "0.00 down", "0.50 hide", "1.42 show(0.00, lock=0.00)",
      "1.42 down"},
     State::holding},
    {"dictation ended elsewhere with no gesture changes nothing",
     {frame(0, fingers(2)), endedElsewhere(0.5), frame(0.72, fingers(4))},
     {"0.72 show(0.00, lock=0.00)", "0.72 down"},
     State::holding},
};

// gtest prints a failing parameter through this, showing the trace's name instead of the raw bytes
// of the struct.
void PrintTo(const Trace& trace, std::ostream* out) {
  *out << trace.name;
}

class GestureTrace : public TrackpadGestureTraceTest,
                     public ::testing::WithParamInterface<Trace> {};

TEST_P(GestureTrace, GivesTheCallbacksLinesVignetteAndState) {
  const Trace& trace = GetParam();
  EXPECT_EQ(run(trace.steps), trace.events);
  // Checking the state catches differences that leave no event, such as locked against
  // lockedAwaitingLift.
  EXPECT_EQ(monitor.gestureState(), trace.finalState);
}

// Builds the test name from the trace name's letters and digits, with each word capitalised. For
// example, "hold to lock, then lift" becomes "HoldToLockThenLift". Two names that differ only in
// punctuation or case would give clashing names.
std::string traceName(const ::testing::TestParamInfo<Trace>& info) {
  std::string name;
  bool upper = true;
  for (const char* c = info.param.name; *c; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) {
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(TrackpadGesture, GestureTrace, ::testing::ValuesIn(traces), traceName);

}  // namespace

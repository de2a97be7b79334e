/*
 * Tests for TrackpadGestureMonitor using fake multitouch devices, fake system events and a
 * recording vignette on a manually advanced loop. Frames are injected from a separate thread and
 * posted to the main loop, where runPosted() runs them. This lets the tests check that delivery
 * from the reader thread keeps its order, and that work already posted when the monitor stops is
 * dropped. They cover registering each touchpad, detecting a layout once and keeping it across
 * restarts, and a watchdog for silent devices. They also cover re-registration on wake, unlock and
 * hotplug, the hold vignette and lock timing, and a start refused inside its own callback.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "Sources/Dictation/TouchpadTrigger.h"
#include "Sources/Triggers/TrackpadGestureMonitor.h"
#include "Tests/Support/App/CapturedConsole.h"
#include "Tests/Support/App/FakeMultitouchDevices.h"
#include "Tests/Support/App/FakeSystemEvents.h"
#include "Tests/Support/App/ManualLoopFixture.h"
#include "Tests/Support/App/RecordingVignette.h"

namespace {

using murmel::ContactLayout;
using murmel::TrackpadGestureMonitor;
using State = TrackpadGestureMonitor::GestureState;
using Lines = std::vector<std::string>;

std::vector<platform::ContactRecord> contacts(int n, float dx = 0) {
  std::vector<platform::ContactRecord> records(n);
  for (int i = 0; i < n; ++i) {
    records[i].identifier = i;
    records[i].state = platform::ContactRecord::touching;
    records[i].x = 0.2f + 0.15f * i + dx;
    records[i].y = 0.5f;
  }
  return records;
}

class TrackpadGestureMonitorTest : public testsupport::ManualLoopTest {
 protected:
  // Counts the two gesture reports, so each test can check how often a gesture started or was
  // dismissed.
  void SetUp() override {
    monitor.onFourFingersDown = [this] { ++downs; };
    monitor.onDismissed = [this] { ++dismissals; };
  }

  // Frames from the reader's thread, handed on in order; waits until the main loop has them all.
  void injectFromReader(const std::string& device,
                        const std::vector<std::vector<platform::ContactRecord>>& frames) {
    // The frames are injected on another thread, which is joined first. They take effect only when
    // runPosted() runs the posted work here, so the checks see all of them together.
    std::thread reader([&] {
      for (const auto& frame : frames) EXPECT_TRUE(devices.inject(device, frame));
    });
    reader.join();
    loop.runPosted();
  }

  testsupport::CapturedConsole console;
  testsupport::FakeMultitouchDevices devices;
  testsupport::FakeSystemEvents systemEvents;
  // Handed to monitor as a unique_ptr, which owns it. The fixture keeps the raw pointer to read
  // the vignette's calls, and it is valid while monitor lives.
  testsupport::RecordingVignette* vignette = new testsupport::RecordingVignette;
  TrackpadGestureMonitor monitor{loop, devices, systemEvents,
                                 std::unique_ptr<murmel::VignetteDisplay>(vignette)};
  int downs = 0;
  int dismissals = 0;
};

// Two starts list and register each device only once, and the watchdog is the only timer left.
TEST_F(TrackpadGestureMonitorTest, StartRegistersEveryTouchpadOnce) {
  devices.setDevices({"event4", "event7"});
  monitor.start();
  monitor.start();
  EXPECT_EQ(devices.calls(),
            (Lines{"list", "register event4", "start event4", "register event7", "start event7"}));
  EXPECT_EQ(console.outLines(), Lines{"TrackpadGesture: Active (2 device(s))"});
  EXPECT_EQ(loop.pendingTimerCount(), 1u);  // one watchdog
  EXPECT_TRUE(monitor.isStarted());
}

// Two fingers start nothing, four start the gesture once, a repeated four changes nothing and the
// empty frame dismisses it. The platform records lead to the default layout.
TEST_F(TrackpadGestureMonitorTest, FramesFromTheReadersThreadDriveTheGestureInOrder) {
  devices.setDevices({"event4"});
  monitor.start();
  injectFromReader("event4", {contacts(2), contacts(4), contacts(4), {}});
  EXPECT_EQ(downs, 1);
  EXPECT_EQ(dismissals, 1);
  EXPECT_EQ(monitor.detectedLayout(), murmel::defaultContactLayout);
}

TEST_F(TrackpadGestureMonitorTest, DetectsAnotherLayoutOnceAndKeepsItAcrossRestarts) {
  const ContactLayout compact{
      .stride = 64, .identifierOffset = 8, .stateOffset = 12, .xOffset = 20, .yOffset = 24};
  // Writes n records in the compact layout with identifiers from 10, state 4 and y at 0.4.
  auto compactFrame = [&](int n) {
    std::vector<std::byte> bytes(n * compact.stride);
    for (int i = 0; i < n; ++i) {
      std::int32_t id = 10 + i, state = 4;
      float x = 0.2f + 0.15f * i, y = 0.4f;
      std::memcpy(bytes.data() + i * compact.stride + compact.identifierOffset, &id, 4);
      std::memcpy(bytes.data() + i * compact.stride + compact.stateOffset, &state, 4);
      std::memcpy(bytes.data() + i * compact.stride + compact.xOffset, &x, 4);
      std::memcpy(bytes.data() + i * compact.stride + compact.yOffset, &y, 4);
    }
    return bytes;
  };
  devices.setDevices({"event4"});
  monitor.start();
  std::thread reader([&] {
    devices.injectBytes("event4", compactFrame(1), 1);  // one record shows no layout
    devices.injectBytes("event4", compactFrame(4), 4);
  });
  reader.join();
  loop.runPosted();
  // Only the four-record frame could settle the layout, and it also started the gesture.
  EXPECT_EQ(monitor.detectedLayout(), compact);
  EXPECT_EQ(downs, 1);

  // The detected layout survives a stop and start, and the next four-record frame is read in it
  // and starts a second gesture.
  monitor.stop();
  monitor.start();
  EXPECT_EQ(monitor.detectedLayout(), compact);
  std::thread again([&] { devices.injectBytes("event4", compactFrame(4), 4); });
  again.join();
  loop.runPosted();
  EXPECT_EQ(downs, 2);
}

TEST_F(TrackpadGestureMonitorTest, WatchdogRenewsTheRegistrationAfterTwoMinutesWithoutFrames) {
  devices.setDevices({"event4"});
  monitor.start();
  devices.clearCalls();
  loop.advance(120);  // exactly 120 s of silence: not yet
  EXPECT_TRUE(devices.calls().empty());
  // By 150 s the watchdog has acted: it unregisters and stops the device, lists again and
  // re-registers, and the log names the 150 s of silence.
  loop.advance(30);
  EXPECT_EQ(devices.calls(),
            (Lines{"unregister event4", "stop event4", "list", "register event4", "start event4"}));
  EXPECT_EQ(console.outLines(),
            (Lines{"TrackpadGesture: Active (1 device(s))",
                   "TrackpadGesture: Re-registering devices (watchdog (no callbacks for 150s))",
                   "TrackpadGesture: Active (1 device(s))"}));

  // A frame is a sign of life: the next renewal waits for another 120 s of silence.
  devices.clearCalls();
  // The frame arrives at 250 s and resets the silence. Nothing is renewed by 360 s, but a renewal
  // has come by 390 s.
  loop.advance(100);
  injectFromReader("event4", {contacts(1), {}});
  loop.advance(110);
  EXPECT_TRUE(devices.calls().empty());
  loop.advance(30);
  EXPECT_FALSE(devices.calls().empty());
}

// With no device there is a single line, however long the clock runs and whatever wake, lock and
// unlock events arrive.
TEST_F(TrackpadGestureMonitorTest, WithoutATouchpadTheAbsenceIsToldOnce) {
  monitor.start();
  loop.advance(600);
  systemEvents.wake();
  systemEvents.lock();
  systemEvents.unlock();
  EXPECT_EQ(console.outLines(), Lines{"TrackpadGesture: No touchpad found"});
  EXPECT_TRUE(monitor.devices().empty());

  // One plugged in later is registered when the reader notices it.
  devices.setDevices({"event9"});
  // The announcement comes from the reader's thread, so the re-registration happens only once
  // runPosted() runs.
  std::thread reader([&] { devices.announce(); });
  reader.join();
  loop.runPosted();
  EXPECT_EQ(console.outLines(), (Lines{"TrackpadGesture: No touchpad found",
                                       "TrackpadGesture: Re-registering devices (touchpad added)",
                                       "TrackpadGesture: Active (1 device(s))"}));
  EXPECT_EQ(monitor.devices(), Lines{"event9"});
}

// The device appears at 45 s without an announcement and is registered by 60 s.
TEST_F(TrackpadGestureMonitorTest, WithoutATouchpadTheWatchdogStillFindsOneThatAppears) {
  monitor.start();
  loop.advance(45);
  devices.setDevices({"event9"});  // appeared without a notice
  loop.advance(15);
  EXPECT_EQ(monitor.devices(), Lines{"event9"});
  EXPECT_EQ(console.outLines().back(), "TrackpadGesture: Active (1 device(s))");
}

// Unavailable input is reported once, and neither time nor a wake brings the line back.
TEST_F(TrackpadGestureMonitorTest, UnavailableInputIsToldOnce) {
  devices.setAvailable(false);
  monitor.start();
  loop.advance(300);
  systemEvents.wake();
  EXPECT_EQ(console.outLines(), Lines{"TrackpadGesture: evdev unavailable"});
}

// Lock alone does nothing; wake and unlock each cause one renewal.
TEST_F(TrackpadGestureMonitorTest, WakeAndUnlockRenewTheRegistration) {
  devices.setDevices({"event4"});
  monitor.start();
  systemEvents.wake();
  systemEvents.lock();
  systemEvents.unlock();
  EXPECT_EQ(console.outLines(), (Lines{"TrackpadGesture: Active (1 device(s))",
                                       "TrackpadGesture: Re-registering devices (system wake)",
                                       "TrackpadGesture: Active (1 device(s))",
                                       "TrackpadGesture: Re-registering devices (screen unlock)",
                                       "TrackpadGesture: Active (1 device(s))"}));
}

// Losing the touchpad mid-hold dismisses the gesture once, returns it to idle, empties the device
// list and repeats the absence line.
TEST_F(TrackpadGestureMonitorTest, ALostTouchpadEndsTheGestureAndIsForgotten) {
  devices.setDevices({"event4"});
  monitor.start();
  injectFromReader("event4", {contacts(4)});
  ASSERT_EQ(monitor.gestureState(), State::holding);
  std::thread reader([&] { devices.lose("event4"); });
  reader.join();
  loop.runPosted();
  EXPECT_EQ(dismissals, 1);
  EXPECT_EQ(monitor.gestureState(), State::idle);
  EXPECT_TRUE(monitor.devices().empty());
  EXPECT_EQ(console.outLines().back(), "TrackpadGesture: No touchpad found");
}

// The second frame, moved by 0.5, is posted before stop but run after it. It must cause no
// dismissal and no device call.
TEST_F(TrackpadGestureMonitorTest, StopUnregistersClearsTheGestureAndDropsLaterFrames) {
  devices.setDevices({"event4"});
  monitor.start();
  injectFromReader("event4", {contacts(4)});
  // A frame already on its way when the monitor stops is dropped.
  std::thread reader([&] { devices.inject("event4", contacts(4, 0.5f)); });
  reader.join();
  devices.clearCalls();
  monitor.stop();
  loop.runPosted();
  EXPECT_EQ(devices.calls(), (Lines{"unregister event4", "stop event4"}));
  EXPECT_EQ(monitor.gestureState(), State::idle);
  EXPECT_EQ(vignette->calls().back(), "hide");
  EXPECT_EQ(dismissals, 0);
  // After stop, injecting is refused outright.
  EXPECT_FALSE(devices.inject("event4", contacts(4)));
  loop.advance(300);
  // No watchdog remains, and a wake renews nothing, so there are still only the two calls from
  // stop.
  EXPECT_EQ(loop.pendingTimerCount(), 0u);
  systemEvents.wake();
  EXPECT_EQ(devices.calls().size(), 2u);

  devices.clearCalls();
  monitor.start();
  EXPECT_EQ(devices.calls(), (Lines{"list", "register event4", "start event4"}));
}

// Drives processFrame directly, without devices. The checked values fit progress = (t - 1.25) /
// 1.75 at a tick t: at 2.10 it is 0.85 / 1.75 = 0.4857, at 2.90 it is 0.9429, and at 3.00 it
// reaches 1 and the gesture locks. Lock progress follows the same values.
TEST_F(TrackpadGestureMonitorTest, TheVignetteGrowsFromOneAndAQuarterSecondsToTheLock) {
  monitor.processFrame({{1, 0.2f, 0.5f}, {2, 0.3f, 0.5f}, {3, 0.4f, 0.5f}, {4, 0.5f, 0.5f}});
  struct Case {
    double at;
    float progress;
    bool locked;
  };
  // The hold timer ticks every 0.05 s; each time is just past a tick.
  for (const Case& c :
       {Case{1.21, 0.0f, false}, Case{1.26, 0.0f, false}, Case{2.11, 0.4857f, false},
        Case{2.91, 0.9429f, false}, Case{3.01, 1.0f, true}}) {
    SCOPED_TRACE(c.at);
    loop.advance(c.at - loop.now());
    EXPECT_NEAR(vignette->lastProgress(), c.progress, 1e-3);
    EXPECT_NEAR(vignette->lastLockProgress().value_or(-1), c.progress, 1e-3);
    EXPECT_EQ(monitor.isLocked(), c.locked);
  }
  EXPECT_EQ(vignette->calls().back(), "show(1.00, locked, lock=1.00)");
}

// Holding past the lock publishes true and the lift publishes false. Four fingers again, right
// away, publish nothing further.
TEST_F(TrackpadGestureMonitorTest, PublishesTheLockFlag) {
  std::vector<bool> published;
  QObject::connect(&monitor, &TrackpadGestureMonitor::isLockedChanged,
                   [&](bool locked) { published.push_back(locked); });
  auto four = std::vector<murmel::TouchPoint>{
      {1, 0.2f, 0.5f}, {2, 0.3f, 0.5f}, {3, 0.4f, 0.5f}, {4, 0.5f, 0.5f}};
  monitor.processFrame(four);
  loop.advance(3.1);
  monitor.processFrame({});
  monitor.processFrame(four);
  EXPECT_EQ(published, (std::vector<bool>{true, false}));
}

// A start refused on the spot (the model is not ready) ends the gesture from inside its own
// report: the vignette goes, the fingers still resting start nothing, and their lift stops
// nothing.
TEST_F(TrackpadGestureMonitorTest, AStartRefusedWithinItsReportEndsTheGestureAtOnce) {
  // The report says the dictation ended before it returns, so the monitor hears this while still
  // inside its own report.
  monitor.onFourFingersDown = [this] {
    ++downs;
    monitor.dictationEndedElsewhere();
  };
  devices.setDevices({"event4"});
  monitor.start();
  injectFromReader("event4", {contacts(4)});
  EXPECT_EQ(downs, 1);
  EXPECT_EQ(vignette->calls().back(), "hide");
  // The gesture is cancelled, not idle, until the fingers lift.
  EXPECT_EQ(monitor.gestureState(), State::cancelled);

  loop.advance(4.0);  // held past the lock
  // Resting and lifted frames of the cancelled gesture start nothing and dismiss nothing, and the
  // lift returns the state to idle.
  injectFromReader("event4", {contacts(4), contacts(4), {}});
  EXPECT_EQ(downs, 1);
  EXPECT_EQ(dismissals, 0);
  EXPECT_FALSE(monitor.isLocked());
  EXPECT_EQ(vignette->calls().back(), "hide");
  EXPECT_EQ(monitor.gestureState(), State::idle);

  injectFromReader("event4", {contacts(4)});
  EXPECT_EQ(downs, 2) << "a new gesture after the lift starts again";
}

}  // namespace

// The dictation flow drives the gesture through its trigger interface only.
TEST_F(TrackpadGestureMonitorTest, ServesTheApplicationAsItsTouchpadTrigger) {
  // Bound by reference as the base interface, so every call below goes through TouchpadTrigger.
  // The callbacks set here replace the counters from SetUp.
  murmel::TouchpadTrigger& trigger = monitor;
  std::vector<std::string> events;
  trigger.onFourFingersDown = [&] { events.push_back("down"); };
  trigger.onDismissed = [&] { events.push_back("dismissed"); };
  devices.setDevices({"event4"});
  trigger.start();
  EXPECT_TRUE(monitor.isStarted());

  injectFromReader("event4", {contacts(4), {}});
  // finishVignetteFade reaches the vignette as a "finishFade" call.
  trigger.finishVignetteFade();
  EXPECT_EQ(vignette->calls().back(), "finishFade");

  injectFromReader("event4", {contacts(4)});
  // Ending the dictation during a hold means the later lift reports no dismissal, and the gesture
  // ends idle.
  trigger.dictationEndedElsewhere();
  injectFromReader("event4", {{}});
  EXPECT_EQ(events, (std::vector<std::string>{"down", "dismissed", "down"}));
  EXPECT_EQ(monitor.gestureState(), State::idle);
}

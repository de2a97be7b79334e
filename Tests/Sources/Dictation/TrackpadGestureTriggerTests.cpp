// The gesture monitor's reports reach the callbacks the application state sets, and the stop
// flow's end reaches the vignette.

#include <gtest/gtest.h>

#include <algorithm>

#include "Platform/MainLoop/ManualMainLoop.h"
#include "Sources/Dictation/TrackpadGestureTrigger.h"
#include "Sources/Triggers/TrackpadGestureMonitor.h"
#include "Tests/Support/App/CapturedConsole.h"
#include "Tests/Support/App/FakeMultitouchDevices.h"
#include "Tests/Support/App/FakeSystemEvents.h"
#include "Tests/Support/App/RecordingVignette.h"

namespace {

TEST(TrackpadGestureTriggerTest, HandsTheGestureOnAndEndsTheVignetteFade) {
  testsupport::CapturedConsole console;
  platform::ManualMainLoop loop;
  testsupport::FakeMultitouchDevices devices;
  testsupport::FakeSystemEvents systemEvents;
  // The monitor takes ownership of the vignette through the unique_ptr. The raw pointer stays
  // usable for reading its calls while the monitor lives.
  auto* vignette = new testsupport::RecordingVignette;
  murmel::TrackpadGestureMonitor monitor{loop, devices, systemEvents,
                                         std::unique_ptr<murmel::VignetteDisplay>(vignette)};
  int downs = 0;
  int dismissals = 0;
  {
    // Built in an inner block so the monitor can be checked after the trigger is destroyed.
    murmel::TrackpadGestureTrigger trigger(monitor);
    trigger.onFourFingersDown = [&] { ++downs; };
    trigger.onDismissed = [&] { ++dismissals; };
    // Invoking the monitor's callbacks directly stands for its reports; each must reach the
    // matching trigger callback exactly once.
    monitor.onFourFingersDown();
    monitor.onDismissed();
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(dismissals, 1);

    // The vignette records each call by name, so the fade's end shows up as "finishFade".
    trigger.finishVignetteFade();
    const auto& calls = vignette->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "finishFade"), calls.end());
  }
  // Once the trigger is destroyed, the monitor's callbacks are empty again.
  EXPECT_FALSE(monitor.onFourFingersDown) << "the monitor calls nothing of a trigger that is gone";
  EXPECT_FALSE(monitor.onDismissed);
}

}  // namespace

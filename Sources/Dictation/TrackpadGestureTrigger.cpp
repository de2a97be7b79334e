/*
 * Hands the monitor's two reports on to this trigger's callbacks, and forwards start, the end of
 * the vignette fade and the end of dictation to the monitor, which is held by reference.
 */
#include "Sources/Dictation/TrackpadGestureTrigger.h"

#include "Sources/Indicators/VignetteDisplay.h"
#include "Sources/Triggers/TrackpadGestureMonitor.h"

namespace murmel {

TrackpadGestureTrigger::TrackpadGestureTrigger(TrackpadGestureMonitor& monitor)
    : monitor_(monitor) {
  monitor_.onFourFingersDown = [this] {
    if (onFourFingersDown) onFourFingersDown();
  };
  monitor_.onDismissed = [this] {
    if (onDismissed) onDismissed();
  };
}

TrackpadGestureTrigger::~TrackpadGestureTrigger() {
  // The monitor's callbacks capture this, so clearing them keeps a later report off a destroyed
  // object.
  monitor_.onFourFingersDown = nullptr;
  monitor_.onDismissed = nullptr;
}

void TrackpadGestureTrigger::start() {
  monitor_.start();
}

void TrackpadGestureTrigger::finishVignetteFade() {
  monitor_.screenVignette().finishFade();
}

void TrackpadGestureTrigger::dictationEndedElsewhere() {
  monitor_.dictationEndedElsewhere();
}

}  // namespace murmel

#pragma once

#include "Sources/Dictation/TouchpadTrigger.h"

namespace murmel {

class TrackpadGestureMonitor;

// The four-finger gesture monitor as the application state wires it: the monitor's reports are
// handed on to the callbacks set here.
class TrackpadGestureTrigger final : public TouchpadTrigger {
 public:
  explicit TrackpadGestureTrigger(TrackpadGestureMonitor& monitor);
  ~TrackpadGestureTrigger() override;

  void start() override;
  void finishVignetteFade() override;
  void dictationEndedElsewhere() override;

 private:
  TrackpadGestureMonitor& monitor_;
};

}  // namespace murmel

#pragma once

#include <functional>

namespace murmel {

// The four-finger touchpad gesture as the dictation flow wires it and the launch starts it.
class TouchpadTrigger {
 public:
  virtual ~TouchpadTrigger() = default;

  // Set by the owner before start(); called on the main thread.
  std::function<void()> onFourFingersDown;  // four fingers came to rest: start
  std::function<void()> onDismissed;        // the gesture that started ended: stop

  virtual void start() = 0;
  // Ends a fade of the screen-edge vignette that is still running; harmless when none is.
  virtual void finishVignetteFade() = 0;
  // The dictation the gesture started ended another way: the gesture ends without onDismissed.
  virtual void dictationEndedElsewhere() = 0;
};

}  // namespace murmel

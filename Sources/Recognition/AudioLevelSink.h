#pragma once

namespace murmel {

// What the recognizer needs of the recording indicator: the level of every captured buffer, which
// drives the bubble's animation.
class AudioLevelSink {
 public:
  virtual ~AudioLevelSink() = default;
  // The root mean square of one buffer's first channel, normally 0 to 1. Main thread.
  virtual void updateAudioLevel(float level) = 0;
};

}  // namespace murmel

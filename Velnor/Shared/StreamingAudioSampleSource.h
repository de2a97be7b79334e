#pragma once

#include <cstdint>

namespace velnor {

// Random access to 16 kHz mono samples, so that a long input can be read one window at a time.
class StreamingAudioSampleSource {
 public:
  virtual ~StreamingAudioSampleSource() = default;

  virtual int64_t sampleCount() const = 0;
  // Copies up to count samples starting at sample offset to the start of destination, which has
  // room for count floats. Places it does not fill keep their contents.
  virtual void copySamples(float* destination, int64_t offset, int64_t count) const = 0;
};

}  // namespace velnor

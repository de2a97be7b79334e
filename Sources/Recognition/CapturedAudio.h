#pragma once

#include <optional>
#include <vector>

#include "Platform/Audio/PcmBuffer.h"

namespace murmel {

// What the recognizer takes from each captured buffer: a level for the indicator and 16 kHz
// samples for the batch recogniser, both from the first channel only.
struct CapturedAudio {
  static constexpr double targetSampleRate = 16000.0;

  // The root mean square of the first channel (0 for an empty buffer); nothing when the buffer
  // holds no 32-bit float samples.
  static std::optional<float> level(const platform::PcmBuffer& buffer);

  // Appends the first channel at 16 kHz: unchanged within 1 Hz of it, otherwise reduced (or, below
  // 16 kHz, repeated) by picking samples, with neither filter nor interpolation. Each buffer is
  // picked by itself, starting at its first sample. Returns false, appending nothing, when the
  // buffer holds no 32-bit float samples.
  static bool appendAt16kHz(const platform::PcmBuffer& buffer, double sourceSampleRate,
                            std::vector<float>& samples);
};

}  // namespace murmel

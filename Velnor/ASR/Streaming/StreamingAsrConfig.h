#pragma once

#include <cstdint>

#include "Velnor/ASR/ASRConfig.h"

namespace velnor {

// Settings of the live recogniser. Durations are in seconds; sample counts are taken at the fixed
// rate of 16000 samples per second, truncated toward zero.
struct StreamingAsrConfig {
  static constexpr double samplesPerSecond = 16000.0;

  // New audio each window adds (its centre); the windows advance by this much.
  double chunkSeconds = 0;
  // Carried with the settings; nothing reads it.
  double hypothesisChunkSeconds = 0;
  // Audio before the centre that a window includes.
  double leftContextSeconds = 0;
  // Audio after the centre that a window waits for and includes.
  double rightContextSeconds = 0;
  // Least audio received in total before any window may be confirmed.
  double minContextForConfirmation = 0;
  // Least window confidence (0 to 1) for a window to be confirmed.
  double confirmationThreshold = 0;

  int64_t chunkSamples() const;
  int64_t leftContextSamples() const;
  int64_t rightContextSamples() const;

  // The batch recogniser settings for the live recogniser's own manager: the defaults, with
  // streaming enabled and a threshold of 480000 samples, whatever the six values above are.
  ASRConfig asrConfig() const;

  // Throws StreamingAsrError::invalidConfiguration for settings the windowing cannot work with:
  // a value that is negative or not finite, a chunk shorter than one sample (the windows would
  // never advance), or windows longer than the model's 15 s input.
  void validate() const;

  bool operator==(const StreamingAsrConfig&) const = default;
};

}  // namespace velnor

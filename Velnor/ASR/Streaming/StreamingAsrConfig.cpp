/*
 * Turns the streaming settings' second values into sample counts, supplies the fixed
 * batch-recogniser settings, and checks the settings before any windowing relies on them.
 * sampleCount saturates instead of overflowing, so validate can call the sample getters even on
 * extreme values. validate runs its checks in a fixed order: each value must be finite and not
 * negative, the chunk must hold at least one sample, and the whole window must fit the model's
 * input.
 */
#include "Velnor/ASR/Streaming/StreamingAsrConfig.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "Velnor/ASR/ASRConstants.h"
#include "Velnor/ASR/Streaming/StreamingAsrError.h"
#include "Velnor/Shared/NumberText.h"

namespace velnor {
namespace {

// Truncation toward zero; values outside the 64-bit range saturate (NaN gives 0) instead of
// being undefined, for settings that were never validated.
int64_t sampleCount(double seconds) {
  // For example, 0.5 s gives 8000 samples and 0.00005 s gives 0.8, which truncates to 0.
  const double samples = seconds * StreamingAsrConfig::samplesPerSecond;
  if (std::isnan(samples)) return 0;
  // Just inside the range of int64_t, so the cast below stays defined.
  constexpr double limit = 9.2e18;
  if (samples >= limit) return std::numeric_limits<int64_t>::max();
  if (samples <= -limit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(samples);
}

}  // namespace

int64_t StreamingAsrConfig::chunkSamples() const {
  return sampleCount(chunkSeconds);
}

int64_t StreamingAsrConfig::leftContextSamples() const {
  return sampleCount(leftContextSeconds);
}

int64_t StreamingAsrConfig::rightContextSamples() const {
  return sampleCount(rightContextSeconds);
}

// Reads none of the struct's fields, so every configuration yields the same settings.
ASRConfig StreamingAsrConfig::asrConfig() const {
  ASRConfig config;
  config.sampleRate = 16000;
  config.tdtConfig = TdtConfig::defaultConfig();
  config.streamingEnabled = true;
  config.streamingThreshold = 480000;
  return config;
}

void StreamingAsrConfig::validate() const {
  const std::vector<std::pair<const char*, double>> values = {
      {"chunkSeconds", chunkSeconds},
      {"hypothesisChunkSeconds", hypothesisChunkSeconds},
      {"leftContextSeconds", leftContextSeconds},
      {"rightContextSeconds", rightContextSeconds},
      {"minContextForConfirmation", minContextForConfirmation},
      {"confirmationThreshold", confirmationThreshold},
  };
  // Stops at the first offending value in the listed order, so only one problem is reported per
  // call.
  for (const auto& [name, value] : values) {
    if (!std::isfinite(value) || value < 0) {
      throw StreamingAsrError::invalidConfiguration(std::string(name) +
                                                    " must be a finite value of 0 or more, got " +
                                                    NumberText::shortest(value));
    }
  }
  // Runs after the finiteness check so the conversion sees a sane value; a chunk of 0.00005 s
  // truncates to 0 samples and is rejected.
  if (chunkSamples() < 1) {
    throw StreamingAsrError::invalidConfiguration(
        "chunkSeconds must be at least one sample (1/16000 s), got " +
        NumberText::shortest(chunkSeconds));
  }
  // Checked on the seconds first so that the sample sum below cannot overflow.
  const double windowSeconds = leftContextSeconds + chunkSeconds + rightContextSeconds;
  const double maxWindowSeconds = ASRConstants::maxModelSamples / samplesPerSecond;
  // The one-second margin leaves values near the limit to the exact sample sum, where truncating
  // each part can bring a window just over the limit in seconds back under it in samples.
  if (windowSeconds > maxWindowSeconds + 1 ||
      leftContextSamples() + chunkSamples() + rightContextSamples() >
          ASRConstants::maxModelSamples) {
    throw StreamingAsrError::invalidConfiguration(
        "a window (left context + chunk + right context) must not exceed " +
        NumberText::shortest(maxWindowSeconds) + " s, got " + NumberText::shortest(windowSeconds) +
        " s");
  }
}

}  // namespace velnor

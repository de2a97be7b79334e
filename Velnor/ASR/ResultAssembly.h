#pragma once

#include <cstddef>
#include <vector>

#include "Velnor/ASR/ASRResult.h"
#include "Velnor/ASR/TokenTiming.h"
#include "Velnor/ModelStore/AsrModels.h"
#include "Velnor/Shared/AppLogger.h"

namespace velnor {

// Turns a decoded token sequence into the ASRResult the engine hands out: text, one confidence
// for the whole result, the audio's duration and every token's timing. Made for one call over
// the recogniser's vocabulary, sample rate and logger, which it only reads.
class ResultAssembly {
 public:
  ResultAssembly(const AsrModels::Vocabulary& vocabulary, int sampleRate, const AppLogger& logger);

  // Timestamps count encoder frames of 0.08 s. The duration comes from the number of
  // audioSamples alone; encoderSequenceLength plays no part. A non-empty tokenTimings list is
  // carried over (re-labelled from the vocabulary) instead of timings built from the lists.
  ASRResult processTranscriptionResult(
      const std::vector<int>& tokenIds, const std::vector<int>& timestamps,
      const std::vector<float>& confidences, const std::vector<int>& tokenDurations,
      int encoderSequenceLength, const std::vector<float>& audioSamples, double processingTime,
      const std::vector<TokenTiming>& tokenTimings) const;

 private:
  std::vector<TokenTiming> createTokenTimings(const std::vector<int>& tokenIds,
                                              const std::vector<int>& timestamps,
                                              const std::vector<float>& confidences,
                                              const std::vector<int>& tokenDurations) const;
  float calculateConfidence(double duration, size_t tokenCount, bool isEmpty,
                            const std::vector<float>& tokenConfidences) const;

  const AsrModels::Vocabulary& vocabulary_;
  int sampleRate_;
  const AppLogger& logger_;
};

}  // namespace velnor

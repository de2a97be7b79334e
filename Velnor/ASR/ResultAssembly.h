#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "Velnor/ASR/ASRResult.h"
#include "Velnor/ASR/TokenTiming.h"
#include "Velnor/ModelStore/AsrModels.h"
#include "Velnor/Shared/AppLogger.h"

namespace velnor {

// The decoded lists and figures one result is assembled from. The lists are read in place and
// must outlive the call.
struct DecodedTranscription {
  std::span<const int> tokenIds;
  std::span<const int> timestamps;  // encoder frames of 0.08 s, one per token
  std::span<const float> confidences;
  std::span<const int> tokenDurations;  // frames; empty when unknown
  int encoderSequenceLength = 0;        // plays no part
  std::span<const float> audioSamples;  // only their number counts: it gives the duration
  double processingTime = 0;
  // When not empty, carried over (re-labelled from the vocabulary) instead of timings built from
  // the lists.
  std::span<const TokenTiming> tokenTimings;
};

// Turns a decoded token sequence into the ASRResult the engine hands out: text, one confidence
// for the whole result, the audio's duration and every token's timing. Made for one call over
// the recogniser's vocabulary, sample rate and logger, which it only reads.
class ResultAssembly {
 public:
  ResultAssembly(const AsrModels::Vocabulary& vocabulary, int sampleRate, const AppLogger& logger);

  ASRResult processTranscriptionResult(const DecodedTranscription& decoded) const;

 private:
  std::vector<TokenTiming> createTokenTimings(const DecodedTranscription& decoded) const;
  float calculateConfidence(double duration, size_t tokenCount, bool isEmpty,
                            std::span<const float> tokenConfidences) const;

  const AsrModels::Vocabulary& vocabulary_;
  int sampleRate_;
  const AppLogger& logger_;
};

}  // namespace velnor

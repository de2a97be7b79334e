#pragma once

#include <optional>
#include <vector>

#include "Velnor/ASR/TDT/TdtDecoderState.h"

namespace velnor {

// What one decoding call produced. Token, timestamp and confidence are appended together, so
// those lists always have equal length.
struct TdtHypothesis {
  explicit TdtHypothesis(TdtDecoderState state) : decState(std::move(state)) {}

  bool isEmpty() const { return ySequence.empty(); }
  bool hasTokens() const { return !isEmpty(); }

  float score = 0;             // sum of the emitted tokens' probabilities
  std::vector<int> ySequence;  // emitted token ids, in order
  std::optional<TdtDecoderState> decState;
  std::vector<int> timestamps;          // per token: its encoder frame plus the caller's offset
  std::vector<int> tokenDurations;      // not filled by the decoder
  std::vector<float> tokenConfidences;  // per token: the joint network's probability
  std::optional<int> lastToken;
};

}  // namespace velnor

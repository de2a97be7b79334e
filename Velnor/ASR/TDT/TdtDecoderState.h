#pragma once

#include <optional>

#include "Platform/ML/MLMultiArray.h"

namespace velnor {

// The decoder network's recurrent memory for one audio stream and what the decoder carries from
// one call to the next. Copies share the two memory arrays: zeroing them in place is seen through
// every copy, while taking over a decoder output's memory (NetworkSteps) only changes which
// arrays this one value refers to.
struct TdtDecoderState {
  // Allocates both [2, 1, 640] float32 arrays and fills them with zeros; throws the aligned
  // allocator's error.
  TdtDecoderState();

  // As the constructor, but an allocation failure stops the process: without memory for a
  // decoder state there is nothing sensible left to do.
  static TdtDecoderState make();

  // Back to the state of a new one without allocating.
  void reset();
  // Forgets what would carry over into a following call; the memory and last token stay.
  void finalizeLastChunk();

  mlrt::MLMultiArrayRef hiddenState;
  mlrt::MLMultiArrayRef cellState;
  std::optional<int> lastToken;
  mlrt::MLMultiArrayRef predictorOutput;  // cached "decoder" output; null when absent
  std::optional<int> timeJump;            // frames the last call ran past the end of its input
};

}  // namespace velnor

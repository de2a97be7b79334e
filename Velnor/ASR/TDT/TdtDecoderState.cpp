/*
 * Builds, clears and partly clears the decoder's recurrent memory. Each state gets two aligned
 * float arrays of decoder layers × 1 × hidden size, zeroed when it is built and again by reset.
 * finalizeLastChunk drops only the values that would carry into a following call.
 */
#include "Velnor/ASR/TDT/TdtDecoderState.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "Velnor/ASR/ANEOptimizer.h"
#include "Velnor/ASR/ASRConstants.h"

namespace velnor {
namespace {

// Called once for each array, so the hidden and cell states come from two separate allocations.
mlrt::MLMultiArrayRef makeMemoryArray() {
  return ANEOptimizer::createANEAlignedArray(
      {ASRConstants::decoderLayers, 1, ASRConstants::decoderHiddenSize},
      mlrt::MLMultiArrayDataType::Float32);
}

}  // namespace

// The aligned allocator leaves its memory uncleared, so the arrays are zeroed here.
TdtDecoderState::TdtDecoderState() : hiddenState(makeMemoryArray()), cellState(makeMemoryArray()) {
  hiddenState->resetData(0);
  cellState->resetData(0);
}

TdtDecoderState TdtDecoderState::make() {
  try {
    return TdtDecoderState();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Failed to allocate decoder state: %s\n", error.what());
    // Aborts instead of rethrowing, so a caller of make never sees the allocation error.
    std::abort();
  }
}

void TdtDecoderState::reset() {
  hiddenState->resetData(0);
  cellState->resetData(0);
  // Clearing lastToken, which finalizeLastChunk keeps, makes the next decode prime the decoder
  // from the blank again.
  lastToken.reset();
  predictorOutput.reset();
  timeJump.reset();
}

void TdtDecoderState::finalizeLastChunk() {
  predictorOutput.reset();
  timeJump.reset();
}

}  // namespace velnor

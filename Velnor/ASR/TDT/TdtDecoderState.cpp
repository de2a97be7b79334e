#include "Velnor/ASR/TDT/TdtDecoderState.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "Platform/ML/Kinds/FeatureNames.h"
#include "Velnor/ASR/ANEOptimizer.h"
#include "Velnor/ASR/ASRConstants.h"

namespace velnor {
namespace {

mlrt::MLMultiArrayRef makeMemoryArray() {
  return ANEOptimizer::createANEAlignedArray({2, 1, ASRConstants::decoderHiddenSize},
                                             mlrt::MLMultiArrayDataType::Float32);
}

mlrt::MLMultiArrayRef multiArrayOutput(const mlrt::MLFeatureProvider& output, const char* name) {
  auto value = output.featureValue(name);
  return value ? value->multiArrayValue() : nullptr;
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
    std::abort();
  }
}

void TdtDecoderState::reset() {
  hiddenState->resetData(0);
  cellState->resetData(0);
  lastToken.reset();
  predictorOutput.reset();
  timeJump.reset();
}

void TdtDecoderState::update(const mlrt::MLFeatureProvider& output) {
  if (auto hidden = multiArrayOutput(output, mlrt::features::decoder::hOut)) {
    hiddenState = std::move(hidden);
  }
  if (auto cell = multiArrayOutput(output, mlrt::features::decoder::cOut)) {
    cellState = std::move(cell);
  }
}

void TdtDecoderState::finalizeLastChunk() {
  predictorOutput.reset();
  timeJump.reset();
}

}  // namespace velnor

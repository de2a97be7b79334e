#pragma once

#include "Platform/ML/MLMultiArray.h"
#include "Velnor/ASR/TDT/TdtDecoderState.h"

namespace testsupport {

// A decoder state that has been used: memory 3 and 4, last token 17, a cached decoder output and
// a time jump of 2.
inline velnor::TdtDecoderState usedDecoderState() {
  velnor::TdtDecoderState state = velnor::TdtDecoderState::make();
  state.hiddenState->resetData(3);
  state.cellState->resetData(4);
  state.lastToken = 17;
  state.predictorOutput =
      mlrt::MLMultiArray::make({1, 640, 1}, mlrt::MLMultiArrayDataType::Float32);
  state.timeJump = 2;
  return state;
}

}  // namespace testsupport

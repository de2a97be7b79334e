#pragma once

#include <cstdint>
#include <string_view>

#include "Platform/ML/MLMultiArray.h"

namespace velnor {

// A size or stride as the 32-bit index the strided copy routine takes; throws
// ASRError::processingFailed("<label> exceeds supported range") outside that range.
int32_t makeBlasIndex(int64_t value, std::string_view label);

// Reads single frames out of the encoder output, laid out [1, 1024, T] or [1, T, 1024] with any
// strides. Shape, strides and element type are inspected once here, so copying a frame (once
// per joint step) is a single strided copy. The view keeps the array alive.
class EncoderFrameView {
 public:
  // validLength: how many frames at the start of the array carry audio. Throws
  // ASRError::processingFailed for outputs it cannot serve.
  EncoderFrameView(mlrt::MLMultiArrayRef encoderOutput, int64_t validLength);

  // Writes the hiddenSize() values of frame `index` to destination[k * destinationStride].
  void copyFrame(int64_t index, float* destination, int64_t destinationStride) const;

  int64_t hiddenSize() const { return hiddenSize_; }
  int64_t count() const { return count_; }
  int timeAxis() const { return timeAxis_; }
  int hiddenAxis() const { return hiddenAxis_; }
  int64_t timeStride() const { return timeStride_; }
  int64_t hiddenStride() const { return hiddenStride_; }

 private:
  int64_t hiddenSize_;
  int64_t count_ = 0;
  mlrt::MLMultiArrayRef array_;
  int timeAxis_ = 2;
  int hiddenAxis_ = 1;
  int64_t timeStride_ = 0;
  int64_t hiddenStride_ = 0;
  // The runtime accepts no stride below 1, so frames start at base + t * timeStride and this
  // stays 0; it is where a correction for reversed layouts would go.
  int64_t timeBaseOffset_ = 0;
  const float* basePointer_ = nullptr;
};

}  // namespace velnor

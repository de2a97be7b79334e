/*
 * Validates an encoder output once, then copies single frames out of it. The constructor finds
 * which non-batch axis holds the hidden values, records both strides and the usable frame count,
 * and keeps the array. copyFrame() then reads frame t at base + t * timeStride and copies
 * hiddenSize values stepping by the hidden stride, using memcpy when both sides are contiguous.
 * makeBlasIndex() narrows each size for the 32-bit copy routine.
 */
#include "Velnor/ASR/TDT/EncoderFrameView.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "Velnor/ASR/ASRConstants.h"
#include "Velnor/ASR/ASRError.h"
#include "Velnor/ASR/TDT/MLMultiArrayExtensions.h"

namespace velnor {

int32_t makeBlasIndex(int64_t value, std::string_view label) {
  // For example, 2^31 throws while 2^31 - 1 passes. The label names the offending value in the
  // message.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    throw ASRError::processingFailed(std::string(label) + " exceeds supported range");
  }
  return static_cast<int32_t>(value);
}

EncoderFrameView::EncoderFrameView(mlrt::MLMultiArrayRef encoderOutput, int64_t validLength)
    : hiddenSize_(ASRConstants::encoderHiddenSize) {
  const std::vector<int64_t>& shape = encoderOutput->shape();
  if (shape.size() != 3) {
    throw ASRError::processingFailed("Invalid encoder output shape: " + mlrt::shapeText(shape));
  }
  if (shape[0] != 1) {
    throw ASRError::processingFailed("Unsupported batch dimension: " + std::to_string(shape[0]));
  }
  // Axis 1 is tested first, so an output shaped [1, 1024, 1024] is read as hidden-first.
  if (shape[1] == hiddenSize_) {
    hiddenAxis_ = 1;
    timeAxis_ = 2;
  } else if (shape[2] == hiddenSize_) {
    hiddenAxis_ = 2;
    timeAxis_ = 1;
  } else {
    throw ASRError::processingFailed("Encoder hidden size mismatch: " + mlrt::shapeText(shape));
  }
  hiddenStride_ = encoderOutput->strides()[hiddenAxis_];
  timeStride_ = encoderOutput->strides()[timeAxis_];
  // Frames beyond the array's time size are never read, even when validLength claims more. A
  // result of 0 or below throws on the next line.
  count_ = std::min(validLength, shape[timeAxis_]);
  if (count_ <= 0) throw ASRError::processingFailed("Encoder output has no frames");
  if (encoderOutput->dataType() != mlrt::MLMultiArrayDataType::Float32) {
    throw ASRError::processingFailed("Unsupported encoder output type: " +
                                     mlrt::describe(encoderOutput->dataType()));
  }
  // array_ holds the array for as long as the view reads through this pointer.
  basePointer_ = static_cast<const float*>(encoderOutput->dataPointer());
  array_ = std::move(encoderOutput);
}

void EncoderFrameView::copyFrame(int64_t index, float* destination,
                                 int64_t destinationStride) const {
  // The index is checked against count_, not the array's full time size, so frames marked as
  // carrying no audio are refused.
  if (index < 0 || index >= count_) {
    throw ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(index));
  }
  const float* frameStart = basePointer_ + index * timeStride_ + timeBaseOffset_;
  if (hiddenStride_ == 0) throw ASRError::processingFailed("Invalid hidden stride: 0");
  const int32_t length = makeBlasIndex(hiddenSize_, "Hidden size");
  const int32_t sourceStride = makeBlasIndex(hiddenStride_, "Hidden stride");
  const int32_t targetStride = makeBlasIndex(destinationStride, "Destination stride");
  // When both strides are 1, both sides are contiguous and a plain memcpy of length floats is
  // enough. Otherwise the strided copy steps each side by its own increment.
  if (sourceStride == 1 && targetStride == 1) {
    std::memcpy(destination, frameStart, sizeof(float) * static_cast<size_t>(length));
  } else {
    mlrt::scopy(length, {.data = frameStart, .increment = sourceStride},
                {.data = destination, .increment = targetStride});
  }
}

}  // namespace velnor

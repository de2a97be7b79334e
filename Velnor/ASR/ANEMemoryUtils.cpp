/*
 * Computes padded strides and allocates 64-byte-aligned blocks for runtime arrays. checkedStrides
 * walks the dimensions innermost first, rounding only the innermost size up to a tile multiple.
 * blockSize turns the outermost stride times the outer size into bytes rounded to whole alignment
 * units. createAlignedArray chains the two, allocates with posix_memalign and hands the block to
 * the runtime with a free deallocator; every multiplication is overflow-checked, and an overflow
 * becomes allocationFailed.
 */
#include "Velnor/ASR/ANEMemoryUtils.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace velnor::ANEMemoryUtils {

int64_t getElementSize(mlrt::MLMultiArrayDataType dataType) {
  const int64_t size = mlrt::elementByteSize(dataType);
  // A type with no known size is given 4 bytes.
  return size == 0 ? 4 : size;
}

namespace {

int64_t stretchedInnermost(int64_t size) {
  // Rounds up to a multiple of 16: 20 becomes 32, while 16 stays 16.
  return size % aneTileSize == 0 ? size : (size + aneTileSize - 1) / aneTileSize * aneTileSize;
}

// The strides of the layout; false when a stride overflows signed 64-bit arithmetic.
bool checkedStrides(const std::vector<int64_t>& shape, std::vector<int64_t>& strides) {
  strides.assign(shape.size(), 0);
  int64_t stride = 1;
  for (size_t i = shape.size(); i-- > 0;) {
    strides[i] = stride;
    // The outermost size is never multiplied into a stride; blockSize multiplies it in under its
    // own check.
    if (i == 0) break;
    const bool innermost = i + 1 == shape.size();
    if (innermost && shape[i] > std::numeric_limits<int64_t>::max() - aneTileSize) return false;
    const int64_t size = innermost ? stretchedInnermost(shape[i]) : shape[i];
    if (__builtin_mul_overflow(stride, size, &stride)) return false;
  }
  return true;
}

// Bytes of the block: the element count strides[0] × shape[0] in whole 64-byte units, at least
// one; -1 when a count overflows.
int64_t blockSize(const std::vector<int64_t>& shape, const std::vector<int64_t>& strides,
                  int64_t elementSize) {
  int64_t elements = 0;
  // For shape [3, 20] of float32 the strides are [32, 1], so elements is 96 and bytes is 384,
  // already six 64-byte units. An empty shape leaves elements at 0, and the max then gives one
  // 64-byte unit.
  if (!shape.empty() && __builtin_mul_overflow(strides[0], shape[0], &elements)) return -1;
  int64_t bytes = 0;
  if (__builtin_mul_overflow(elementSize, elements, &bytes) ||
      bytes > std::numeric_limits<int64_t>::max() - aneAlignment) {
    return -1;
  }
  return std::max(aneAlignment, (bytes + aneAlignment - 1) / aneAlignment * aneAlignment);
}

}  // namespace

std::vector<int64_t> calculateOptimalStrides(const std::vector<int64_t>& shape) {
  std::vector<int64_t> strides;
  checkedStrides(shape, strides);
  return strides;
}

mlrt::MLMultiArrayRef createAlignedArray(const std::vector<int64_t>& shape,
                                         mlrt::MLMultiArrayDataType dataType, bool zeroClear) {
  std::vector<int64_t> strides;
  const int64_t size =
      checkedStrides(shape, strides) ? blockSize(shape, strides, getElementSize(dataType)) : -1;
  if (size < 0) throw ANEMemoryError(ANEMemoryError::Code::allocationFailed);
  void* block = nullptr;
  if (posix_memalign(&block, static_cast<size_t>(aneAlignment), static_cast<size_t>(size)) != 0 ||
      block == nullptr) {
    throw ANEMemoryError(ANEMemoryError::Code::allocationFailed);
  }
  if (zeroClear) std::memset(block, 0, static_cast<size_t>(size));
  try {
    return mlrt::MLMultiArray::make({.dataPointer = block,
                                     .shape = shape,
                                     .dataType = dataType,
                                     .strides = std::move(strides),
                                     .deallocator = [](void* bytes) { std::free(bytes); }});
  } catch (...) {
    std::free(block);  // the runtime does not take the block when it refuses the array
    throw;
  }
}

}  // namespace velnor::ANEMemoryUtils

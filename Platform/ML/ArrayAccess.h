#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/ML/MLMultiArray.h"

// Helpers of the runtime itself for walking and copying multi-arrays through their strides.
namespace mlrt::detail {

bool isSupportedDataType(MLMultiArrayDataType type);

// Truncates toward zero like a number's integer value; out-of-range values saturate instead of
// being undefined, NaN gives 0.
int32_t saturatingInt32(double value);

// Product of the sizes; false when it overflows signed 64-bit arithmetic or a size is negative.
bool checkedProduct(const std::vector<int64_t>& sizes, int64_t& product);

// Calls visit(offsetA, offsetB) for every logical element in row-major order of the shape, with
// the element's storage offsets under two stride sets of that shape.
template <typename Visit>
void forEachStorageOffsetPair(const std::vector<int64_t>& shape,
                              const std::vector<int64_t>& stridesA,
                              const std::vector<int64_t>& stridesB, Visit&& visit) {
  const size_t rank = shape.size();
  if (rank == 0) return;
  for (int64_t size : shape) {
    if (size <= 0) return;
  }
  std::vector<int64_t> index(rank, 0);
  const int64_t innerSize = shape[rank - 1];
  int64_t rowA = 0;
  int64_t rowB = 0;
  while (true) {
    for (int64_t i = 0; i < innerSize; ++i) {
      visit(rowA + i * stridesA[rank - 1], rowB + i * stridesB[rank - 1]);
    }
    // Advance the odometer over the outer dimensions.
    size_t dim = rank - 1;
    while (true) {
      if (dim == 0) return;
      --dim;
      ++index[dim];
      rowA += stridesA[dim];
      rowB += stridesB[dim];
      if (index[dim] < shape[dim]) break;
      rowA -= stridesA[dim] * shape[dim];
      rowB -= stridesB[dim] * shape[dim];
      index[dim] = 0;
    }
  }
}

// Calls visit(storageOffset) for every logical element in row-major order of the shape.
template <typename Visit>
void forEachStorageOffset(const std::vector<int64_t>& shape, const std::vector<int64_t>& strides,
                          Visit&& visit) {
  forEachStorageOffsetPair(shape, strides, strides,
                           [&](int64_t offset, int64_t) { visit(offset); });
}

// Copies every logical element of source into destination. Both must have the same shape and
// data type; the strides may differ.
void copyElements(const MLMultiArray& source, MLMultiArray& destination);

}  // namespace mlrt::detail

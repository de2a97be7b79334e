#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "Platform/ML/Linalg.h"
#include "Platform/ML/MLMultiArray.h"
#include "Platform/ML/Network.h"

// Multi-arrays for the runtime's and the engine's tests: inputs made from values and checks of
// what arrays hold.
namespace testsupport {

// A row-major matrix of values uniform in [-1, 1), the same for the same seed.
inline mlrt::linalg::Matrix randomMatrix(int64_t rows, int64_t cols, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  mlrt::linalg::Matrix m(rows, cols);
  for (int64_t i = 0; i < m.size(); ++i) m.data()[i] = uniform(generator);
  return m;
}

// True when every element of the array equals the value.
inline bool holdsOnly(const mlrt::MLMultiArray& array, double value) {
  for (int64_t i = 0; i < array.count(); ++i) {
    if (array.number(i) != value) return false;
  }
  return true;
}

inline mlrt::MLMultiArrayRef floatArray(std::vector<int64_t> shape,
                                        const std::vector<float>& values) {
  auto array = mlrt::MLMultiArray::make(std::move(shape), mlrt::MLMultiArrayDataType::Float32);
  for (size_t i = 0; i < values.size(); ++i) array->setNumber(static_cast<int64_t>(i), values[i]);
  return array;
}

inline mlrt::MLMultiArrayRef int32Array(std::vector<int64_t> shape, int32_t value) {
  auto array = mlrt::MLMultiArray::make(std::move(shape), mlrt::MLMultiArrayDataType::Int32);
  array->setNumber(0, value);
  return array;
}

// The engine's aligned layout: the innermost dimension padded to 16 elements; the padding holds
// garbage so that a reader ignoring the strides gets wrong values.
inline mlrt::MLMultiArrayRef alignedFloatArray(std::vector<int64_t> shape,
                                               const std::vector<float>& values) {
  std::vector<int64_t> strides(shape.size());
  int64_t stride = 1;
  for (size_t axis = shape.size(); axis-- > 0;) {
    strides[axis] = stride;
    stride *= axis + 1 == shape.size() ? (shape[axis] + 15) / 16 * 16 : shape[axis];
  }
  auto* data = static_cast<float*>(std::malloc(sizeof(float) * stride));
  std::fill(data, data + stride, 1.0e6f);
  auto array = mlrt::MLMultiArray::make({.dataPointer = data,
                                         .shape = std::move(shape),
                                         .dataType = mlrt::MLMultiArrayDataType::Float32,
                                         .strides = strides,
                                         .deallocator = [](void* bytes) { std::free(bytes); }});
  for (size_t i = 0; i < values.size(); ++i) array->setNumber(static_cast<int64_t>(i), values[i]);
  return array;
}

inline std::vector<float> floats(const mlrt::MLMultiArrayRef& array) {
  return mlrt::readFloats(*array);
}

}  // namespace testsupport

#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/ML/MLModel.h"
#include "Platform/ML/MLMultiArray.h"
#include "Platform/ML/Network.h"
#include "Tests/Support/BundleFixture.h"

// Small helpers for the network kinds' tests: manifest pieces, loading and input arrays.
namespace testsupport {

// A tensor given in full, written as a fill with one entry per non-zero value.
inline nlohmann::json tensor(std::vector<int64_t> shape, const std::vector<float>& values) {
  nlohmann::json entries = nlohmann::json::array();
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i] != 0.0f) entries.push_back({i, values[i]});
  }
  return {{"shape", shape}, {"fill", 0.0}, {"entries", entries}};
}

inline nlohmann::json filled(std::vector<int64_t> shape, float value) {
  return {{"shape", shape}, {"fill", value}};
}

inline std::shared_ptr<mlrt::MLModel> load(const std::filesystem::path& bundle, int threads = 1) {
  auto configuration = std::make_shared<mlrt::MLModelConfiguration>();
  configuration->cpuThreads = threads;
  return mlrt::MLModel::load(bundle, configuration);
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
  auto array = mlrt::MLMultiArray::make(data, std::move(shape), mlrt::MLMultiArrayDataType::Float32,
                                        strides, [](void* bytes) { std::free(bytes); });
  for (size_t i = 0; i < values.size(); ++i) array->setNumber(static_cast<int64_t>(i), values[i]);
  return array;
}

inline std::vector<float> floats(const mlrt::MLMultiArrayRef& array) {
  return mlrt::readFloats(*array);
}

}  // namespace testsupport

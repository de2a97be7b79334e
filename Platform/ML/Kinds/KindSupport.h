#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/ML/Linalg.h"
#include "Platform/ML/MLError.h"
#include "Platform/ML/Network.h"

namespace mlrt::kinds {

// Helpers shared by the built-in network kinds: reading hyper-parameters and checking a bundle's
// declared features at load, and making outputs at prediction.

[[noreturn]] void failLoad(const BundleContents& contents, const std::string& message);

// Each reads one member of the manifest's "hyper" object; a missing member takes the fallback,
// a member of the wrong type (or a missing one without fallback) fails the load naming it.
int64_t hyperInt(const BundleContents& contents, const char* key);
int64_t hyperInt(const BundleContents& contents, const char* key, int64_t fallback);
double hyperNumber(const BundleContents& contents, const char* key, double fallback);
bool hyperBool(const BundleContents& contents, const char* key, bool fallback);
// The value must be one of `allowed`.
std::string hyperChoice(const BundleContents& contents, const char* key, std::string_view fallback,
                        std::initializer_list<std::string_view> allowed);

struct FeatureSpec {
  const char* name;
  MLMultiArrayDataType dataType;
};

// Fails the load unless the manifest declares exactly these inputs and outputs with these
// element types.
void requireFeatures(const BundleContents& contents, std::initializer_list<FeatureSpec> inputs,
                     std::initializer_list<FeatureSpec> outputs);

// An input that must be of the given element type and hold `count` elements (shape free).
MLMultiArrayRef requireInputOfCount(const MLFeatureProvider& input, std::string_view name,
                                    MLMultiArrayDataType dataType, int64_t count);

// A fresh contiguous output array and its float data.
MLMultiArrayRef makeFloatOutput(std::vector<int64_t> shape);
MLMultiArrayRef makeInt32Scalar(std::vector<int64_t> shape, int32_t value);
float* floatData(const MLMultiArrayRef& array);

// Views of whole matrices for the product wrapper.
inline linalg::ConstMatrixMap constView(const linalg::Matrix& m) {
  return linalg::ConstMatrixMap(m.data(), m.rows(), m.cols());
}
inline linalg::MatrixMap view(linalg::Matrix& m) {
  return linalg::MatrixMap(m.data(), m.rows(), m.cols());
}

// A linear layer packed from the rows of the given tensors stacked in order (Q, K and V make one
// product), each [rows × inputs]. The rows are read a block at a time, from the weights file
// where the tensors lie in one: their mapped pages are never touched.
linalg::PackedLinear packStacked(const std::vector<const Tensor*>& stacked, int64_t inputs,
                                 const float* bias, linalg::Precision precision);

// A tensor viewed as a row-major matrix of the given size.
inline linalg::ConstMatrixMap matrixOf(const Tensor& tensor, int64_t rows, int64_t cols) {
  return linalg::ConstMatrixMap(tensor.data, rows, cols);
}

}  // namespace mlrt::kinds

/*
 * Wraps a shared multi-array as a named feature value and defines the interface that lists feature
 * names and looks values up by name, with a map-backed implementation that prediction results come
 * in.
 */
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/ML/MLMultiArray.h"

namespace mlrt {

// A named model input or output. Only multi-array values exist in this runtime.
class MLFeatureValue {
 public:
  static MLFeatureValue multiArray(MLMultiArrayRef array) {
    return MLFeatureValue(std::move(array));
  }
  MLMultiArrayRef multiArrayValue() const { return array_; }  // nullptr when it holds none

 private:
  // Private, so values are made only through multiArray.
  explicit MLFeatureValue(MLMultiArrayRef array) : array_(std::move(array)) {}
  MLMultiArrayRef array_;
};

class MLFeatureProvider {
 public:
  virtual ~MLFeatureProvider() = default;
  virtual std::vector<std::string> featureNames() const = 0;
  virtual std::optional<MLFeatureValue> featureValue(std::string_view name) const = 0;
};

class MLDictionaryFeatureProvider final : public MLFeatureProvider {
 public:
  explicit MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> features);
  std::vector<std::string> featureNames() const override;
  std::optional<MLFeatureValue> featureValue(std::string_view name) const override;

 private:
  // std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, MLFeatureValue, std::less<>> features_;
};

}  // namespace mlrt

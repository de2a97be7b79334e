#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/ML/MLFeatureProvider.h"
#include "Platform/ML/MLMultiArray.h"

namespace mlrt {

class Network;

// Compute units are recorded and reported; the runtime always computes on the CPU. The type is
// an int enumeration so that any raw value can be stored and logged.
enum class MLComputeUnits : int { cpuOnly = 0, cpuAndGPU = 1, all = 2, cpuAndNeuralEngine = 3 };

class MLModelConfiguration {
 public:
  MLComputeUnits computeUnits = MLComputeUnits::all;
  bool allowLowPrecisionAccumulationOnGPU = false;  // stored, no effect
  int cpuThreads = 0;                               // 0: one per hardware thread
};

class MLPredictionOptions {
 public:
  // Per output name, an array the output is written into (same shape and type required); the
  // prediction then returns that very array.
  std::map<std::string, MLMultiArrayRef> outputBackings;
};

struct MLFeatureDescription {
  std::string name;
  MLMultiArrayDataType dataType = MLMultiArrayDataType::Float32;
  std::vector<int64_t> shape;  // -1: any size
};

struct MLModelDescription {
  std::map<std::string, MLFeatureDescription> inputDescriptionsByName;
  std::map<std::string, MLFeatureDescription> outputDescriptionsByName;
};

class MLModel {
 public:
  // Reads a bundle directory (coremldata.bin marker, model.json, weights.bin). Throws MLError.
  static std::shared_ptr<MLModel> load(const std::filesystem::path& bundle,
                                       std::shared_ptr<MLModelConfiguration> configuration);

  // `storage` keeps the bundle's tensors alive as long as the model, so a network may use
  // Tensor::data in place instead of copying its weights.
  MLModel(MLModelDescription description, std::shared_ptr<MLModelConfiguration> configuration,
          std::unique_ptr<Network> network, std::vector<std::shared_ptr<void>> storage = {});
  ~MLModel();

  const MLModelDescription& modelDescription() const { return description_; }
  std::shared_ptr<MLModelConfiguration> configuration() const { return configuration_; }

  // Synchronous and thread-safe: weights are immutable, scratch is per call. Inputs are checked
  // against the model description (missing: featureMissing; wrong data type: featureType; wrong
  // shape: shapeMismatch); extra inputs are ignored. Outputs with a backing in the options are
  // written into it (its shape and data type must equal the output's, else shapeMismatch, and
  // then no backing is written) and that very array is returned; the others are fresh
  // contiguous arrays. Backings may be input arrays.
  std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input,
                                                const MLPredictionOptions& options = {}) const;

 private:
  MLModelDescription description_;
  std::shared_ptr<MLModelConfiguration> configuration_;
  std::unique_ptr<Network> network_;
  std::vector<std::shared_ptr<void>> storage_;
};

}  // namespace mlrt

#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/RegularFile.h"
#include "Platform/ML/MLFeatureProvider.h"
#include "Platform/ML/MLModel.h"

namespace mlrt {

// A bundle's weights file, open beside its mapping.
struct WeightsFile {
  std::filesystem::path path;
  platform::RegularFile file;
};

// One weight tensor of a bundle, widened to float32, contiguous row-major.
struct Tensor {
  std::vector<int64_t> shape;
  const float* data = nullptr;
  // Set when `data` lies in the mapped weights file: the values' byte offset in that file.
  std::shared_ptr<const WeightsFile> file;
  int64_t fileOffset = 0;

  int64_t count() const;
  // Copies elements [first, first + n) to `out`. A tensor in the weights file is read from the
  // file, not through its mapping: values needed once at load (weights packed for the products)
  // then never bring the mapped pages into memory. Throws MLError::modelLoadFailed when the file
  // can no longer be read.
  void copy(int64_t first, int64_t n, float* out) const;
};

// What a network kind is built from: the bundle's manifest and its tensors.
class BundleContents {
 public:
  std::filesystem::path path;
  std::string kind;      // the manifest's "kind"
  nlohmann::json hyper;  // the manifest's "hyper" object
  MLModelDescription description;

  bool hasTensor(std::string_view name) const;
  // Throws MLError::modelLoadFailed naming the tensor and the bundle when it is missing or its
  // shape differs from the expected one.
  const Tensor& tensor(std::string_view name, const std::vector<int64_t>& expectedShape) const;

  // Storage of the tensors (memory-mapped weights, widened copies, filled tensors); filled in by
  // the bundle loader.
  std::map<std::string, Tensor, std::less<>> tensors;
  std::vector<std::shared_ptr<void>> storage;
};

// A network kind instantiated from a bundle: immutable after construction, so predictions may
// run on several threads at once. The model keeps the bundle's tensor storage alive, so a network
// may keep Tensor::data pointers. Inputs reach predict() already checked against the model
// description (present, data type, shape with -1 as any size).
class Network {
 public:
  virtual ~Network() = default;
  // Reads the inputs and returns every output as a fresh contiguous array. The runtime copies
  // outputs into the caller's backings afterwards, so outputs may alias inputs safely.
  virtual std::map<std::string, MLMultiArrayRef> predict(const MLFeatureProvider& input) const = 0;
};

using NetworkFactory = std::function<std::unique_ptr<Network>(
    const BundleContents& contents, const MLModelConfiguration& configuration)>;

// Maps a manifest's "kind" to its implementation. Kinds register once, before loading; a second
// registration of a kind replaces the first.
void registerNetworkKind(const std::string& kind, NetworkFactory factory);
bool isNetworkKindRegistered(const std::string& kind);
// The factory of a kind; an empty function when the kind is unknown.
NetworkFactory networkKindFactory(const std::string& kind);

// Input helpers for kinds. Each throws MLError::featureMissing / featureType naming the feature.
MLMultiArrayRef requireInput(const MLFeatureProvider& input, std::string_view name);
// The array's logical elements as contiguous float32 values (any element type, any strides).
std::vector<float> readFloats(const MLMultiArray& array);
std::vector<int32_t> readInt32s(const MLMultiArray& array);

}  // namespace mlrt

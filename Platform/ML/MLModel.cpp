/*
 * Loads a model bundle into a network built by its registered kind and runs checked predictions
 * through it. load registers the built-in kinds once, reads the bundle, asks the kind's factory
 * for a network and reports its failures as modelLoadFailed. prediction checks each described
 * input, runs the network under a thread scope, checks each described output and backing, and only
 * then copies outputs into the caller's backings.
 */
#include "Platform/ML/MLModel.h"

#include <mutex>
#include <new>

#include "Platform/ML/ArrayAccess.h"
#include "Platform/ML/BundleLoader.h"
#include "Platform/ML/Linalg.h"
#include "Platform/ML/MLError.h"
#include "Platform/ML/Network.h"
#include "Platform/ML/NetworkKinds.h"

namespace mlrt {

namespace {

// Rank must match exactly; a negative described size accepts any size. Example: [1, 640, 7] fits
// [1, 640, -1], while [1, 640] does not.
bool shapeFits(const std::vector<int64_t>& shape, const std::vector<int64_t>& described) {
  if (shape.size() != described.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (described[i] >= 0 && shape[i] != described[i]) return false;
  }
  return true;
}

// The data type is checked before the shape, so an array wrong in both reports featureType.
void checkInput(const MLFeatureProvider& input, const MLFeatureDescription& description) {
  const MLMultiArrayRef array = requireInput(input, description.name);
  if (array->dataType() != description.dataType) {
    throw MLError(MLError::Code::featureType,
                  "Input feature \"" + description.name + "\" has the data type " +
                      describe(array->dataType()) + ", expected " + describe(description.dataType));
  }
  if (!shapeFits(array->shape(), description.shape)) {
    throw MLError(MLError::Code::shapeMismatch,
                  "Input feature \"" + description.name + "\" has the shape " +
                      shapeText(array->shape()) + ", expected " + shapeText(description.shape));
  }
}

std::map<std::string, MLMultiArrayRef> runNetwork(const Network& network,
                                                  const MLFeatureProvider& input, int threads) {
  // The thread count applies to products and parallel loops only while scope lives, including when
  // predict throws.
  linalg::ThreadScope scope(threads);
  try {
    return network.predict(input);
  } catch (const MLError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw MLError(MLError::Code::predictionFailed, "Not enough memory for the prediction");
  } catch (const std::exception& error) {
    throw MLError(MLError::Code::predictionFailed, error.what());
  }
}

MLMultiArrayRef producedOutput(const std::map<std::string, MLMultiArrayRef>& produced,
                               const MLFeatureDescription& description) {
  const auto found = produced.find(description.name);
  // A missing entry and a null array are both reported as predictionFailed, as is a data type or
  // shape that breaks the description below.
  if (found == produced.end() || !found->second) {
    throw MLError(MLError::Code::predictionFailed,
                  "The network produced no output \"" + description.name + "\"");
  }
  const MLMultiArrayRef& array = found->second;
  if (array->dataType() != description.dataType || !shapeFits(array->shape(), description.shape)) {
    throw MLError(MLError::Code::predictionFailed,
                  "The network produced output \"" + description.name + "\" as " +
                      describe(array->dataType()) + " " + shapeText(array->shape()) +
                      ", described as " + describe(description.dataType) + " " +
                      shapeText(description.shape));
  }
  return array;
}

void checkBacking(const std::string& name, const MLMultiArray& output,
                  const MLMultiArray& backing) {
  // Unlike the input check, the backing must equal the output's shape exactly, with no -1
  // wildcard; strides may differ, since the copy walks each array's own strides.
  if (backing.shape() != output.shape() || backing.dataType() != output.dataType()) {
    throw MLError(MLError::Code::shapeMismatch,
                  "Output backing for \"" + name + "\" is " + describe(backing.dataType()) + " " +
                      shapeText(backing.shape()) + ", the output is " +
                      describe(output.dataType()) + " " + shapeText(output.shape()));
  }
}

}  // namespace

MLModel::MLModel(MLModelDescription description,
                 std::shared_ptr<MLModelConfiguration> configuration,
                 std::unique_ptr<Network> network, std::vector<std::shared_ptr<void>> storage)
    : description_(std::move(description)),
      configuration_(std::move(configuration)),
      network_(std::move(network)),
      storage_(std::move(storage)) {}

MLModel::~MLModel() = default;

std::shared_ptr<MLModel> MLModel::load(const std::filesystem::path& bundle,
                                       std::shared_ptr<MLModelConfiguration> configuration) {
  // call_once registers the built-in kinds once per process, even when several threads load at the
  // same time.
  static std::once_flag builtinKinds;
  std::call_once(builtinKinds, registerBuiltinNetworkKinds);
  // A null configuration becomes a default one, so a model made by load always holds one.
  if (!configuration) configuration = std::make_shared<MLModelConfiguration>();

  BundleContents contents = BundleLoader::load(bundle);
  const NetworkFactory factory = networkKindFactory(contents.kind);
  if (!factory) {
    throw MLError(MLError::Code::modelLoadFailed,
                  "Unknown network kind \"" + contents.kind + "\" in " + bundle.string());
  }
  std::unique_ptr<Network> network;
  try {
    // Exception types not caught below propagate from the factory unchanged.
    network = factory(contents, *configuration);
  } catch (const MLError&) {
    throw;
  } catch (const nlohmann::json::exception& error) {
    // Any JSON error the factory raises is reported against the bundle's model.json.
    throw MLError(
        MLError::Code::modelLoadFailed,
        "Invalid hyper-parameters in " + (bundle / "model.json").string() + ": " + error.what());
  } catch (const std::bad_alloc&) {
    throw MLError(MLError::Code::modelLoadFailed, "Not enough memory to load " + bundle.string());
  }
  if (!network) {
    throw MLError(MLError::Code::modelLoadFailed,
                  "Network kind \"" + contents.kind + "\" made no network for " + bundle.string());
  }
  // The bundle's storage moves into the model alongside the network that may read its tensors in
  // place.
  return std::make_shared<MLModel>(std::move(contents.description), std::move(configuration),
                                   std::move(network), std::move(contents.storage));
}

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input,
                                                       const MLPredictionOptions& options) const {
  // Only described inputs are checked; extra features in the provider are not read here.
  for (const auto& [name, description] : description_.inputDescriptionsByName) {
    checkInput(input, description);
  }
  // A model constructed without a configuration runs with 0, one thread per hardware thread.
  const int threads = configuration_ ? configuration_->cpuThreads : 0;
  const auto produced = runNetwork(*network_, input, threads);

  // Every output and backing is checked before any backing is written, so a mismatch leaves
  // the caller's arrays (which may be the inputs) untouched.
  std::map<std::string, MLFeatureValue> outputs;
  std::vector<std::pair<MLMultiArrayRef, MLMultiArrayRef>> writes;
  // Outputs the network makes beyond the description are dropped.
  for (const auto& [name, description] : description_.outputDescriptionsByName) {
    MLMultiArrayRef array = producedOutput(produced, description);
    const auto backing = options.outputBackings.find(name);
    if (backing != options.outputBackings.end() && backing->second) {
      checkBacking(name, *array, *backing->second);
      writes.emplace_back(array, backing->second);
      array = backing->second;
    }
    outputs.emplace(name, MLFeatureValue::multiArray(std::move(array)));
  }
  // The returned provider holds the backings themselves, so callers find the copied values in
  // their own arrays.
  for (const auto& [fresh, backing] : writes) detail::copyElements(*fresh, *backing);
  return std::make_shared<MLDictionaryFeatureProvider>(std::move(outputs));
}

}  // namespace mlrt

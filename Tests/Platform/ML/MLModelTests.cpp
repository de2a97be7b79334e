/*
 * Loads models from bundles written into a per-test temporary directory and checks what `MLModel`
 * does with them. `SetUpTestSuite` registers the two network kinds defined here. A bundle's
 * manifest JSON names one of those kinds, and `MLModel::load` builds that kind's network from the
 * bundle contents. `prediction` checks the features against the manifest's inputs, runs the
 * network's `predict`, and copies described outputs into caller backings when options supply them.
 * Other tests cover load failures, concurrent predictions on one model and the dictionary feature
 * provider.
 */
#include "Platform/ML/MLModel.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "Platform/ML/MLError.h"
#include "Platform/ML/Network.h"
#include "Tests/Support/BundleFixture.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace {

using mlrt::MLDictionaryFeatureProvider;
using mlrt::MLError;
using mlrt::MLFeatureValue;
using mlrt::MLModel;
using mlrt::MLModelConfiguration;
using mlrt::MLMultiArray;
using mlrt::MLMultiArrayDataType;
using mlrt::MLMultiArrayRef;
using mlrt::MLPredictionOptions;
using nlohmann::json;

// y = x + bias, for "x" of shape [1, n].
class BiasNetwork final : public mlrt::Network {
 public:
  // The bias comes from the bundle's "bias" tensor, built by the "test_bias" factory with width
  // elements.
  explicit BiasNetwork(const mlrt::Tensor& bias) : bias_(bias) {}

  std::map<std::string, MLMultiArrayRef> predict(
      const mlrt::MLFeatureProvider& input) const override {
    const MLMultiArrayRef x = mlrt::requireInput(input, "x");
    std::vector<float> values = mlrt::readFloats(*x);
    // The output takes x's shape but is a newly allocated array, so a strided x still yields a
    // densely laid out y.
    auto y = MLMultiArray::make(x->shape(), MLMultiArrayDataType::Float32);
    for (size_t i = 0; i < values.size(); ++i) {
      // The bias repeats by index modulo its length; with x = 1, 2, 3 and bias 10, 20, 30 this
      // gives 11, 22, 33.
      y->setNumber(static_cast<int64_t>(i), values[i] + bias_.data[i % bias_.count()]);
    }
    return {{"y", y}};
  }

 private:
  mlrt::Tensor bias_;
};

// The decoder's aliasing pattern: h_out = h_in + c_in and c_out = c_in - h_in, where the caller
// passes h_in and c_in as the backings of h_out and c_out.
class MemoryNetwork final : public mlrt::Network {
 public:
  std::map<std::string, MLMultiArrayRef> predict(
      const mlrt::MLFeatureProvider& input) const override {
    // Both inputs are copied into vectors before any output is written, so the outputs depend only
    // on the values the inputs had on entry.
    const std::vector<float> h = mlrt::readFloats(*mlrt::requireInput(input, "h_in"));
    const std::vector<float> c = mlrt::readFloats(*mlrt::requireInput(input, "c_in"));
    auto hOut = MLMultiArray::make({2, 1, 3}, MLMultiArrayDataType::Float32);
    auto cOut = MLMultiArray::make({2, 1, 3}, MLMultiArrayDataType::Float32);
    // Six is the element count of the fixed shape [2, 1, 3].
    for (int64_t i = 0; i < 6; ++i) {
      hOut->setNumber(i, h[static_cast<size_t>(i)] + c[static_cast<size_t>(i)]);
      cOut->setNumber(i, c[static_cast<size_t>(i)] - h[static_cast<size_t>(i)]);
    }
    // "scratch" is not in the manifest's outputs; the backing test checks that the model drops it
    // from the result.
    return {{"h_out", hOut}, {"c_out", cOut}, {"scratch", cOut}};
  }
};

// Builds one manifest feature entry; a -1 in the shape accepts any size at that position, as the
// input checks below show for [1, -1].
json feature(const std::string& name, const std::string& type, std::vector<int64_t> shape) {
  return {{"name", name}, {"dataType", type}, {"shape", shape}};
}

class MLModelTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, so every bundle written later can name either kind.
  static void SetUpTestSuite() {
    mlrt::registerNetworkKind(
        "test_bias", [](const mlrt::BundleContents& contents, const MLModelConfiguration&) {
          // A non-integer "width" makes `get<int64_t>` throw a JSON type error; the load-failure
          // test expects `load` to report this as `modelLoadFailed` with "Invalid
          // hyper-parameters".
          const int64_t width = contents.hyper.at("width").get<int64_t>();
          return std::make_unique<BiasNetwork>(contents.tensor("bias", {width}));
        });
    mlrt::registerNetworkKind("test_memory",
                              [](const mlrt::BundleContents&, const MLModelConfiguration&) {
                                return std::make_unique<MemoryNetwork>();
                              });
  }

  // The name parameter lets one test write a second bundle beside the first in the same directory.
  std::filesystem::path writeBiasBundle(const std::string& name = "Bias.mlmodelc") {
    std::vector<uint8_t> weights;
    // `offset` is where the three floats start in the weights; the manifest's 12 bytes is 3 floats
    // of 4 bytes each.
    const int64_t offset = testsupport::appendFloats(weights, {10.0f, 20.0f, 30.0f});
    const json manifest = {
        {"kind", "test_bias"},
        {"inputs", json::array({feature("x", "float32", {1, -1})})},
        {"outputs", json::array({feature("y", "float32", {1, -1})})},
        {"hyper", {{"width", 3}}},
        {"tensors", {{"bias", {{"shape", {3}}, {"offset", offset}, {"bytes", 12}}}}}};
    const auto path = directory_.path() / name;
    testsupport::writeBundle(path, manifest.dump(), weights);
    return path;
  }

  // This kind reads neither hyper-parameters nor tensors, so the bundle is written without
  // weights.
  std::shared_ptr<MLModel> loadMemoryModel() {
    const json manifest = {{"kind", "test_memory"},
                           {"inputs", json::array({feature("h_in", "float32", {2, 1, 3}),
                                                   feature("c_in", "float32", {2, 1, 3})})},
                           {"outputs", json::array({feature("h_out", "float32", {2, 1, 3}),
                                                    feature("c_out", "float32", {2, 1, 3})})}};
    const auto path = directory_.path() / "Memory.mlmodelc";
    testsupport::writeBundle(path, manifest.dump());
    return MLModel::load(path, nullptr);
  }

  // Fills elements in linear index order; any elements beyond `values` keep their initial
  // contents.
  static MLMultiArrayRef filled(std::vector<int64_t> shape, std::vector<float> values) {
    auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::Float32);
    for (size_t i = 0; i < values.size(); ++i) {
      array->setNumber(static_cast<int64_t>(i), values[i]);
    }
    return array;
  }

  // Reads through the linear index, so a strided array comes back in logical order rather than
  // storage order.
  static std::vector<double> numbers(const MLMultiArray& array) {
    std::vector<double> result;
    for (int64_t i = 0; i < array.count(); ++i) result.push_back(array.number(i));
    return result;
  }

  // gtest builds a fresh fixture for each test, so each test writes into its own directory.
  testsupport::TemporaryDirectory directory_{"ml-model"};
};

TEST_F(MLModelTest, LoadKeepsConfigurationAndDescription) {
  auto configuration = std::make_shared<MLModelConfiguration>();
  configuration->computeUnits = static_cast<mlrt::MLComputeUnits>(7);  // any raw value is kept
  auto model = MLModel::load(writeBiasBundle(), configuration);
  // The pointers compare equal, so the model keeps the caller's configuration object rather than a
  // copy of it.
  EXPECT_EQ(model->configuration(), configuration);
  EXPECT_EQ(static_cast<int>(model->configuration()->computeUnits), 7);
  EXPECT_EQ(model->modelDescription().inputDescriptionsByName.count("x"), 1u);
  EXPECT_EQ(model->modelDescription().outputDescriptionsByName.at("y").shape,
            (std::vector<int64_t>{1, -1}));

  // A null configuration is replaced by a default one whose compute units are `all`.
  auto defaulted = MLModel::load(writeBiasBundle("Other.mlmodelc"), nullptr);
  ASSERT_NE(defaulted->configuration(), nullptr);
  EXPECT_EQ(defaulted->configuration()->computeUnits, mlrt::MLComputeUnits::all);
}

TEST_F(MLModelTest, PredictionRunsTheKindOnStridedInputsAndIgnoresExtraFeatures) {
  auto model = MLModel::load(writeBiasBundle(), nullptr);
  // A [1, 3] row padded to 16 elements, as the aligned-array helper lays it out.
  std::vector<float> storage(16, 99.0f);
  storage[0] = 1.0f;
  storage[1] = 2.0f;
  storage[2] = 3.0f;
  // With one row, only the inner stride matters: x reads offsets 0, 1 and 2, and the 99 padding is
  // never read.
  auto x = MLMultiArray::make({.dataPointer = storage.data(),
                               .shape = {1, 3},
                               .dataType = MLMultiArrayDataType::Float32,
                               .strides = {16, 1}});
  MLDictionaryFeatureProvider input(
      {{"x", MLFeatureValue::multiArray(x)}, {"unused", MLFeatureValue::multiArray(x)}});
  // 1 + 10, 2 + 20 and 3 + 30 give the expected y; the "unused" feature neither fails the check
  // nor appears in the output.
  auto output = model->prediction(input);
  EXPECT_EQ(output->featureNames(), (std::vector<std::string>{"y"}));
  EXPECT_EQ(numbers(*output->featureValue("y")->multiArrayValue()),
            (std::vector<double>{11.0, 22.0, 33.0}));
}

// Each case must be rejected with its error code and a description containing the given text.
TEST_F(MLModelTest, InputsAreCheckedAgainstTheDescription) {
  auto model = MLModel::load(writeBiasBundle(), nullptr);
  struct Case {
    const char* name;
    std::map<std::string, MLFeatureValue> features;
    MLError::Code code;
    std::string message;
  };
  const Case cases[] = {
      {"missing", {}, MLError::Code::featureMissing, "Input feature \"x\" is missing"},
      {"no array",
       {{"x", MLFeatureValue::multiArray(nullptr)}},
       MLError::Code::featureType,
       "Input feature \"x\" is not a multi-array"},
      {"wrong type",
       {{"x", MLFeatureValue::multiArray(MLMultiArray::make({1, 3}, MLMultiArrayDataType::Int32))}},
       MLError::Code::featureType,
       "Input feature \"x\" has the data type Int32, expected Float32"},
      {"wrong rank",
       {{"x", MLFeatureValue::multiArray(MLMultiArray::make({3}, MLMultiArrayDataType::Float32))}},
       MLError::Code::shapeMismatch,
       "Input feature \"x\" has the shape [3], expected [1, -1]"},
      {"wrong size",
       {{"x",
         MLFeatureValue::multiArray(MLMultiArray::make({2, 3}, MLMultiArrayDataType::Float32))}},
       MLError::Code::shapeMismatch,
       "has the shape [2, 3]"},
  };
  // A case that returns normally is recorded as a failure; an exception other than `MLError` would
  // escape and fail the test.
  for (const Case& c : cases) {
    try {
      model->prediction(MLDictionaryFeatureProvider(c.features));
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const MLError& error) {
      EXPECT_EQ(error.code(), c.code) << c.name;
      EXPECT_NE(error.localizedDescription().find(c.message), std::string::npos)
          << c.name << ": " << error.localizedDescription();
    }
  }
}

// h and c are both the inputs and the backings of the outputs, the way the decoder passes its
// state.
TEST_F(MLModelTest, BackingsThatAreTheInputsReceiveTheNewValues) {
  auto model = loadMemoryModel();
  auto h = filled({2, 1, 3}, {1, 2, 3, 4, 5, 6});
  auto c = filled({2, 1, 3}, {10, 20, 30, 40, 50, 60});
  MLDictionaryFeatureProvider input(
      {{"h_in", MLFeatureValue::multiArray(h)}, {"c_in", MLFeatureValue::multiArray(c)}});
  MLPredictionOptions options;
  options.outputBackings = {{"h_out", h}, {"c_out", c}};

  // With h_in = 1 and c_in = 10 at index 0, h_out is 11 and c_out is 9; if h had been overwritten
  // before c_out was computed, c_out would be 10 - 11 = -1.
  auto output = model->prediction(input, options);
  EXPECT_EQ(output->featureValue("h_out")->multiArrayValue(), h);  // the very same object
  EXPECT_EQ(output->featureValue("c_out")->multiArrayValue(), c);
  // Each output is computed from the old values of both inputs.
  EXPECT_EQ(numbers(*h), (std::vector<double>{11, 22, 33, 44, 55, 66}));
  EXPECT_EQ(numbers(*c), (std::vector<double>{9, 18, 27, 36, 45, 54}));
  // Only the described outputs are returned.
  EXPECT_EQ(output->featureNames(), (std::vector<std::string>{"c_out", "h_out"}));
}

// Shape [2, 1, 3] with strides {16, 16, 1} puts element (i, 0, k) at offset 16i + k, so only
// offsets 0 to 2 and 16 to 18 may receive h_out = 1 + 2 = 3.
TEST_F(MLModelTest, BackingsAreWrittenThroughTheirStrides) {
  auto model = loadMemoryModel();
  auto h = filled({2, 1, 3}, {1, 1, 1, 1, 1, 1});
  auto c = filled({2, 1, 3}, {2, 2, 2, 2, 2, 2});
  std::vector<float> storage(32, -5.0f);  // innermost padded to 16
  auto backing = MLMultiArray::make({.dataPointer = storage.data(),
                                     .shape = {2, 1, 3},
                                     .dataType = MLMultiArrayDataType::Float32,
                                     .strides = {16, 16, 1}});
  MLPredictionOptions options;
  options.outputBackings = {{"h_out", backing}};
  auto output =
      model->prediction(MLDictionaryFeatureProvider({{"h_in", MLFeatureValue::multiArray(h)},
                                                     {"c_in", MLFeatureValue::multiArray(c)}}),
                        options);
  EXPECT_EQ(output->featureValue("h_out")->multiArrayValue(), backing);
  for (size_t i = 0; i < storage.size(); ++i) {
    // `i % 16 < 3` picks exactly those six logical offsets; every other offset must keep the -5
    // padding.
    const bool logical = i % 16 < 3;
    EXPECT_EQ(storage[i], logical ? 3.0f : -5.0f) << "offset " << i;
  }
  // Without a backing the output is a fresh array.
  auto cOut = output->featureValue("c_out")->multiArrayValue();
  EXPECT_NE(cOut, c);
  // c_out is 2 - 1 = 1 everywhere.
  EXPECT_EQ(numbers(*cOut), (std::vector<double>(6, 1.0)));
}

// Every case pairs a valid backing for h_out with a bad one for c_out. The data type case also
// reports `shapeMismatch`.
TEST_F(MLModelTest, MismatchedBackingFailsBeforeAnyBackingIsWritten) {
  auto model = loadMemoryModel();
  struct Case {
    const char* name;
    MLMultiArrayRef badBacking;
  };
  const Case cases[] = {
      {"shape", MLMultiArray::make({1, 2, 3}, MLMultiArrayDataType::Float32)},
      {"rank", MLMultiArray::make({6}, MLMultiArrayDataType::Float32)},
      {"type", MLMultiArray::make({2, 1, 3}, MLMultiArrayDataType::Float16)},
  };
  for (const Case& c : cases) {
    // h is rebuilt for each case so that a write by an earlier case cannot hide a write by a later
    // one.
    auto h = filled({2, 1, 3}, {1, 2, 3, 4, 5, 6});
    auto cIn = filled({2, 1, 3}, {1, 1, 1, 1, 1, 1});
    MLPredictionOptions options;
    options.outputBackings = {{"h_out", h}, {"c_out", c.badBacking}};
    try {
      model->prediction(MLDictionaryFeatureProvider({{"h_in", MLFeatureValue::multiArray(h)},
                                                     {"c_in", MLFeatureValue::multiArray(cIn)}}),
                        options);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const MLError& error) {
      EXPECT_EQ(error.code(), MLError::Code::shapeMismatch) << c.name;
      EXPECT_NE(error.localizedDescription().find("Output backing for \"c_out\""),
                std::string::npos)
          << error.localizedDescription();
    }
    // h is both the input and the valid backing; if it still holds 1 to 6, the backings were
    // checked before any of them was written.
    EXPECT_EQ(numbers(*h), (std::vector<double>{1, 2, 3, 4, 5, 6})) << c.name;
  }
}

// Eight threads each run 50 predictions on one shared model.
TEST_F(MLModelTest, ConcurrentPredictionsOnOneModelAgree) {
  auto model = MLModel::load(writeBiasBundle(), nullptr);
  std::vector<std::thread> threads;
  std::vector<std::vector<double>> results(8);
  for (size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int run = 0; run < 50; ++run) {
        // Thread t feeds t, 0, 1, so its y must be 10 + t, 20, 31.
        auto x = filled({1, 3}, {static_cast<float>(t), 0.0f, 1.0f});
        auto output =
            model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue::multiArray(x)}}));
        // Only thread t writes `results[t]`, and the joins below happen before any read, so the
        // vector needs no lock.
        results[t] = numbers(*output->featureValue("y")->multiArrayValue());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (size_t t = 0; t < results.size(); ++t) {
    EXPECT_EQ(results[t], (std::vector<double>{10.0 + static_cast<double>(t), 20.0, 31.0}));
  }
}

// All cases reuse one path, and each must fail with `modelLoadFailed` and a description containing
// its text.
TEST_F(MLModelTest, LoadFailuresAreModelErrors) {
  struct Case {
    const char* name;
    json manifest;
    std::string message;
  };
  const Case cases[] = {
      {"unknown kind",
       {{"kind", "no_such_kind"}, {"inputs", json::array()}, {"outputs", json::array()}},
       "Unknown network kind \"no_such_kind\""},
      {"kind rejects its hyper-parameters",
       {{"kind", "test_bias"},
        {"inputs", json::array()},
        {"outputs", json::array()},
        {"hyper", {{"width", "three"}}}},
       "Invalid hyper-parameters in "},
      {"kind misses its tensor",
       {{"kind", "test_bias"},
        {"inputs", json::array()},
        {"outputs", json::array()},
        {"hyper", {{"width", 3}}}},
       "Tensor \"bias\" is missing in "},
  };
  for (const Case& c : cases) {
    const auto path = directory_.path() / "Broken.mlmodelc";
    // Removes the previous case's bundle so that no stale file from it is left behind.
    std::filesystem::remove_all(path);
    testsupport::writeBundle(path, c.manifest.dump());
    try {
      MLModel::load(path, nullptr);
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const MLError& error) {
      EXPECT_EQ(error.code(), MLError::Code::modelLoadFailed) << c.name;
      EXPECT_NE(error.localizedDescription().find(c.message), std::string::npos)
          << c.name << ": " << error.localizedDescription();
    }
  }
}

// The features are stored in reverse order; their names come back sorted.
TEST_F(MLModelTest, DictionaryProviderListsAndFindsItsFeatures) {
  auto a = MLMultiArray::make({1}, MLMultiArrayDataType::Int32);
  MLDictionaryFeatureProvider provider(
      {{"b", MLFeatureValue::multiArray(a)}, {"a", MLFeatureValue::multiArray(nullptr)}});
  EXPECT_EQ(provider.featureNames(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(provider.featureValue("b")->multiArrayValue(), a);
  // A null multi-array is stored and returned as null, and is not treated as missing.
  EXPECT_EQ(provider.featureValue("a")->multiArrayValue(), nullptr);
  // Lookups are case-sensitive, and an absent name yields an empty optional rather than an
  // exception.
  EXPECT_FALSE(provider.featureValue("B").has_value());
}

}  // namespace

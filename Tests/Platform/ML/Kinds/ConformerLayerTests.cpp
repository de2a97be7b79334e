/*
 * Compares ConformerLayerStack and the full fastconformer_encoder kind against a float64 reference
 * read from conformer_golden.json. For the layer tests, goldenContents turns the file's weights
 * into in-memory BundleContents and goldenConfig turns its config into a ConformerConfig, so no
 * bundle loader is involved. The encoder test instead writes the same weights as a bundle on disk
 * and runs a prediction through it. Each named case sets the frames, the valid length, bias and
 * x-scaling. Outputs must match within kTolerance, stay under 1 % relative error with int8
 * products, and broken tensors or configs must be refused with MLError.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/ML/Kinds/ConformerLayerStack.h"
#include "Platform/ML/Linalg.h"
#include "Platform/ML/MLError.h"
#include "Platform/ML/MLFeatureProvider.h"
#include "Tests/Support/KindFixture.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace {

using mlrt::BundleContents;
using mlrt::ConformerConfig;
using mlrt::ConformerLayerStack;
using mlrt::MLError;
using nlohmann::json;

// Written by conformer_reference.py: NeMo's layer re-stated in float64 numpy, two layers of
// d_model 16, 2 heads, feed-forward 64, kernel 9 over 13 frames.
const json& golden() {
  // Parsed once, on first use, and shared by every test in this file.
  static const json data = [] {
    std::ifstream file(MURMEL_SOURCE_DIR "/Tests/Platform/ML/Kinds/conformer_golden.json");
    return json::parse(file);
  }();
  return data;
}

// A linear search over the cases by name; an unknown name throws instead of returning a reference
// to nothing.
const json& goldenCase(const std::string& name) {
  for (const json& testCase : golden()["cases"]) {
    if (testCase["name"] == name) return testCase;
  }
  throw std::runtime_error("no golden case " + name);
}

// Float32 math against a float64 reference on outputs of magnitude ≤ 3: rounding of ~6e-8 per
// operation, amplified by the layer norms and the attention softmax over two layers, reaches
// 5e-7 here. 1e-5 leaves twentyfold headroom for other compilers and thread splits, while a wrong
// relative position, mask or bias moves outputs by 1e-2 or more.
constexpr float kTolerance = 1e-5f;

// The vector moves into shared storage before data() is taken, so the Tensor's raw pointer stays
// valid for as long as contents holds the shared_ptr.
void addTensor(BundleContents& contents, const std::string& name, std::vector<int64_t> shape,
               std::vector<float> values) {
  auto storage = std::make_shared<std::vector<float>>(std::move(values));
  contents.tensors[name] = mlrt::Tensor{std::move(shape), storage->data()};
  contents.storage.push_back(storage);
}

BundleContents goldenContents() {
  BundleContents contents;
  contents.path = "golden-conformer";
  // Every golden weight of both layers enters contents under its own name.
  for (const auto& [name, tensor] : golden()["weights"].items()) {
    addTensor(contents, name, tensor["shape"].get<std::vector<int64_t>>(),
              tensor["data"].get<std::vector<float>>());
  }
  return contents;
}

// Only useBias varies between cases; every other field comes from the file's config.
ConformerConfig goldenConfig(bool useBias) {
  const json& config = golden()["config"];
  ConformerConfig result;
  result.modelDim = config["modelDim"];
  result.heads = config["heads"];
  result.feedForwardDim = config["feedForwardDim"];
  result.convKernel = config["convKernel"];
  result.layerNormEpsilon = config["layerNormEpsilon"];
  result.batchNormEpsilon = config["batchNormEpsilon"];
  result.useBias = useBias;
  return result;
}

int64_t goldenLayers() {
  return golden()["config"]["layers"];
}

class ConformerLayerTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ConformerLayerTest, MatchesReferenceOnEveryFrame) {
  const json& testCase = goldenCase(GetParam());
  const int64_t frames = testCase["frames"];
  const int64_t length = testCase["length"];
  const auto expected = testCase["output"].get<std::vector<float>>();
  const BundleContents contents = goldenContents();
  // Three threads split the frames and heads unevenly; one thread runs everything inline.
  const ConformerLayerStack stack(contents, goldenConfig(testCase["useBias"]), goldenLayers());
  for (int threads : {1, 3}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const mlrt::linalg::ThreadScope scope(threads);
    // A longer window first: the stack reuses its scratch and must refit its position table.
    std::vector<float> longer(static_cast<size_t>(2 * frames * 16), 0.5f);
    // Runs in place over the given frames; the third argument is the number of valid frames.
    stack.forward(longer.data(), 2 * frames, 2 * frames);
    auto x = testCase["input"].get<std::vector<float>>();
    // The encoder's x-scaling, which the reference applies before the layers.
    if (testCase["xscaling"]) {
      // x.size() / frames is the model width, 16, so each value is multiplied by 4.
      for (float& value : x) value *= std::sqrt(static_cast<float>(x.size() / frames));
    }
    // Frames from length on are masked, yet the loop below checks every frame against the
    // reference.
    stack.forward(x.data(), frames, length);
    ASSERT_EQ(x.size(), expected.size());
    for (size_t i = 0; i < x.size(); ++i) {
      // The layout is row-major frames × 16: i / 16 is the frame and i % 16 is the dimension.
      ASSERT_NEAR(x[i], expected[i], kTolerance) << "frame " << i / 16 << " dim " << i % 16;
    }
  }
}

// 8-bit linear layers: the output stays near the reference (measured 0.2–0.5 % relative error
// through the two layers; the bound leaves twice that).
TEST_P(ConformerLayerTest, StaysNearTheReferenceWithInt8Products) {
  const json& testCase = goldenCase(GetParam());
  const int64_t frames = testCase["frames"];
  const auto expected = testCase["output"].get<std::vector<float>>();
  ConformerConfig config = goldenConfig(testCase["useBias"]);
  config.linearPrecision = mlrt::linalg::Precision::int8;
  const BundleContents contents = goldenContents();
  const ConformerLayerStack stack(contents, config, goldenLayers());
  auto x = testCase["input"].get<std::vector<float>>();
  if (testCase["xscaling"]) {
    for (float& value : x) value *= std::sqrt(static_cast<float>(x.size() / frames));
  }
  stack.forward(x.data(), frames, testCase["length"]);
  double difference = 0;
  double norm = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    difference += std::pow(x[i] - expected[i], 2);
    norm += std::pow(expected[i], 2);
  }
  // Relative L2 error: the square root of the summed squared differences over the summed squared
  // reference values.
  const double relativeError = std::sqrt(difference / norm);
  EXPECT_LT(relativeError, 0.01);
  EXPECT_GT(relativeError, 0.0) << "the products did not run in 8 bits";
}

// The parameter names are the golden case names that goldenCase looks up.
INSTANTIATE_TEST_SUITE_P(Golden, ConformerLayerTest,
                         ::testing::Values("masked", "masked_xscaling", "full_length", "all_masked",
                                           "unbiased_masked_xscaling"),
                         [](const auto& info) { return info.param; });

// The whole kind from a bundle on disk: masked dw_striding subsampling of 60 mel frames (45 valid)
// to 8 frames (6 valid), x-scaling, then the two golden layers.
TEST(FastConformerEncoderLayersTest, SubsamplingAndLayersMatchTheReference) {
  const json& config = golden()["config"];
  const json& encoder = golden()["encoder"];
  const int64_t d = config["modelDim"];
  const int64_t featIn = encoder["featIn"];
  const int64_t melFrames = encoder["melFrames"];
  const int64_t frames = encoder["frames"];
  json tensors = json::object();
  for (const auto& [name, tensor] : golden()["weights"].items()) {
    // Turns each golden weight into a manifest tensor entry for the bundle written below.
    tensors[name] = testsupport::tensor(tensor["shape"].get<std::vector<int64_t>>(),
                                        tensor["data"].get<std::vector<float>>());
  }
  testsupport::TemporaryDirectory directory;
  // Hyper gives the feed-forward width as a multiple of d_model, so feedForwardDim is divided by
  // d; output_layout BTD yields the [1, frames, d] shape checked below.
  const auto bundle = testsupport::writeBundle(
      directory.path() / "Encoder.mlmodelc",
      {.kind = "fastconformer_encoder",
       .inputs = {testsupport::feature("mel", "float32", {1, featIn, -1}),
                  testsupport::feature("mel_length", "int32", {1})},
       .outputs = {testsupport::feature("encoder", "float32", {1, -1, d}),
                   testsupport::feature("encoder_length", "int32", {1})},
       .hyper = {{"feat_in", featIn},
                 {"d_model", d},
                 {"n_layers", config["layers"]},
                 {"n_heads", config["heads"]},
                 {"ff_expansion_factor", config["feedForwardDim"].get<int64_t>() / d},
                 {"conv_kernel_size", config["convKernel"]},
                 {"subsampling_conv_channels", encoder["channels"]},
                 {"xscaling", encoder["xscaling"]},
                 {"output_layout", "BTD"}},
       .tensors = tensors});

  // The preprocessor's layout: [1, features, frames].
  const auto timeMajor = encoder["mel"].get<std::vector<float>>();
  std::vector<float> mel(timeMajor.size());
  for (int64_t t = 0; t < melFrames; ++t) {
    // The golden mel is time-major [t][f], while the input wants [f][t], so value (t, f) moves to
    // f × melFrames + t; for example, t = 1 and f = 0 lands at index melFrames.
    for (int64_t f = 0; f < featIn; ++f) mel[f * melFrames + t] = timeMajor[t * featIn + f];
  }
  mlrt::MLDictionaryFeatureProvider input(
      {{"mel",
        mlrt::MLFeatureValue::multiArray(testsupport::floatArray({1, featIn, melFrames}, mel))},
       {"mel_length", mlrt::MLFeatureValue::multiArray(
                          testsupport::int32Array({1}, encoder["melLength"].get<int32_t>()))}});
  const auto output = testsupport::load(bundle, 2)->prediction(input);

  // The encoder length must equal the reference's valid frame count after subsampling.
  EXPECT_EQ(output->featureValue("encoder_length")->multiArrayValue()->number(0),
            encoder["length"].get<double>());
  const auto encoded = output->featureValue("encoder")->multiArrayValue();
  ASSERT_EQ(encoded->shape(), (std::vector<int64_t>{1, frames, d}));
  const std::vector<float> values = testsupport::floats(encoded);
  const auto expected = encoder["output"].get<std::vector<float>>();
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_NEAR(values[i], expected[i], kTolerance) << "frame " << i / d << " dim " << i % d;
  }
}

struct BrokenBundle {
  std::string description;
  std::string tensor;
  std::vector<int64_t> shape;  // empty: the tensor is removed
};

TEST(ConformerLayerLoadTest, RejectsMissingOrMisshapenTensorsNamingThem) {
  const std::vector<BrokenBundle> cases = {
      {"missing batch-norm statistics", "layers.1.conv.batch_norm.running_var", {}},
      {"missing position bias", "layers.0.self_attn.pos_bias_v", {}},
      {"depthwise kernel of another size", "layers.1.conv.depthwise_conv.weight", {16, 1, 7}},
      {"pointwise convolution without its kernel axis",
       "layers.0.conv.pointwise_conv1.weight",
       {32, 16}},
  };
  for (const BrokenBundle& broken : cases) {
    SCOPED_TRACE(broken.description);
    BundleContents contents = goldenContents();
    if (broken.shape.empty()) {
      contents.tensors.erase(broken.tensor);
    } else {
      // Only the shape changes and the data still points to the original values, so only a shape
      // check can catch the mismatch.
      contents.tensors[broken.tensor].shape = broken.shape;
    }
    try {
      // A temporary whose constructor must throw, with a message that names the broken tensor.
      ConformerLayerStack(contents, goldenConfig(true), goldenLayers());
      ADD_FAILURE() << "loaded";
    } catch (const MLError& error) {
      EXPECT_EQ(error.code(), MLError::Code::modelLoadFailed);
      EXPECT_NE(error.localizedDescription().find(broken.tensor), std::string::npos)
          << error.localizedDescription();
    }
  }
}

TEST(ConformerLayerLoadTest, RejectsHeadsThatDoNotDivideTheModelWidth) {
  ConformerConfig config = goldenConfig(true);
  // The golden width of 16 is not a multiple of 3, so the constructor must refuse this config.
  config.heads = 3;
  EXPECT_THROW(ConformerLayerStack(goldenContents(), config, goldenLayers()), MLError);
}

}  // namespace

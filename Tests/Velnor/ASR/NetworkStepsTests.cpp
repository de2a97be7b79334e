/*
 * Tests NetworkSteps, the ASR helpers that build model inputs and read model outputs. One test
 * registers a network kind that doubles its input, writes a bundle manifest for it into a
 * temporary directory, loads it, and runs predict with and without its input. The other tests
 * check the preprocessor's audio and length arrays, scalar Int32 arrays, requireOutput's errors,
 * how decoder state takes over new hidden and cell arrays, and the joint network's two-feature
 * input.
 */
#include "Velnor/ASR/NetworkSteps.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Platform/ML/MLError.h"
#include "Platform/ML/Network.h"
#include "Tests/Support/ArrayFixture.h"
#include "Tests/Support/BundleFixture.h"
#include "Tests/Support/TemporaryDirectory.h"
#include "Tests/Support/UsedDecoderState.h"
#include "Velnor/ASR/ANEOptimizer.h"
#include "Velnor/ASR/ASRError.h"
#include "Velnor/ASR/MLArrayCache.h"

namespace velnor {
namespace {

using mlrt::MLFeatureValue;
using mlrt::MLMultiArray;
using mlrt::MLMultiArrayDataType;
using mlrt::MLMultiArrayRef;
using testsupport::holdsOnly;

// y = 2x for "x" of shape [1, 3].
class DoublingNetwork final : public mlrt::Network {
 public:
  // Reads three floats from input "x" and returns a fresh [1, 3] Float32 array "y" holding each
  // value doubled.
  std::map<std::string, mlrt::MLMultiArrayRef> predict(
      const mlrt::MLFeatureProvider& input) const override {
    const auto values = mlrt::readFloats(*mlrt::requireInput(input, "x"));
    auto y = mlrt::MLMultiArray::make({1, 3}, MLMultiArrayDataType::Float32);
    for (int64_t i = 0; i < 3; ++i) y->setNumber(i, 2.0 * values[static_cast<size_t>(i)]);
    return {{"y", y}};
  }
};

TEST(NetworkStepsTest, PredictRunsThePredictionAndPassesItsErrorOn) {
  // The kind name links the manifest's "kind" field to this factory, so loading the bundle below
  // builds a DoublingNetwork.
  mlrt::registerNetworkKind("test_doubling",
                            [](const mlrt::BundleContents&, const mlrt::MLModelConfiguration&) {
                              return std::make_unique<DoublingNetwork>();
                            });
  testsupport::TemporaryDirectory directory("compat-prediction");
  const nlohmann::json feature = {{"name", "x"}, {"dataType", "float32"}, {"shape", {1, 3}}};
  nlohmann::json output = feature;
  output["name"] = "y";
  const nlohmann::json manifest = {{"kind", "test_doubling"},
                                   {"inputs", nlohmann::json::array({feature})},
                                   {"outputs", nlohmann::json::array({output})}};
  // The manifest declares one float32 input "x" and one float32 output "y", both of shape [1, 3],
  // matching what predict reads and writes.
  testsupport::writeBundle(directory.path() / "Doubling.mlmodelc", manifest.dump());
  auto model = mlrt::MLModel::load(directory.path() / "Doubling.mlmodelc", nullptr);

  // The input comes from the aligned helper: [1, 3] padded to 16 elements.
  auto x = ANEOptimizer::createANEAlignedArray({1, 3}, MLMultiArrayDataType::Float32);
  // x holds 1, 2 and 3, so y must come out as 2, 4 and 6.
  for (int64_t i = 0; i < 3; ++i) x->setNumber(i, static_cast<double>(i + 1));
  auto backing = ANEOptimizer::createANEAlignedArray({1, 3}, MLMultiArrayDataType::Float32);
  mlrt::MLPredictionOptions options;
  // With a backing given for "y", the result's "y" must be that backing array itself, filled in
  // place: 2 × 1 = 2 at index 0 and 2 × 3 = 6 at index 2.
  options.outputBackings = {{"y", backing}};
  auto result = NetworkSteps::predict(
      *model, mlrt::MLDictionaryFeatureProvider({{"x", mlrt::MLFeatureValue::multiArray(x)}}),
      options);
  EXPECT_EQ(result->featureValue("y")->multiArrayValue(), backing);
  EXPECT_EQ(backing->number(0), 2.0);
  EXPECT_EQ(backing->number(2), 6.0);

  // An empty input makes the prediction fail, and NetworkSteps::predict lets the MLError through
  // with its featureMissing code rather than wrapping it.
  try {
    NetworkSteps::predict(*model, mlrt::MLDictionaryFeatureProvider({}), {});
    FAIL() << "no error";
  } catch (const mlrt::MLError& error) {
    EXPECT_EQ(error.code(), mlrt::MLError::Code::featureMissing);
  }
}

TEST(NetworkStepsTest, PreprocessorInputHoldsTheSamplesAndTheGivenOrFullLength) {
  struct Case {
    size_t samples;
    std::optional<int64_t> actualLength;
    double expectedLength;
  };
  // A given length is kept: 240000 samples with length 16000 give 16000. With no length the full
  // sample count is used, so 25600 samples give 25600.
  const std::vector<Case> cases = {{240000, 16000, 16000}, {25600, std::nullopt, 25600}};
  for (const Case& c : cases) {
    std::vector<float> samples(c.samples);
    // Values cycle from 0 to 488 in steps of 0.5, all exact in float, so the element-wise
    // comparison below can use plain equality.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 977) * 0.5f;

    const auto input = NetworkSteps::preprocessorInput(samples, c.actualLength);

    const MLMultiArrayRef audio = input->featureValue("audio_signal")->multiArrayValue();
    const MLMultiArrayRef length = input->featureValue("audio_length")->multiArrayValue();
    // audioSignal must return the very array stored under "audio_signal".
    EXPECT_EQ(NetworkSteps::audioSignal(*input), audio);
    EXPECT_EQ(audio->shape(), (std::vector<int64_t>{1, static_cast<int64_t>(c.samples)}));
    EXPECT_EQ(audio->dataType(), MLMultiArrayDataType::Float32);
    bool same = true;
    for (size_t i = 0; i < samples.size(); ++i) same = same && audio->number(i) == samples[i];
    EXPECT_TRUE(same);
    EXPECT_EQ(length->shape(), (std::vector<int64_t>{1}));
    EXPECT_EQ(length->dataType(), MLMultiArrayDataType::Int32);
    EXPECT_EQ(length->number(0), c.expectedLength);
    // The audio array goes to the shared cache, so later getArray calls for this shape and type
    // can reuse it.
    sharedMLArrayCache().returnArray(audio);
  }
}

// createScalarArray makes an Int32 array of shape [1] by default, or of the given shape, with the
// value in element 0.
TEST(NetworkStepsTest, ScalarArraysHoldTheirValueInTheFirstElement) {
  const auto plain = NetworkSteps::createScalarArray(16640);
  EXPECT_EQ(plain->shape(), (std::vector<int64_t>{1}));
  EXPECT_EQ(plain->dataType(), MLMultiArrayDataType::Int32);
  EXPECT_EQ(plain->number(0), 16640);
  const auto target = NetworkSteps::createScalarArray(0, {1, 1});
  EXPECT_EQ(target->shape(), (std::vector<int64_t>{1, 1}));
  EXPECT_EQ(target->number(0), 0);
}

TEST(NetworkStepsTest, RequireOutputReturnsTheArrayItselfOrFailsWithTheCallersMessage) {
  const auto encoder = MLMultiArray::make({1, 1024, 4}, MLMultiArrayDataType::Float32);
  const mlrt::MLDictionaryFeatureProvider output(
      {{"encoder", mlrt::MLFeatureValue::multiArray(encoder)},
       {"encoder_length", mlrt::MLFeatureValue::multiArray(nullptr)}});

  // A present output returns the same array object. A missing key, and a key whose value holds no
  // multi-array, both throw ASRError processingFailed, whose description is "ASR processing
  // failed: " followed by the caller's message.
  EXPECT_EQ(NetworkSteps::requireOutput(output, "encoder", "Invalid encoder output"), encoder);
  for (const char* key : {"missing", "encoder_length"}) {
    try {
      NetworkSteps::requireOutput(output, key, "Invalid encoder output length");
      ADD_FAILURE() << key;
    } catch (const ASRError& error) {
      EXPECT_EQ(error.code(), ASRError::Code::processingFailed);
      EXPECT_EQ(error.localizedDescription(),
                "ASR processing failed: Invalid encoder output length");
    }
  }
}

// Builds a [2, 1, 640] Float32 array with every element set to value, so each array can be told
// apart by its contents.
MLMultiArrayRef memoryArray(double value) {
  MLMultiArrayRef array = MLMultiArray::make({2, 1, 640}, MLMultiArrayDataType::Float32);
  array->resetData(value);
  return array;
}

// In each case, only outputs present as multi-arrays replace state: "h_out" replaces hiddenState
// and "c_out" replaces cellState, both by reference. A missing output, or a "c_out" without an
// array, leaves the old one in place. lastToken, predictorOutput and timeJump stay unchanged, and
// the "decoder" output is not taken into any of these fields.
TEST(NetworkStepsTest, DecoderMemoryIsTakenOverFromTheOutputArraysThatArePresent) {
  struct Case {
    const char* name;
    bool hasHidden;
    bool hasCell;
    bool cellIsArray;
  };
  const std::vector<Case> cases = {
      {"both outputs", true, true, true},
      {"only h_out", true, false, true},
      {"c_out without a multi-array", true, true, false},
      {"neither", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TdtDecoderState state = testsupport::usedDecoderState();
    const TdtDecoderState before = state;
    const MLMultiArrayRef newHidden = memoryArray(7);
    const MLMultiArrayRef newCell = memoryArray(8);
    std::map<std::string, MLFeatureValue> outputs = {
        {"decoder", MLFeatureValue::multiArray(memoryArray(9))}};
    if (c.hasHidden) outputs.emplace("h_out", MLFeatureValue::multiArray(newHidden));
    if (c.hasCell) {
      outputs.emplace("c_out", MLFeatureValue::multiArray(c.cellIsArray ? newCell : nullptr));
    }

    NetworkSteps::takeOverDecoderMemory(state, mlrt::MLDictionaryFeatureProvider(outputs));

    EXPECT_EQ(state.hiddenState, c.hasHidden ? newHidden : before.hiddenState);
    EXPECT_EQ(state.cellState, c.hasCell && c.cellIsArray ? newCell : before.cellState);
    // The previous hidden array still holds only 3, so the takeover swaps references and never
    // writes into the old arrays.
    EXPECT_TRUE(holdsOnly(*before.hiddenState, 3)) << "the old arrays are not written";
    EXPECT_EQ(state.lastToken, before.lastToken);
    EXPECT_EQ(state.predictorOutput, before.predictorOutput);
    EXPECT_EQ(state.timeJump, before.timeJump);
  }
}

// jointInput serves "encoder_step" and "decoder_step" and nothing else. Lookups are exact, so
// "Encoder_step" and "token_id" find nothing.
TEST(NetworkStepsTest, JointInputServesExactlyItsTwoArrays) {
  const auto encoderStep =
      mlrt::MLMultiArray::make({1, 1024, 1}, mlrt::MLMultiArrayDataType::Float32);
  const auto decoderStep =
      mlrt::MLMultiArray::make({1, 640, 1}, mlrt::MLMultiArrayDataType::Float32);
  const auto input = NetworkSteps::jointInput(encoderStep, decoderStep);
  EXPECT_EQ(input->featureNames().size(), 2u);
  EXPECT_EQ(input->featureValue("encoder_step")->multiArrayValue(), encoderStep);
  EXPECT_EQ(input->featureValue("decoder_step")->multiArrayValue(), decoderStep);
  EXPECT_FALSE(input->featureValue("Encoder_step"));
  EXPECT_FALSE(input->featureValue("token_id"));
}

}  // namespace
}  // namespace velnor

/*
 * Checks the TDT decoders of both model versions end to end against a synthesised tone model. Each
 * parameter case writes the four networks in the given tensor layouts and loads them. It then runs
 * one synthesised utterance through the real preprocessor and encoder and decodes the encoder
 * output with that version's decoder. The decoded tokens, frames and confidences must equal the
 * synthesis exactly, and the returned state must differ between a middle chunk and a last chunk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/ML/MLModel.h"
#include "Tests/Support/TemporaryDirectory.h"
#include "Tests/Support/ToneModel.h"
#include "Velnor/ASR/ASRConfig.h"
#include "Velnor/ASR/ASRConstants.h"
#include "Velnor/ASR/TDT/TdtDecoderV2.h"
#include "Velnor/ASR/TDT/TdtDecoderV3.h"

namespace velnor {
namespace {

using mlrt::MLFeatureValue;
using mlrt::MLModel;
using mlrt::MLMultiArray;
using mlrt::MLMultiArrayDataType;
using mlrt::MLMultiArrayRef;
using testsupport::ToneLayout;
using testsupport::ToneModelVersion;

// One parameter row: the model version and the layouts the tone model is written in. layers and
// int8Layers default to no extra encoder layer, which four of the five rows rely on.
struct ToneCase {
  const char* name;
  ToneModelVersion version;
  ToneLayout encoderLayout;
  ToneLayout decoderLayout;
  int layers = 0;
  bool int8Layers = false;
};

// Lets gtest print a case by its name in failure messages.
std::ostream& operator<<(std::ostream& stream, const ToneCase& c) {
  return stream << c.name;
}

// Reads a named output as a multi-array, so the name must be one of the model's outputs.
MLMultiArrayRef output(const mlrt::MLFeatureProvider& provider, const char* name) {
  return provider.featureValue(name)->multiArrayValue();
}

// The tone model's four networks, and the encoder output of one utterance through the real
// preprocessor and encoder; decoding it must give back exactly the synthesised tokens and frames.
class TdtDecoderToneModelTest : public testing::TestWithParam<ToneCase> {
 protected:
  // The spec is filled from the case before writeToneModel, so the bundles on disk use the layouts
  // under test. The four bundles are then loaded from the temporary folder, each with its own
  // fresh configuration.
  void SetUp() override {
    const ToneCase& c = GetParam();
    spec_.version = c.version;
    spec_.encoderLayout = c.encoderLayout;
    spec_.decoderLayout = c.decoderLayout;
    spec_.nLayers = c.layers;
    spec_.int8Layers = c.int8Layers;
    testsupport::writeToneModel(spec_, folder_.path());
    const auto load = [&](const char* bundle) {
      return MLModel::load(folder_.path() / bundle, std::make_shared<mlrt::MLModelConfiguration>());
    };
    preprocessor_ = load("Preprocessor.mlmodelc");
    encoder_ = load("Encoder.mlmodelc");
    decoder_ = load("Decoder.mlmodelc");
    joint_ = load("JointDecision.mlmodelc");
  }

  // Runs the preprocessor and encoder; returns the encoder output and its valid frame count.
  std::pair<MLMultiArrayRef, int> encode(const std::vector<float>& samples) const {
    const auto count = static_cast<int64_t>(samples.size());
    // The preprocessor takes a batch of one: audio of shape {1, count} and a one-element length,
    // both under the model's input names.
    const MLMultiArrayRef audio = MLMultiArray::make({1, count}, MLMultiArrayDataType::Float32);
    std::copy(samples.begin(), samples.end(), static_cast<float*>(audio->dataPointer()));
    const MLMultiArrayRef length = MLMultiArray::make({1}, MLMultiArrayDataType::Int32);
    length->setNumber(0, static_cast<double>(count));
    const auto mel = preprocessor_->prediction(
        mlrt::MLDictionaryFeatureProvider({{"audio_signal", MLFeatureValue::multiArray(audio)},
                                           {"audio_length", MLFeatureValue::multiArray(length)}}));
    // The encoder takes the preprocessor's whole output provider, so its input names must match
    // the preprocessor's output names.
    const auto encoded = encoder_->prediction(*mel);
    return {output(*encoded, "encoder"),
            static_cast<int>(output(*encoded, "encoder_length")->number(0))};
  }

  // Chooses the decoder by the spec's version. Both use the same decoder and joint networks with
  // the default config, and both update the caller's state.
  TdtHypothesis decode(const EncodedWindow& window, TdtDecoderState& state) const {
    const TdtNetworks networks{.decoderModel = *decoder_, .jointModel = *joint_};
    if (spec_.version == ToneModelVersion::v2) {
      return TdtDecoderV2(ASRConfig::defaultConfig()).decodeWithTimings(window, networks, state);
    }
    return TdtDecoderV3(ASRConfig::defaultConfig()).decodeWithTimings(window, networks, state);
  }

  testsupport::ToneModelSpec spec_;
  testsupport::TemporaryDirectory folder_{"murmel-tone"};
  std::shared_ptr<MLModel> preprocessor_, encoder_, decoder_, joint_;
};

TEST_P(TdtDecoderToneModelTest, DecodesTheSynthesisedTokensAtTheirFrames) {
  const auto table = testsupport::defaultToneWords(spec_.version);
  // Every class once: one-, two- and three-token words, the durations 1 to 4, and gaps of 2 to 4
  // silent frames.
  const std::vector<int> words = {3, 9, 1, 14, 6, 11, 2, 15, 7, 4, 12, 8, 5, 13, 10};
  // Fourteen gaps, one between each pair of the fifteen words.
  const std::vector<int> gaps = {2, 3, 2, 4, 2, 2, 3, 2, 4, 2, 3, 2, 2, 3};
  // synthesize places each word's tokens at known frames; those ids and frames are the expected
  // output.
  const testsupport::ToneUtterance utterance = testsupport::synthesize(table, words, gaps);
  std::vector<int> expectedTokens;
  std::vector<int> expectedFrames;
  for (const auto& token : utterance.tokens) {
    expectedTokens.push_back(token.tokenId);
    expectedFrames.push_back(token.frame);
  }
  // sequenceLength is the encoder's own count of valid frames, while audioFrames is computed from
  // the sample count; the window carries both.
  const auto [encoderOutput, sequenceLength] = encode(utterance.samples);
  const int audioFrames = static_cast<int>(
      ASRConstants::calculateEncoderFrames(static_cast<int64_t>(utterance.samples.size())));

  // The same encoder output is decoded twice, as a middle chunk and as the last chunk, each time
  // with a fresh state so the runs stay independent.
  for (const bool lastChunk : {false, true}) {
    SCOPED_TRACE(lastChunk ? "last chunk" : "not the last chunk");
    TdtDecoderState state = TdtDecoderState::make();
    const TdtHypothesis hypothesis = decode({.encoderOutput = encoderOutput,
                                             .encoderSequenceLength = sequenceLength,
                                             .actualAudioFrames = audioFrames,
                                             .isLastChunk = lastChunk},
                                            state);
    EXPECT_EQ(hypothesis.ySequence, expectedTokens);
    EXPECT_EQ(hypothesis.timestamps, expectedFrames);
    // Every token must carry a confidence of exactly 1.0, compared as floats with no tolerance.
    EXPECT_EQ(hypothesis.tokenConfidences, std::vector<float>(expectedTokens.size(), 1.0f));
    // The state must end holding the last emitted token.
    EXPECT_EQ(state.lastToken, expectedTokens.back());
    if (lastChunk) {
      EXPECT_FALSE(state.timeJump);
    } else {
      // ASSERT stops the run here if the jump is unset, because the next line dereferences it.
      ASSERT_TRUE(state.timeJump);
      EXPECT_GE(*state.timeJump, 0) << "the search ran to the end of the input";
    }
  }
}

// Each test instance is named after its case, so the case names must be unique and use only valid
// test-name characters.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TdtDecoderToneModelTest,
    testing::Values(
        ToneCase{"v2_BDT", ToneModelVersion::v2, ToneLayout::BDT, ToneLayout::BDT},
        ToneCase{"v2_BTD", ToneModelVersion::v2, ToneLayout::BTD, ToneLayout::BTD},
        ToneCase{"v2_BTD_decoder_BDT", ToneModelVersion::v2, ToneLayout::BTD, ToneLayout::BDT},
        ToneCase{"v3_BDT_decoder_BTD", ToneModelVersion::v3, ToneLayout::BDT, ToneLayout::BTD},
        // The encoder's projection and a conformer layer with 8-bit products.
        ToneCase{"v2_int8_layer", ToneModelVersion::v2, ToneLayout::BDT, ToneLayout::BDT, 1, true}),
    [](const testing::TestParamInfo<ToneCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velnor

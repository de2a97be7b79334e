#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

#include "Platform/ML/Network.h"
#include "Tests/Support/ObservedNetwork.h"
#include "Tests/Support/ToneAsrModels.h"
#include "Velnor/ASR/ASRConstants.h"
#include "Velnor/ASR/ASRError.h"
#include "Velnor/ASR/AsrManager.h"
#include "Velnor/Shared/CancellationError.h"

namespace velnor {
namespace {

using testsupport::ExpectedToken;
using testsupport::ToneLayout;
using testsupport::ToneModelVersion;
using testsupport::ToneUtterance;
using testsupport::ToneWord;

std::vector<ToneWord> toneTable(ToneModelVersion version) {
  return testsupport::defaultToneWords(version);
}

ToneUtterance utteranceOfLength(ToneModelVersion version, uint32_t seed, size_t sampleCount) {
  const auto table = toneTable(version);
  return testsupport::fittingUtterance(table, testsupport::randomToneWordSequence(seed, 40, table),
                                       sampleCount);
}

// Every token is stamped at the frame it was emitted at and lasts until the next one starts, at
// least one frame.
void expectExactResult(const ASRResult& result, const ToneUtterance& utterance,
                       const std::vector<ToneWord>& table) {
  EXPECT_EQ(result.text, testsupport::toneText(table, utterance.tokens));
  ASSERT_TRUE(result.tokenTimings.has_value());
  const auto& timings = *result.tokenTimings;
  ASSERT_EQ(timings.size(), utterance.tokens.size());
  for (size_t i = 0; i < timings.size(); ++i) {
    const double start = utterance.tokens[i].frame * 0.08;
    const double end = i + 1 < timings.size()
                           ? std::max(utterance.tokens[i + 1].frame * 0.08, start + 0.08)
                           : start + 0.08;
    EXPECT_EQ(timings[i].tokenId, utterance.tokens[i].tokenId) << i;
    EXPECT_NEAR(timings[i].startTime, start, 1e-9) << i;
    EXPECT_NEAR(timings[i].endTime, end, 1e-9) << i;
    EXPECT_GE(timings[i].confidence, 0.99f) << i;
  }
  EXPECT_GE(result.confidence, 0.1f);
  EXPECT_LE(result.confidence, 1.0f);
  EXPECT_DOUBLE_EQ(result.duration, double(utterance.samples.size()) / 16000.0);
  EXPECT_GE(result.processingTime, 0.0);
}

struct ModelCase {
  const char* name;
  ToneModelVersion version;
  ToneLayout encoderLayout;
  ToneLayout decoderLayout;
  int nLayers;
};

void PrintTo(const ModelCase& row, std::ostream* out) {
  *out << row.name;
}

class AsrTranscriptionTest : public testing::TestWithParam<ModelCase> {
 protected:
  AsrModels models() const {
    const ModelCase& row = GetParam();
    return testsupport::toneAsrModels(row.version, row.encoderLayout, row.decoderLayout,
                                      row.nLayers);
  }
};

// 1 s (aligned up to 16640 samples), a whole number of frames, a few lengths in between, the
// lengths whose alignment would overrun one pass, and exactly one pass.
TEST_P(AsrTranscriptionTest, SinglePassGivesTheExactWordsAndTimings) {
  const ModelCase& row = GetParam();
  AsrManager manager;
  manager.initialize(models());
  const auto table = toneTable(row.version);
  const size_t lengths[] = {16000, 25600, 80000, 160000, 239361, 240000};
  uint32_t seed = 1;
  for (size_t length : lengths) {
    SCOPED_TRACE(length);
    const auto utterance = utteranceOfLength(row.version, seed++, length);
    ASSERT_FALSE(utterance.tokens.empty());
    expectExactResult(manager.transcribe(utterance.samples), utterance, table);
  }
}

INSTANTIATE_TEST_SUITE_P(
    ToneModels, AsrTranscriptionTest,
    testing::Values(
        ModelCase{"V2ChannelsFirst", ToneModelVersion::v2, ToneLayout::BDT, ToneLayout::BDT, 0},
        ModelCase{"V2TimeFirst", ToneModelVersion::v2, ToneLayout::BTD, ToneLayout::BTD, 0},
        ModelCase{"V2WithOneLayer", ToneModelVersion::v2, ToneLayout::BDT, ToneLayout::BTD, 1},
        ModelCase{"V3ChannelsFirst", ToneModelVersion::v3, ToneLayout::BDT, ToneLayout::BTD, 0},
        ModelCase{"V3TimeFirst", ToneModelVersion::v3, ToneLayout::BTD, ToneLayout::BDT, 0}),
    [](const testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

AsrModels v2Models() {
  return testsupport::toneAsrModels(ToneModelVersion::v2, ToneLayout::BDT, ToneLayout::BDT);
}

TEST(AsrTranscriptionEntryTest, RefusesLessThanOneSecond) {
  AsrManager manager;
  manager.initialize(v2Models());
  try {
    manager.transcribe(std::vector<float>(15999, 0.0f));
    FAIL() << "no error";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.code(), ASRError::Code::invalidAudioData);
  }
}

TEST(AsrTranscriptionEntryTest, RefusesBeforeTheModelsAreHandedOver) {
  AsrManager manager;
  const auto hidden = manager.decoderState(AudioSource::microphone).hiddenState;
  try {
    manager.transcribe(std::vector<float>(32000, 0.0f));
    FAIL() << "no error";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.code(), ASRError::Code::notInitialized);
  }
  EXPECT_EQ(manager.decoderState(AudioSource::microphone).hiddenState, hidden)
      << "no reset follows";
}

TEST(AsrTranscriptionEntryTest, SilenceGivesAnEmptyResult) {
  AsrManager manager;
  manager.initialize(v2Models());
  const ASRResult result = manager.transcribe(std::vector<float>(48000, 0.0f));
  EXPECT_EQ(result.text, "");
  EXPECT_FLOAT_EQ(result.confidence, 0.1f);
  ASSERT_TRUE(result.tokenTimings.has_value());
  EXPECT_TRUE(result.tokenTimings->empty());
  EXPECT_DOUBLE_EQ(result.duration, 3.0);
}

TEST(AsrTranscriptionEntryTest, SuccessLeavesBothSourcesPrimed) {
  AsrManager manager;
  manager.initialize(v2Models());
  const auto utterance = utteranceOfLength(ToneModelVersion::v2, 7, 48000);
  manager.transcribe(utterance.samples, AudioSource::system);
  for (AudioSource source : {AudioSource::microphone, AudioSource::system}) {
    const TdtDecoderState& state = manager.decoderState(source);
    EXPECT_FALSE(state.lastToken.has_value());
    EXPECT_EQ(state.predictorOutput, nullptr);
    EXPECT_FALSE(state.timeJump.has_value());
  }
}

// The decoding is stopped right after the first token of "eight" (111, 112, 113) has been
// emitted, when the decoder has cached its output for 111. Decoding the next utterance, which
// starts with "eight" again, from that state would emit 112 first: the failed call's state must
// not survive it.
TEST(AsrTranscriptionEntryTest, CancelledCallIsReportedAndTheNextCallIsExact) {
  const auto table = toneTable(ToneModelVersion::v2);
  AsrModels models = v2Models();
  std::stop_source stop;
  models.joint = testsupport::observed(models.joint, [&](const mlrt::MLFeatureProvider& output) {
    if (output.featureValue("token_id")->multiArrayValue()->number(0) == 111) {
      stop.request_stop();
    }
  });
  AsrManager manager;
  manager.initialize(models);
  const auto utterance = testsupport::synthesize(table, {8, 3, 8}, {4, 12});

  EXPECT_THROW(manager.transcribe(utterance.samples, AudioSource::microphone, stop.get_token()),
               CancellationError);
  const TdtDecoderState& state = manager.decoderState(AudioSource::microphone);
  EXPECT_EQ(state.predictorOutput, nullptr) << "the failed call's cached output survived";
  EXPECT_FALSE(state.lastToken.has_value());

  expectExactResult(manager.transcribe(utterance.samples), utterance, table);
}

TEST(AsrTranscriptionEntryTest, StopRequestedBeforeTheCallEndsIt) {
  AsrManager manager;
  manager.initialize(v2Models());
  std::stop_source stop;
  stop.request_stop();
  const auto utterance = utteranceOfLength(ToneModelVersion::v2, 3, 48000);
  EXPECT_THROW(manager.transcribe(utterance.samples, AudioSource::microphone, stop.get_token()),
               CancellationError);
  expectExactResult(manager.transcribe(utterance.samples), utterance,
                    toneTable(ToneModelVersion::v2));
}

// The networks take any length and mask what lies past the valid one: a pass computes the
// recording rounded up to whole encoder frames, never a full 15 s pass, so a short dictation and
// a live window cost what their own length costs.
TEST(AsrTranscriptionEntryTest, PassesComputeTheirOwnLengthNotAFullPass) {
  AsrModels models = v2Models();
  int64_t computedFrames = 0;
  models.encoder =
      testsupport::observed(models.encoder, [&](const mlrt::MLFeatureProvider& output) {
        const auto shape = output.featureValue("encoder")->multiArrayValue()->shape();
        computedFrames = shape[1] == 1024 ? shape[2] : shape[1];
      });
  AsrManager manager;
  manager.initialize(models);
  const auto table = toneTable(ToneModelVersion::v2);
  for (size_t length : {size_t{80000}, size_t{48000}}) {
    SCOPED_TRACE(length);
    const auto utterance = utteranceOfLength(ToneModelVersion::v2, 7, length);
    // The frames of the length rounded up to whole encoder frames (one more where the
    // preprocessor counts floor(L / hop) + 1 mel frames).
    const int64_t frames = ASRConstants::calculateEncoderFrames(
        (static_cast<int64_t>(length) + ASRConstants::samplesPerEncoderFrame - 1) /
        ASRConstants::samplesPerEncoderFrame * ASRConstants::samplesPerEncoderFrame);
    expectExactResult(manager.transcribe(utterance.samples), utterance, table);
    EXPECT_GE(computedFrames, frames);
    EXPECT_LE(computedFrames, frames + 1);
    manager.transcribeStreamingChunk(utterance.samples, AudioSource::system);
    EXPECT_GE(computedFrames, frames);
    EXPECT_LE(computedFrames, frames + 1);
  }
}

// A stop requested while the preprocessor runs is noticed before the encoder runs.
TEST(AsrTranscriptionEntryTest, StopDuringThePreprocessorSkipsTheEncoder) {
  AsrModels models = v2Models();
  std::stop_source stop;
  int encoderRuns = 0;
  models.preprocessor = testsupport::observed(
      models.preprocessor, [&](const mlrt::MLFeatureProvider&) { stop.request_stop(); });
  models.encoder =
      testsupport::observed(models.encoder, [&](const mlrt::MLFeatureProvider&) { ++encoderRuns; });
  AsrManager manager;
  manager.initialize(models);
  const auto utterance = utteranceOfLength(ToneModelVersion::v2, 5, 32000);
  EXPECT_THROW(manager.transcribe(utterance.samples, AudioSource::microphone, stop.get_token()),
               CancellationError);
  EXPECT_EQ(encoderRuns, 0);
}

// An encoder that also asks for an input of the preprocessor's own: "audio_length" is taken from
// the preprocessor input; an input found nowhere is named with what was there.
std::shared_ptr<mlrt::MLModel> requiringAlso(std::shared_ptr<mlrt::MLModel> encoder,
                                             const std::string& name) {
  auto description = encoder->modelDescription();
  description.inputDescriptionsByName[name] = {name, mlrt::MLMultiArrayDataType::Int32, {1}};
  auto configuration = encoder->configuration();
  return std::make_shared<mlrt::MLModel>(
      std::move(description), std::move(configuration),
      std::make_unique<testsupport::ObservedNetwork>(std::move(encoder),
                                                     [](const mlrt::MLFeatureProvider&) {}));
}

TEST(AsrTranscriptionEntryTest, EncoderInputsMissingFromThePreprocessorOutputComeFromItsInput) {
  const auto table = toneTable(ToneModelVersion::v2);
  const auto utterance = utteranceOfLength(ToneModelVersion::v2, 6, 32000);
  AsrModels models = v2Models();
  models.encoder = requiringAlso(models.encoder, "audio_length");
  AsrManager manager;
  manager.initialize(models);
  expectExactResult(manager.transcribe(utterance.samples), utterance, table);

  models.encoder = requiringAlso(models.encoder, "speaker");
  manager.initialize(models);
  try {
    manager.transcribe(utterance.samples);
    FAIL() << "no error";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.code(), ASRError::Code::processingFailed);
    EXPECT_EQ(error.message(),
              "Missing required encoder input: speaker. Available inputs: mel, mel_length, "
              "fallback inputs: audio_length, audio_signal");
  }
}

// The live path keeps each source's decoder state from one window to the next; using one source
// never touches the other's.
TEST(AsrTranscriptionEntryTest, TwoSourcesKeepSeparateStates) {
  const auto table = toneTable(ToneModelVersion::v2);
  AsrManager manager;
  manager.initialize(v2Models());
  manager.resetDecoderState(AudioSource::microphone);
  manager.resetDecoderState(AudioSource::system);
  auto first = testsupport::synthesize(table, {8}, {});
  auto second = testsupport::synthesize(table, {5, 2}, {3});
  first.samples.resize(16000, 0.0f);
  second.samples.resize(16000, 0.0f);

  const auto microphone = manager.transcribeStreamingChunk(first.samples, AudioSource::microphone);
  EXPECT_EQ(microphone.tokens, testsupport::tokenIds(first.tokens));
  const TdtDecoderState kept = manager.decoderState(AudioSource::microphone);
  const std::vector<float> keptMemory = mlrt::readFloats(*kept.hiddenState);
  ASSERT_EQ(kept.lastToken, 113);

  const auto system = manager.transcribeStreamingChunk(second.samples, AudioSource::system);
  EXPECT_EQ(system.tokens, testsupport::tokenIds(second.tokens));
  EXPECT_EQ(manager.decoderState(AudioSource::system).lastToken, 102);

  const TdtDecoderState& after = manager.decoderState(AudioSource::microphone);
  EXPECT_EQ(after.lastToken, 113);
  EXPECT_EQ(after.timeJump, kept.timeJump);
  EXPECT_EQ(after.hiddenState, kept.hiddenState);
  EXPECT_EQ(mlrt::readFloats(*after.hiddenState), keptMemory);
}

// One second of live audio saying "eight five" (111 112 113, 105 106).
ToneUtterance eightFiveWindow() {
  auto window = testsupport::synthesize(toneTable(ToneModelVersion::v2), {8, 5}, {3});
  window.samples.resize(16000, 0.0f);
  return window;
}

// The live path: one window on the source's own decoder state, stamps counted within the window.
TEST(AsrTranscriptionStreamingTest, WindowGivesItsTokensAtWindowFrames) {
  AsrManager manager;
  manager.initialize(v2Models());
  manager.resetDecoderState(AudioSource::microphone);
  const auto window = eightFiveWindow();
  const auto result = manager.transcribeStreamingChunk(window.samples, AudioSource::microphone);
  EXPECT_EQ(result.tokens, testsupport::tokenIds(window.tokens));
  EXPECT_EQ(result.timestamps, testsupport::tokenFrames(window.tokens));
  EXPECT_EQ(result.confidences.size(), result.tokens.size());
  EXPECT_GT(result.encoderSequenceLength, 0);
  EXPECT_EQ(manager.decoderState(AudioSource::microphone).lastToken, 106);
}

// "eight" (111 112 113) was already accumulated: it is cut with its stamps and confidences.
TEST(AsrTranscriptionStreamingTest, RepeatedTokensAreCutWithTheirStamps) {
  AsrManager manager;
  manager.initialize(v2Models());
  manager.resetDecoderState(AudioSource::microphone);
  const auto window = eightFiveWindow();
  const auto result = manager.transcribeStreamingChunk(window.samples, AudioSource::microphone,
                                                       {.previousTokens = {101, 111, 112, 113}});
  EXPECT_EQ(result.tokens, (std::vector<int>{105, 106}));
  EXPECT_EQ(result.timestamps, (std::vector<int>{7, 7}));
  EXPECT_EQ(result.confidences.size(), 2u);
}

// Only tokens stamped before the first frame not decoded before can repeat earlier ones: from
// that frame on a repeated word is said again and stays.
TEST(AsrTranscriptionStreamingTest, OnlyTokensBeforeTheFirstUndecodedFrameAreCut) {
  struct Case {
    std::optional<int> firstUndecodedFrame;
    std::vector<int> tokens;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {105, 106}},
      {7, {105, 106}},
      {0, {111, 112, 113, 105, 106}},
      // "eight" is stamped 1, 1, 2: its first two tokens are candidates, its third is new.
      {2, {113, 105, 106}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstUndecodedFrame.value_or(-1));
    AsrManager manager;
    manager.initialize(v2Models());
    manager.resetDecoderState(AudioSource::microphone);
    const auto window = eightFiveWindow();
    const auto result = manager.transcribeStreamingChunk(
        window.samples, AudioSource::microphone,
        {.previousTokens = {101, 111, 112, 113}, .firstUndecodedFrame = c.firstUndecodedFrame});
    EXPECT_EQ(result.tokens, c.tokens);
    EXPECT_EQ(result.timestamps.size(), c.tokens.size());
  }
}

// A window stopped halfway leaves the stored state's carried values as they were.
TEST(AsrTranscriptionStreamingTest, FailedWindowLeavesTheStoredStateAlone) {
  const auto table = toneTable(ToneModelVersion::v2);
  AsrModels models = v2Models();
  std::stop_source stop;
  models.joint = testsupport::observed(models.joint, [&](const mlrt::MLFeatureProvider& output) {
    if (output.featureValue("token_id")->multiArrayValue()->number(0) == 105) stop.request_stop();
  });
  AsrManager manager;
  manager.initialize(models);
  manager.resetDecoderState(AudioSource::microphone);
  auto first = testsupport::synthesize(table, {8}, {});
  first.samples.resize(16000, 0.0f);
  manager.transcribeStreamingChunk(first.samples, AudioSource::microphone);
  const TdtDecoderState before = manager.decoderState(AudioSource::microphone);
  ASSERT_EQ(before.lastToken, 113);

  // Late enough in its window for the carried time jump to reach it.
  const auto second = testsupport::synthesize(table, {5}, {}, {30, 6, false});
  EXPECT_THROW(manager.transcribeStreamingChunk(second.samples, AudioSource::microphone,
                                                {.previousTokens = {113}}, stop.get_token()),
               CancellationError);
  const TdtDecoderState& after = manager.decoderState(AudioSource::microphone);
  EXPECT_EQ(after.lastToken, before.lastToken);
  EXPECT_EQ(after.timeJump, before.timeJump);
  EXPECT_EQ(after.predictorOutput, before.predictorOutput);
}

}  // namespace
}  // namespace velnor

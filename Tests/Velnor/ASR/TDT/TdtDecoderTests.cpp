#include "Velnor/ASR/TDT/TdtDecoderV3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "Tests/Support/ScriptedNetworks.h"
#include "Velnor/ASR/ASRConfig.h"
#include "Velnor/ASR/TDT/ReusableJointInput.h"
#include "Velnor/ASR/TDT/TdtDecoderV2.h"

namespace velnor {
namespace {

using mlrt::MLMultiArrayRef;
using testsupport::EncoderLayout;
using testsupport::PlannedDecision;

constexpr int B = 8192;  // the v3 blank
constexpr float kNaN = NAN;

enum class Version { v2, v3 };
// What the state caches for the next call: nothing, the output it held when the call began, or
// the output of the call's last decoder run (that of the last token, carried with the memory).
enum class CachedOutputAfter { absent, starting, latest };
using Plan = std::vector<std::pair<int, PlannedDecision>>;  // per frame, in call order

// One rule of the search: the state and the plan of the networks' decisions going in, and what
// the search emitted, asked the networks and left in the state coming out.
struct SearchCase {
  const char* name{};
  Version version = Version::v3;
  int frames = 8;                       // frames in the encoder output
  std::optional<int> sequenceLength{};  // default: frames
  std::optional<int> actualFrames{};    // default: the sequence length
  EncoderLayout layout = EncoderLayout::hiddenFirst;
  bool paddedEncoder = false;
  std::vector<int64_t> decoderShape = {1, 640, 1};
  bool omitDecoderOutput = false;
  bool omitTokenProb = false;
  int maxSymbolsPerStep = 10;
  int maxTokensPerChunk = 150;
  int blankId = B;  // of the configuration handed to the decoder
  std::optional<int> timeJump{};
  std::optional<int> lastToken{};
  std::optional<int> cachedLabel{};  // a cached decoder output for this token
  int context = 0;
  bool lastChunk = false;
  int offset = 0;
  std::optional<int> stopAtJointCall{};
  Plan plan{};

  std::vector<int> tokens{};
  std::vector<int> stamps{};
  std::vector<float> confidences{};  // default: 1 per token
  std::vector<int> jointFrames{};
  std::vector<int> jointLabels{};  // checked when given
  std::vector<int> decoderTokens{};
  std::optional<int> timeJumpAfter{};
  std::optional<int> lastTokenAfter{};
  CachedOutputAfter cachedAfter = CachedOutputAfter::absent;
  std::string error{};  // expected description; empty when the call succeeds
};

std::ostream& operator<<(std::ostream& stream, const SearchCase& c) {
  return stream << c.name;
}

std::vector<int> range(int first, int end) {
  std::vector<int> values(static_cast<size_t>(end - first));
  std::iota(values.begin(), values.end(), first);
  return values;
}

std::vector<int> join(std::vector<int> first, const std::vector<int>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

const std::vector<SearchCase>& searchCases() {
  static const std::vector<SearchCase> cases = {
      {.name = "fresh state primes on the blank and starts at frame 0",
       .frames = 4,
       .plan = {{0, {5, 1}}},
       .tokens = {5},
       .stamps = {0},
       .jointFrames = {0, 1, 2, 3},
       .jointLabels = {B, 5, 5, 5},
       .decoderTokens = {B, 5},
       .timeJumpAfter = 0,
       .lastTokenAfter = 5,
       .cachedAfter = CachedOutputAfter::latest},
      {.name = "time jump 0 without adjustment starts at frame 25",
       .frames = 27,
       .timeJump = 0,
       .lastToken = 9,
       .jointFrames = {25, 26},
       .jointLabels = {9, 9},
       .decoderTokens = {9},
       .timeJumpAfter = 0,
       .lastTokenAfter = 9},
      {.name = "time jump 0 with adjustment 1 starts at frame 1",
       .frames = 3,
       .timeJump = 0,
       .lastToken = 9,
       .context = 1,
       .jointFrames = {1, 2},
       .decoderTokens = {9},
       .timeJumpAfter = 0,
       .lastTokenAfter = 9},
      {.name = "time jump -3 with adjustment 1 starts at frame 0",
       .frames = 2,
       .timeJump = -3,
       .lastToken = 9,
       .context = 1,
       .jointFrames = {0, 1},
       .decoderTokens = {9},
       .timeJumpAfter = 0,
       .lastTokenAfter = 9},
      {.name = "without a time jump the adjustment is the start",
       .frames = 4,
       .context = 2,
       .jointFrames = {2, 3},
       .decoderTokens = {B},
       .timeJumpAfter = 0,
       .cachedAfter = CachedOutputAfter::latest},
      {.name = "a start past the input changes nothing",
       .frames = 30,
       .timeJump = 40,
       .lastToken = 9,
       .timeJumpAfter = 40,
       .lastTokenAfter = 9},
      {.name = "a sequence length of 1 changes nothing even on the last chunk",
       .frames = 4,
       .sequenceLength = 1,
       .timeJump = 3,
       .lastToken = 9,
       .lastChunk = true,
       .timeJumpAfter = 3,
       .lastTokenAfter = 9},
      {.name = "a second zero-duration token at one frame moves on",
       .frames = 10,
       .context = 7,
       .plan = {{7, {11, 0}}, {7, {12, 0}}},
       .tokens = {11, 12},
       .stamps = {7, 7},
       .jointFrames = {7, 7, 8, 9},
       .jointLabels = {B, 11, 12, 12},
       .decoderTokens = {B, 11, 12},
       .timeJumpAfter = 0,
       .lastTokenAfter = 12,
       .cachedAfter = CachedOutputAfter::latest},
      {.name = "a blank of duration 0 moves one frame and blanks need no decoder run",
       .frames = 3,
       .plan = {{0, {B, 0}}, {1, {21, 1}}},
       .tokens = {21},
       .stamps = {1},
       .jointFrames = {0, 1, 2},
       .jointLabels = {B, B, 21},
       .decoderTokens = {B, 21},
       .timeJumpAfter = 0,
       .lastTokenAfter = 21,
       .cachedAfter = CachedOutputAfter::latest},
      {.name = "the symbol limit forces one more frame",
       .frames = 7,
       .maxSymbolsPerStep = 2,
       .context = 3,
       .plan = {{3, {31, 0}}, {3, {32, 0}}},
       .tokens = {31, 32},
       .stamps = {3, 3},
       .jointFrames = {3, 3, 5, 6},
       .decoderTokens = {B, 31, 32},
       .timeJumpAfter = 0,
       .lastTokenAfter = 32,
       .cachedAfter = CachedOutputAfter::latest},
      {.name = "the forced step stops at the last frame",
       .frames = 4,
       .maxSymbolsPerStep = 1,
       .context = 3,
       .plan = {{3, {41, 0}}, {3, {42, 0}}, {3, {B, 1}}},
       .tokens = {41, 42},
       .stamps = {3, 3},
       .jointFrames = {3, 3, 3},
       .decoderTokens = {B, 41, 42},
       .timeJumpAfter = 0,
       .lastTokenAfter = 42,
       .cachedAfter = CachedOutputAfter::latest},
      {.name = "the token cap ends the search before the next emission",
       .frames = 6,
       .maxTokensPerChunk = 2,
       .plan = {{0, {51, 1}}, {1, {52, 1}}, {2, {53, 1}}},
       .tokens = {51, 52},
       .stamps = {0, 1},
       .jointFrames = {0, 1, 2},
       .decoderTokens = {B, 51, 52},
       .timeJumpAfter = -3,
       .lastTokenAfter = 52,
       .cachedAfter = CachedOutputAfter::latest},
      {.name = "a token carried past the end while skipping blanks is emitted",
       .frames = 5,
       .plan = {{4, {61, 2}}},
       .tokens = {61},
       .stamps = {4},
       .jointFrames = {0, 1, 2, 3, 4},
       .decoderTokens = {B, 61},
       .timeJumpAfter = 1,
       .lastTokenAfter = 61,
       .cachedAfter = CachedOutputAfter::latest},
      {.name = "a token carried past the end in the main pass is emitted",
       .frames = 5,
       .context = 4,
       .plan = {{4, {62, 2}}},
       .tokens = {62},
       .stamps = {4},
       .jointFrames = {4},
       .decoderTokens = {B, 62},
       .timeJumpAfter = 1,
       .lastTokenAfter = 62,
       .cachedAfter = CachedOutputAfter::latest},
      {.name = "a token carried past the end is not pulled back by the symbol limit",
       .frames = 5,
       .maxSymbolsPerStep = 1,
       .context = 4,
       .plan = {{4, {63, 2}}},
       .tokens = {63},
       .stamps = {4},
       .jointFrames = {4},
       .decoderTokens = {B, 63},
       .timeJumpAfter = 1,
       .lastTokenAfter = 63,
       .cachedAfter = CachedOutputAfter::latest},
      {.name = "the flush cycles its frames until five blanks in a row",
       .frames = 24,
       .actualFrames = 20,
       .lastChunk = true,
       .jointFrames = join(range(0, 20), {20, 19, 18, 20, 19}),
       .decoderTokens = {B}},
      {.name = "a flush of tokens stops at the symbol limit, stamped at the last frame",
       .frames = 3,
       .lastChunk = true,
       .offset = 100,
       .plan = {{1, {B, 1}},
                {1, {72, 1}},
                {1, {75, 1}},
                {1, {78, 1}},
                {2, {B, 1}},
                {2, {70, 1}},
                {2, {71, 1}},
                {2, {73, 1}},
                {2, {74, 1}},
                {2, {76, 1}},
                {2, {77, 1}},
                {2, {79, 1}}},
       .tokens = range(70, 80),
       .stamps = std::vector<int>(10, 102),
       .jointFrames = {0, 1, 2, 2, 2, 1, 2, 2, 1, 2, 2, 1, 2},
       .jointLabels = join({B, B, B, B}, range(70, 79)),
       .decoderTokens = join({B}, range(70, 80)),
       .lastTokenAfter = 79},
      {.name = "a cached output is used, then the new token's output is carried",
       .frames = 2,
       .lastToken = 5,
       .cachedLabel = 5,
       .plan = {{0, {100, 1}}},
       .tokens = {100},
       .stamps = {0},
       .jointFrames = {0, 1},
       .jointLabels = {5, 100},
       .decoderTokens = {100},
       .timeJumpAfter = 0,
       .lastTokenAfter = 100,
       .cachedAfter = CachedOutputAfter::latest},
      {.name = "a cached output stays when nothing is emitted",
       .frames = 2,
       .lastToken = 5,
       .cachedLabel = 5,
       .jointFrames = {0, 1},
       .jointLabels = {5, 5},
       .timeJumpAfter = 0,
       .lastTokenAfter = 5,
       .cachedAfter = CachedOutputAfter::starting},
      {.name = "token 7883 clears the cached output",
       .frames = 2,
       .lastToken = 5,
       .cachedLabel = 5,
       .plan = {{0, {7883, 1}}},
       .tokens = {7883},
       .stamps = {0},
       .jointFrames = {0, 1},
       .decoderTokens = {7883},
       .timeJumpAfter = 0,
       .lastTokenAfter = 7883},
      {.name = "token 7952 clears the cached output",
       .frames = 2,
       .lastToken = 5,
       .cachedLabel = 5,
       .plan = {{0, {7952, 1}}},
       .tokens = {7952},
       .stamps = {0},
       .jointFrames = {0, 1},
       .decoderTokens = {7952},
       .timeJumpAfter = 0,
       .lastTokenAfter = 7952},
      {.name = "token 7948 clears the cached output",
       .frames = 2,
       .lastToken = 5,
       .cachedLabel = 5,
       .plan = {{0, {7948, 1}}},
       .tokens = {7948},
       .stamps = {0},
       .jointFrames = {0, 1},
       .decoderTokens = {7948},
       .timeJumpAfter = 0,
       .lastTokenAfter = 7948},
      {.name = "v2 decodes with blank 1024, where 8192 is a token",
       .version = Version::v2,
       .frames = 3,
       .plan = {{0, {1024, 1}}, {1, {B, 1}}},
       .tokens = {B},
       .stamps = {1},
       .jointFrames = {0, 1, 2},
       .jointLabels = {1024, 1024, B},
       .decoderTokens = {1024, B},
       .timeJumpAfter = 0,
       .lastTokenAfter = B,
       .cachedAfter = CachedOutputAfter::latest},
      {.name = "v3 decodes with blank 8192, where 1024 is a token",
       .frames = 3,
       .plan = {{0, {1024, 1}}, {1, {B, 1}}},
       .tokens = {1024},
       .stamps = {0},
       .jointFrames = {0, 1, 2},
       .decoderTokens = {B, 1024},
       .timeJumpAfter = 0,
       .lastTokenAfter = 1024,
       .cachedAfter = CachedOutputAfter::latest},
      {.name = "v2 keeps the other settings of its configuration",
       .version = Version::v2,
       .frames = 3,
       .maxTokensPerChunk = 1,
       .plan = {{0, {1, 1}}, {1, {2, 1}}},
       .tokens = {1},
       .stamps = {0},
       .jointFrames = {0, 1},
       .decoderTokens = {1024, 1},
       .timeJumpAfter = -1,
       .lastTokenAfter = 1,
       .cachedAfter = CachedOutputAfter::latest},
      {.name = "probabilities are clamped before they count",
       .frames = 4,
       .plan = {{0, {91, 1, kNaN}}, {1, {92, 1, 1.7f}}, {2, {93, 1, 0.25f}}},
       .tokens = {91, 92, 93},
       .stamps = {0, 1, 2},
       .confidences = {0, 1, 0.25f},
       .jointFrames = {0, 1, 2, 3},
       .decoderTokens = {B, 91, 92, 93},
       .timeJumpAfter = 0,
       .lastTokenAfter = 93,
       .cachedAfter = CachedOutputAfter::latest},
      {.name = "timestamps carry the global frame offset",
       .frames = 5,
       .context = 3,
       .offset = 100,
       .plan = {{3, {95, 1}}},
       .tokens = {95},
       .stamps = {103},
       .jointFrames = {3, 4},
       .decoderTokens = {B, 95},
       .timeJumpAfter = 0,
       .lastTokenAfter = 95,
       .cachedAfter = CachedOutputAfter::latest},
      {.name = "time-first padded encoder output and a time-first decoder output",
       .frames = 4,
       .layout = EncoderLayout::timeFirst,
       .paddedEncoder = true,
       .decoderShape = {1, 1, 640},
       .plan = {{0, {5, 1}}},
       .tokens = {5},
       .stamps = {0},
       .jointFrames = {0, 1, 2, 3},
       .jointLabels = {B, 5, 5, 5},
       .decoderTokens = {B, 5},
       .timeJumpAfter = 0,
       .lastTokenAfter = 5,
       .cachedAfter = CachedOutputAfter::latest},
      {.name = "hidden-first padded encoder output",
       .frames = 4,
       .paddedEncoder = true,
       .plan = {{1, {6, 1}}},
       .tokens = {6},
       .stamps = {1},
       .jointFrames = {0, 1, 2, 3},
       .decoderTokens = {B, 6},
       .timeJumpAfter = 0,
       .lastTokenAfter = 6,
       .cachedAfter = CachedOutputAfter::latest},
      {.name = "a duration class outside the bins fails",
       .frames = 4,
       .plan = {{0, {5, 5}}},
       .jointFrames = {0},
       .decoderTokens = {B},
       .error = "ASR processing failed: Duration bin index out of range: 5"},
      {.name = "a decoder output with a long time axis fails",
       .frames = 4,
       .decoderShape = {1, 640, 640},
       .decoderTokens = {B},
       .error = "ASR processing failed: Decoder projection time axis must be 1: [1, 640, 640]"},
      {.name = "a decoder output with a batch of two fails",
       .frames = 4,
       .decoderShape = {2, 640, 1},
       .decoderTokens = {B},
       .error = "ASR processing failed: Unsupported decoder batch dimension: 2"},
      {.name = "a decoder output of rank two fails",
       .frames = 4,
       .decoderShape = {1, 640},
       .decoderTokens = {B},
       .error = "ASR processing failed: Invalid decoder projection rank: [1, 640]"},
      {.name = "a decoder without its output fails",
       .frames = 4,
       .omitDecoderOutput = true,
       .decoderTokens = {B},
       .error = "ASR processing failed: Invalid decoder output"},
      {.name = "a joint without token_prob fails",
       .frames = 4,
       .omitTokenProb = true,
       .jointFrames = {0},
       .decoderTokens = {B},
       .error = "ASR processing failed: Joint decision output missing token_prob"},
      {.name = "a sequence length beyond the encoder output fails at the missing frame",
       .frames = 3,
       .sequenceLength = 5,
       .timeJump = 2,
       .lastToken = 9,
       .jointFrames = {2},
       .decoderTokens = {9},
       .error = "ASR processing failed: Encoder frame index out of range: 3"},
      {.name = "a negative start without a time jump fails",
       .frames = 4,
       .context = -2,
       .decoderTokens = {B},
       .error = "ASR processing failed: Encoder frame index out of range: -2"},
      {.name = "a stop request ends the search at the next step",
       .frames = 6,
       .stopAtJointCall = 3,
       .jointFrames = {0, 1, 2},
       .decoderTokens = {B},
       .error = "The operation was cancelled."},
  };
  return cases;
}

class TdtDecoderTest : public testing::TestWithParam<SearchCase> {};

TEST_P(TdtDecoderTest, FollowsTheSearchRules) {
  const SearchCase& c = GetParam();
  const int blankId = c.version == Version::v2 ? 1024 : B;
  auto decoderScript = std::make_shared<testsupport::DecoderScript>();
  decoderScript->outputShape = c.decoderShape;
  decoderScript->omitDecoderOutput = c.omitDecoderOutput;
  auto jointScript = std::make_shared<testsupport::JointScript>(blankId);
  jointScript->omitTokenProb = c.omitTokenProb;
  for (const auto& [frame, decision] : c.plan) jointScript->plan[frame].push_back(decision);
  std::stop_source stop;
  int jointCalls = 0;
  jointScript->onCall = [&] {
    if (++jointCalls == c.stopAtJointCall) stop.request_stop();
  };
  const auto decoderModel = testsupport::makeScriptedDecoder(decoderScript);
  const auto jointModel = testsupport::makeScriptedJoint(jointScript);

  TdtDecoderState state = TdtDecoderState::make();
  state.timeJump = c.timeJump;
  state.lastToken = c.lastToken;
  const MLMultiArrayRef cached =
      c.cachedLabel ? testsupport::makeCodedDecoderOutput(*c.cachedLabel, {1, 640, 1}) : nullptr;
  state.predictorOutput = cached;
  const MLMultiArrayRef hidden = state.hiddenState;
  const MLMultiArrayRef cell = state.cellState;

  ASRConfig config;
  config.tdtConfig.maxSymbolsPerStep = c.maxSymbolsPerStep;
  config.tdtConfig.maxTokensPerChunk = c.maxTokensPerChunk;
  config.tdtConfig.blankId = c.blankId;
  const auto encoder =
      testsupport::makeFrameCodedEncoderOutput(c.frames, c.layout, c.paddedEncoder);
  const int sequenceLength = c.sequenceLength.value_or(c.frames);
  const int actualFrames = c.actualFrames.value_or(sequenceLength);
  const auto decode = [&] {
    const EncodedWindow window{.encoderOutput = encoder,
                               .encoderSequenceLength = sequenceLength,
                               .actualAudioFrames = actualFrames,
                               .contextFrameAdjustment = c.context,
                               .isLastChunk = c.lastChunk,
                               .globalFrameOffset = c.offset};
    const TdtNetworks networks{.decoderModel = *decoderModel, .jointModel = *jointModel};
    if (c.version == Version::v2) {
      return TdtDecoderV2(config).decodeWithTimings(window, networks, state, stop.get_token());
    }
    return TdtDecoderV3(config).decodeWithTimings(window, networks, state, stop.get_token());
  };

  if (c.error.empty()) {
    const TdtHypothesis hypothesis = decode();
    const std::vector<float> confidences =
        c.confidences.empty() ? std::vector<float>(c.tokens.size(), 1.0f) : c.confidences;
    EXPECT_EQ(hypothesis.ySequence, c.tokens);
    EXPECT_EQ(hypothesis.timestamps, c.stamps);
    EXPECT_EQ(hypothesis.tokenConfidences, confidences);
    EXPECT_FLOAT_EQ(hypothesis.score, std::accumulate(confidences.begin(), confidences.end(), 0.f));
    EXPECT_TRUE(hypothesis.tokenDurations.empty());
    // A call that returns before the search (no joint run) hands back a bare hypothesis.
    EXPECT_EQ(hypothesis.lastToken, c.jointFrames.empty() ? std::nullopt : c.lastTokenAfter);
    EXPECT_EQ(state.lastToken, c.lastTokenAfter);
    EXPECT_EQ(state.timeJump, c.timeJumpAfter);
    if (c.cachedAfter == CachedOutputAfter::latest) {
      ASSERT_TRUE(state.predictorOutput);
      ASSERT_FALSE(c.decoderTokens.empty());
      EXPECT_EQ(state.predictorOutput->number(0), c.decoderTokens.back() * 640.0);
    } else {
      EXPECT_EQ(state.predictorOutput,
                c.cachedAfter == CachedOutputAfter::starting ? cached : nullptr);
    }
  } else {
    try {
      decode();
      ADD_FAILURE() << "expected: " << c.error;
    } catch (const std::exception& error) {
      EXPECT_EQ(std::string(error.what()), c.error);
    }
    EXPECT_EQ(state.lastToken, c.lastToken);
    EXPECT_EQ(state.timeJump, c.timeJump);
  }
  EXPECT_EQ(jointScript->frames(), c.jointFrames);
  if (!c.jointLabels.empty()) {
    EXPECT_EQ(jointScript->labels(), c.jointLabels);
  }
  EXPECT_EQ(decoderScript->tokens(), c.decoderTokens);
  // Every decoder run advances the state's own memory arrays in place.
  EXPECT_EQ(state.hiddenState, hidden);
  EXPECT_EQ(state.cellState, cell);
  EXPECT_EQ(hidden->number(0), static_cast<double>(decoderScript->calls.size()));
  EXPECT_EQ(cell->number(639), static_cast<double>(decoderScript->calls.size()));
}

INSTANTIATE_TEST_SUITE_P(SearchRules, TdtDecoderTest, testing::ValuesIn(searchCases()),
                         [](const testing::TestParamInfo<SearchCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(TdtDecoderStepsTest, ProbabilitiesAreClampedToTheUnitRange) {
  const std::vector<std::pair<float, float>> cases = {
      {-0.2f, 0}, {kNaN, 0}, {INFINITY, 0}, {-INFINITY, 0}, {1.5f, 1}, {1, 1}, {0.37f, 0.37f}};
  for (const auto& [raw, clamped] : cases) {
    EXPECT_EQ(TdtDecoderV3::clampProbability(raw), clamped) << raw;
  }
}

TEST(TdtDecoderStepsTest, DurationClassesIndexTheBins) {
  const std::vector<int> bins = {0, 1, 2, 3, 4};
  EXPECT_EQ(TdtDecoderV3::mapDurationBin(4, bins), 4);
  EXPECT_EQ(TdtDecoderV3::mapDurationBin(1, {0, 2, 5}), 2);
  for (int bin : {-1, 5}) {
    try {
      TdtDecoderV3::mapDurationBin(bin, bins);
      ADD_FAILURE() << bin;
    } catch (const std::exception& error) {
      EXPECT_EQ(std::string(error.what()),
                "ASR processing failed: Duration bin index out of range: " + std::to_string(bin));
    }
  }
}

TEST(TdtDecoderStepsTest, JointInputServesExactlyItsTwoArrays) {
  const auto encoderStep =
      mlrt::MLMultiArray::make({1, 1024, 1}, mlrt::MLMultiArrayDataType::Float32);
  const auto decoderStep =
      mlrt::MLMultiArray::make({1, 640, 1}, mlrt::MLMultiArrayDataType::Float32);
  const ReusableJointInput input(encoderStep, decoderStep);
  EXPECT_EQ(input.featureNames().size(), 2u);
  EXPECT_EQ(input.featureValue("encoder_step")->multiArrayValue(), encoderStep);
  EXPECT_EQ(input.featureValue("decoder_step")->multiArrayValue(), decoderStep);
  EXPECT_FALSE(input.featureValue("Encoder_step"));
  EXPECT_FALSE(input.featureValue("token_id"));
}

TEST(TdtDecoderStepsTest, V2AdaptsOnlyTheBlankId) {
  ASRConfig config;
  config.tdtConfig.maxSymbolsPerStep = 3;
  config.streamingThreshold = 7;
  const TdtDecoderV2 rebuilt(config);
  EXPECT_EQ(rebuilt.config().tdtConfig.blankId, 1024);
  EXPECT_EQ(rebuilt.config().tdtConfig.maxSymbolsPerStep, 3);
  EXPECT_EQ(rebuilt.config().streamingThreshold, ASRConfig().streamingThreshold);

  config.tdtConfig.blankId = 1024;
  EXPECT_EQ(TdtDecoderV2(config).config(), config) << "a v2 configuration is kept whole";
}

}  // namespace
}  // namespace velnor

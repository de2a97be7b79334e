/*
 * Table-driven tests of the TDT search in TdtDecoderV3 and TdtDecoderV2. Each SearchCase sets the
 * configuration, the encoder window, any misbehaviour of the scripted decoder and joint networks,
 * the incoming state, and a per-frame plan of joint decisions (token, duration class and, in some
 * cases, a probability). The parameterized test runs decodeWithTimings once. It then checks the
 * emitted tokens, stamps and confidences, the frames and labels the joint was asked about, the
 * tokens the decoder ran, and the state left behind, or the error text when the case expects one.
 * A few direct tests cover probability clamping, duration bins and how V2 adapts its
 * configuration.
 */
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
#include "Velnor/ASR/TDT/TdtDecoderV2.h"

namespace velnor {
namespace {

using mlrt::MLMultiArrayRef;
using testsupport::EncoderLayout;
using testsupport::PlannedDecision;

// V2 is driven with blank 1024 instead, so in V2 cases 8192 is an ordinary token.
constexpr int B = 8192;  // the v3 blank
constexpr float kNaN = NAN;

enum class Version { v2, v3 };
// What the state caches for the next call: nothing, the output it held when the call began, or
// the output of the call's last decoder run (that of the last token, carried with the memory).
enum class CachedOutputAfter { absent, starting, latest };
using Plan = std::vector<std::pair<int, PlannedDecision>>;  // per frame, in call order

// The decoder's settings, and which of the two decoders runs.
struct Settings {
  Version version = Version::v3;
  // Per the cases, after this many tokens at one frame the search is forced onward.
  int maxSymbolsPerStep = 10;
  int maxTokensPerChunk = 150;
  int blankId = B;  // of the configuration handed to the decoder
};

// The window over an encoder output of coded frames.
struct Window {
  // Frames read by the main pass stop at actualFrames, and the last-chunk flush starts from there.
  int frames = 8;                       // frames in the encoder output
  std::optional<int> sequenceLength{};  // default: frames
  std::optional<int> actualFrames{};    // default: the sequence length
  EncoderLayout layout = EncoderLayout::hiddenFirst;
  bool padded = false;
  // Becomes the window's contextFrameAdjustment. Without a time jump it is the start frame.
  int context = 0;
  bool lastChunk = false;
  // Added to every emitted stamp, so frame 3 with offset 100 is stamped 103.
  int offset = 0;
};

// How the scripted networks depart from well-formed outputs, and when a stop is requested.
struct Networks {
  // [1, 640, 1] is the hidden-first decoder output. The time-first case uses [1, 1, 640].
  std::vector<int64_t> decoderShape = {1, 640, 1};
  bool omitDecoderOutput = false;
  bool omitTokenProb = false;
  // The 1-based count of joint calls at which the stop is requested. The search is then expected
  // to end at its next step.
  std::optional<int> stopAtJointCall{};
};

// The decoder state going in.
struct StateBefore {
  std::optional<int> timeJump{};
  std::optional<int> lastToken{};
  std::optional<int> cachedLabel{};  // a cached decoder output for this token
};

// What the search emitted.
struct Emitted {
  std::vector<int> tokens{};
  std::vector<int> stamps{};
  std::vector<float> confidences{};  // default: 1 per token
};

// What the search asked the networks.
struct Calls {
  std::vector<int> jointFrames{};
  std::vector<int> jointLabels{};  // checked when given
  std::vector<int> decoderTokens{};
};

// The decoder state coming out of a call that succeeds.
struct StateAfter {
  std::optional<int> timeJump{};
  std::optional<int> lastToken{};
  CachedOutputAfter cached = CachedOutputAfter::absent;
};

// One rule of the search: the state and the plan of the networks' decisions going in, and what
// the search emitted, asked the networks and left in the state coming out.
struct SearchCase {
  std::string name{};
  Settings settings{};
  Window window{};
  Networks networks{};
  StateBefore state{};
  Plan plan{};
  Emitted emitted{};
  Calls calls{};
  StateAfter after{};
  std::string error{};  // expected description; empty when the call succeeds
};

// Lets gtest print a failing parameter by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& stream, const SearchCase& c) {
  return stream << c.name;
}

// Half-open range, so range(70, 80) gives 70 through 79.
std::vector<int> range(int first, int end) {
  std::vector<int> values(static_cast<size_t>(end - first));
  std::iota(values.begin(), values.end(), first);
  return values;
}

std::vector<int> join(std::vector<int> first, const std::vector<int>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

std::vector<SearchCase> makeSearchCases() {
  // Unplanned frames produce no tokens in these cases, and a decision's duration class 1 moves one
  // frame. In the fresh case the decoder first runs on the blank, the joint sees label B at frame
  // 0, token 5 moves on one frame, and frames 1 to 3 see label 5. The search ends at frame 4 of 4,
  // so the time jump is 0. In every case the time jump is the frame where the search stopped minus
  // the sequence length.
  std::vector<SearchCase> cases = {
      {.name = "fresh state primes on the blank and starts at frame 0",
       .window = {.frames = 4},
       .plan = {{0, {5, 1}}},
       .emitted = {.tokens = {5}, .stamps = {0}},
       .calls = {.jointFrames = {0, 1, 2, 3}, .jointLabels = {B, 5, 5, 5}, .decoderTokens = {B, 5}},
       .after = {.timeJump = 0, .lastToken = 5, .cached = CachedOutputAfter::latest}},
      {.name = "time jump 0 without adjustment starts at frame 25",
       .window = {.frames = 27},
       .state = {.timeJump = 0, .lastToken = 9},
       .calls = {.jointFrames = {25, 26}, .jointLabels = {9, 9}, .decoderTokens = {9}},
       .after = {.timeJump = 0, .lastToken = 9}},
      {.name = "time jump 0 with adjustment 1 starts at frame 1",
       .window = {.frames = 3, .context = 1},
       .state = {.timeJump = 0, .lastToken = 9},
       .calls = {.jointFrames = {1, 2}, .decoderTokens = {9}},
       .after = {.timeJump = 0, .lastToken = 9}},
      {.name = "time jump -3 with adjustment 1 starts at frame 0",
       .window = {.frames = 2, .context = 1},
       .state = {.timeJump = -3, .lastToken = 9},
       .calls = {.jointFrames = {0, 1}, .decoderTokens = {9}},
       .after = {.timeJump = 0, .lastToken = 9}},
      {.name = "without a time jump the adjustment is the start",
       .window = {.frames = 4, .context = 2},
       .calls = {.jointFrames = {2, 3}, .decoderTokens = {B}},
       .after = {.timeJump = 0, .cached = CachedOutputAfter::latest}},
      {.name = "a start past the input changes nothing",
       .window = {.frames = 30},
       .state = {.timeJump = 40, .lastToken = 9},
       .after = {.timeJump = 40, .lastToken = 9}},
      {.name = "a sequence length of 1 changes nothing even on the last chunk",
       .window = {.frames = 4, .sequenceLength = 1, .lastChunk = true},
       .state = {.timeJump = 3, .lastToken = 9},
       .after = {.timeJump = 3, .lastToken = 9}},
      {.name = "a second zero-duration token at one frame moves on",
       .window = {.frames = 10, .context = 7},
       .plan = {{7, {11, 0}}, {7, {12, 0}}},
       .emitted = {.tokens = {11, 12}, .stamps = {7, 7}},
       .calls = {.jointFrames = {7, 7, 8, 9},
                 .jointLabels = {B, 11, 12, 12},
                 .decoderTokens = {B, 11, 12}},
       .after = {.timeJump = 0, .lastToken = 12, .cached = CachedOutputAfter::latest}},
      {.name = "a blank of duration 0 moves one frame and blanks need no decoder run",
       .window = {.frames = 3},
       .plan = {{0, {B, 0}}, {1, {21, 1}}},
       .emitted = {.tokens = {21}, .stamps = {1}},
       .calls = {.jointFrames = {0, 1, 2}, .jointLabels = {B, B, 21}, .decoderTokens = {B, 21}},
       .after = {.timeJump = 0, .lastToken = 21, .cached = CachedOutputAfter::latest}},
      {.name = "the symbol limit forces one more frame",
       .settings = {.maxSymbolsPerStep = 2},
       .window = {.frames = 7, .context = 3},
       .plan = {{3, {31, 0}}, {3, {32, 0}}},
       .emitted = {.tokens = {31, 32}, .stamps = {3, 3}},
       .calls = {.jointFrames = {3, 3, 5, 6}, .decoderTokens = {B, 31, 32}},
       .after = {.timeJump = 0, .lastToken = 32, .cached = CachedOutputAfter::latest}},
      {.name = "the forced step stops at the last frame",
       .settings = {.maxSymbolsPerStep = 1},
       .window = {.frames = 4, .context = 3},
       .plan = {{3, {41, 0}}, {3, {42, 0}}, {3, {B, 1}}},
       .emitted = {.tokens = {41, 42}, .stamps = {3, 3}},
       .calls = {.jointFrames = {3, 3, 3}, .decoderTokens = {B, 41, 42}},
       .after = {.timeJump = 0, .lastToken = 42, .cached = CachedOutputAfter::latest}},
      {.name = "the token cap ends the search before the next emission",
       .settings = {.maxTokensPerChunk = 2},
       .window = {.frames = 6},
       .plan = {{0, {51, 1}}, {1, {52, 1}}, {2, {53, 1}}},
       .emitted = {.tokens = {51, 52}, .stamps = {0, 1}},
       .calls = {.jointFrames = {0, 1, 2}, .decoderTokens = {B, 51, 52}},
       .after = {.timeJump = -3, .lastToken = 52, .cached = CachedOutputAfter::latest}},
      {.name = "a token carried past the end while skipping blanks is emitted",
       .window = {.frames = 5},
       .plan = {{4, {61, 2}}},
       .emitted = {.tokens = {61}, .stamps = {4}},
       .calls = {.jointFrames = {0, 1, 2, 3, 4}, .decoderTokens = {B, 61}},
       .after = {.timeJump = 1, .lastToken = 61, .cached = CachedOutputAfter::latest}},
      {.name = "the flush cycles its frames until five blanks in a row",
       .window = {.frames = 24, .actualFrames = 20, .lastChunk = true},
       .calls = {.jointFrames = join(range(0, 20), {20, 19, 18, 20, 19}), .decoderTokens = {B}}},
      {.name = "a flush of tokens stops at the symbol limit, stamped at the last frame",
       .window = {.frames = 3, .lastChunk = true, .offset = 100},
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
       .emitted = {.tokens = range(70, 80), .stamps = std::vector<int>(10, 102)},
       .calls = {.jointFrames = {0, 1, 2, 2, 2, 1, 2, 2, 1, 2, 2, 1, 2},
                 .jointLabels = join({B, B, B, B}, range(70, 79)),
                 .decoderTokens = join({B}, range(70, 80))},
       .after = {.lastToken = 79}},
      {.name = "a cached output is used, then the new token's output is carried",
       .window = {.frames = 2},
       .state = {.lastToken = 5, .cachedLabel = 5},
       .plan = {{0, {100, 1}}},
       .emitted = {.tokens = {100}, .stamps = {0}},
       .calls = {.jointFrames = {0, 1}, .jointLabels = {5, 100}, .decoderTokens = {100}},
       .after = {.timeJump = 0, .lastToken = 100, .cached = CachedOutputAfter::latest}},
      {.name = "a cached output stays when nothing is emitted",
       .window = {.frames = 2},
       .state = {.lastToken = 5, .cachedLabel = 5},
       .calls = {.jointFrames = {0, 1}, .jointLabels = {5, 5}},
       .after = {.timeJump = 0, .lastToken = 5, .cached = CachedOutputAfter::starting}},
      {.name = "v2 decodes with blank 1024, where 8192 is a token",
       .settings = {.version = Version::v2},
       .window = {.frames = 3},
       .plan = {{0, {1024, 1}}, {1, {B, 1}}},
       .emitted = {.tokens = {B}, .stamps = {1}},
       .calls = {.jointFrames = {0, 1, 2},
                 .jointLabels = {1024, 1024, B},
                 .decoderTokens = {1024, B}},
       .after = {.timeJump = 0, .lastToken = B, .cached = CachedOutputAfter::latest}},
      {.name = "v3 decodes with blank 8192, where 1024 is a token",
       .window = {.frames = 3},
       .plan = {{0, {1024, 1}}, {1, {B, 1}}},
       .emitted = {.tokens = {1024}, .stamps = {0}},
       .calls = {.jointFrames = {0, 1, 2}, .decoderTokens = {B, 1024}},
       .after = {.timeJump = 0, .lastToken = 1024, .cached = CachedOutputAfter::latest}},
      {.name = "v2 keeps the other settings of its configuration",
       .settings = {.version = Version::v2, .maxTokensPerChunk = 1},
       .window = {.frames = 3},
       .plan = {{0, {1, 1}}, {1, {2, 1}}},
       .emitted = {.tokens = {1}, .stamps = {0}},
       .calls = {.jointFrames = {0, 1}, .decoderTokens = {1024, 1}},
       .after = {.timeJump = -1, .lastToken = 1, .cached = CachedOutputAfter::latest}},
      {.name = "probabilities are clamped before they count",
       .window = {.frames = 4},
       .plan = {{0, {91, 1, kNaN}}, {1, {92, 1, 1.7f}}, {2, {93, 1, 0.25f}}},
       .emitted = {.tokens = {91, 92, 93}, .stamps = {0, 1, 2}, .confidences = {0, 1, 0.25f}},
       .calls = {.jointFrames = {0, 1, 2, 3}, .decoderTokens = {B, 91, 92, 93}},
       .after = {.timeJump = 0, .lastToken = 93, .cached = CachedOutputAfter::latest}},
      {.name = "timestamps carry the global frame offset",
       .window = {.frames = 5, .context = 3, .offset = 100},
       .plan = {{3, {95, 1}}},
       .emitted = {.tokens = {95}, .stamps = {103}},
       .calls = {.jointFrames = {3, 4}, .decoderTokens = {B, 95}},
       .after = {.timeJump = 0, .lastToken = 95, .cached = CachedOutputAfter::latest}},
      {.name = "hidden-first padded encoder output",
       .window = {.frames = 4, .padded = true},
       .plan = {{1, {6, 1}}},
       .emitted = {.tokens = {6}, .stamps = {1}},
       .calls = {.jointFrames = {0, 1, 2, 3}, .decoderTokens = {B, 6}},
       .after = {.timeJump = 0, .lastToken = 6, .cached = CachedOutputAfter::latest}},
      {.name = "a duration class outside the bins fails",
       .window = {.frames = 4},
       .plan = {{0, {5, 5}}},
       .calls = {.jointFrames = {0}, .decoderTokens = {B}},
       .error = "ASR processing failed: Duration bin index out of range: 5"},
      {.name = "a decoder without its output fails",
       .window = {.frames = 4},
       .networks = {.omitDecoderOutput = true},
       .calls = {.decoderTokens = {B}},
       .error = "ASR processing failed: Invalid decoder output"},
      {.name = "a joint without token_prob fails",
       .window = {.frames = 4},
       .networks = {.omitTokenProb = true},
       .calls = {.jointFrames = {0}, .decoderTokens = {B}},
       .error = "ASR processing failed: Joint decision output missing token_prob"},
      {.name = "a sequence length beyond the encoder output fails at the missing frame",
       .window = {.frames = 3, .sequenceLength = 5},
       .state = {.timeJump = 2, .lastToken = 9},
       .calls = {.jointFrames = {2}, .decoderTokens = {9}},
       .error = "ASR processing failed: Encoder frame index out of range: 3"},
      {.name = "a negative start without a time jump fails",
       .window = {.frames = 4, .context = -2},
       .calls = {.decoderTokens = {B}},
       .error = "ASR processing failed: Encoder frame index out of range: -2"},
      {.name = "a stop request ends the search at the next step",
       .window = {.frames = 6},
       .networks = {.stopAtJointCall = 3},
       .calls = {.jointFrames = {0, 1, 2}, .decoderTokens = {B}},
       .error = "The operation was cancelled."},
  };

  // A time-first encoder output, padded, with a time-first decoder output decodes exactly as
  // the fresh state does.
  SearchCase timeFirst = cases.front();
  // Reuses the fresh-state expectations, which must hold unchanged when both the encoder and
  // decoder outputs are read in their other layouts.
  timeFirst.name = "time-first padded encoder output and a time-first decoder output";
  timeFirst.window.layout = EncoderLayout::timeFirst;
  timeFirst.window.padded = true;
  timeFirst.networks.decoderShape = {1, 1, 640};
  cases.push_back(timeFirst);

  // A token carried past the end in the main pass is emitted, also under a symbol limit of 1.
  struct CarriedToken {
    std::string name;
    int token;
    int maxSymbolsPerStep;
  };
  const CarriedToken carriedTokens[] = {
      {.name = "a token carried past the end in the main pass is emitted",
       .token = 62,
       .maxSymbolsPerStep = 10},
      {.name = "a token carried past the end is not pulled back by the symbol limit",
       .token = 63,
       .maxSymbolsPerStep = 1},
  };
  // The search starts at frame 4 of 5, and duration class 2 moves it to frame 6, so the time jump
  // is 6 - 5 = 1. With a limit of 1 the forced step must not pull the position back inside the
  // window.
  for (const auto& [name, token, maxSymbols] : carriedTokens) {
    cases.push_back(
        {.name = name,
         .settings = {.maxSymbolsPerStep = maxSymbols},
         .window = {.frames = 5, .context = 4},
         .plan = {{4, {token, 2}}},
         .emitted = {.tokens = {token}, .stamps = {4}},
         .calls = {.jointFrames = {4}, .decoderTokens = {B, token}},
         .after = {.timeJump = 1, .lastToken = token, .cached = CachedOutputAfter::latest}});
  }

  // The word-ending tokens drop a cached decoder output that an ordinary token keeps.
  for (const int token : {7883, 7952, 7948}) {
    // The decoder still runs on the token, yet the state ends with no cached output. Compare this
    // with the ordinary token 100, whose output is carried.
    cases.push_back({.name = "token " + std::to_string(token) + " clears the cached output",
                     .window = {.frames = 2},
                     .state = {.lastToken = 5, .cachedLabel = 5},
                     .plan = {{0, {token, 1}}},
                     .emitted = {.tokens = {token}, .stamps = {0}},
                     .calls = {.jointFrames = {0, 1}, .decoderTokens = {token}},
                     .after = {.timeJump = 0, .lastToken = token}});
  }

  // Decoder outputs of a shape the decoder cannot read.
  struct UnreadableShape {
    std::string what;
    std::vector<int64_t> shape;
    std::string error;
  };
  const UnreadableShape unreadableShapes[] = {
      {.what = "with a long time axis",
       .shape = {1, 640, 640},
       .error = "Decoder projection time axis must be 1: [1, 640, 640]"},
      {.what = "with a batch of two",
       .shape = {2, 640, 1},
       .error = "Unsupported decoder batch dimension: 2"},
      {.what = "of rank two",
       .shape = {1, 640},
       .error = "Invalid decoder projection rank: [1, 640]"},
  };
  // Each of these fails while reading the priming run's output, so the joint is never called.
  for (const UnreadableShape& output : unreadableShapes) {
    cases.push_back({.name = "a decoder output " + output.what + " fails",
                     .window = {.frames = 4},
                     .networks = {.decoderShape = output.shape},
                     .calls = {.decoderTokens = {B}},
                     .error = "ASR processing failed: " + output.error});
  }
  return cases;
}

class TdtDecoderTest : public testing::TestWithParam<SearchCase> {};

TEST_P(TdtDecoderTest, FollowsTheSearchRules) {
  const SearchCase& c = GetParam();
  // The scripted joint must know the blank the decoder really uses. V2 uses 1024 whatever
  // settings.blankId says.
  const int blankId = c.settings.version == Version::v2 ? 1024 : B;
  auto decoderScript = std::make_shared<testsupport::DecoderScript>();
  decoderScript->outputShape = c.networks.decoderShape;
  decoderScript->omitDecoderOutput = c.networks.omitDecoderOutput;
  auto jointScript = std::make_shared<testsupport::JointScript>(blankId);
  jointScript->omitTokenProb = c.networks.omitTokenProb;
  // Entries for the same frame queue up in plan order, and each joint call at that frame takes the
  // next one.
  for (const auto& [frame, decision] : c.plan) jointScript->plan[frame].push_back(decision);
  std::stop_source stop;
  int jointCalls = 0;
  // Comparing with an empty optional is never true, so without stopAtJointCall no stop is ever
  // requested.
  jointScript->onCall = [&] {
    if (++jointCalls == c.networks.stopAtJointCall) stop.request_stop();
  };
  const auto decoderModel = testsupport::makeScriptedDecoder(decoderScript);
  const auto jointModel = testsupport::makeScriptedJoint(jointScript);

  TdtDecoderState state = TdtDecoderState::make();
  state.timeJump = c.state.timeJump;
  state.lastToken = c.state.lastToken;
  // A coded output for the cached token, which the joint then reports as the label, as the
  // cached-output cases expect (label 5).
  const MLMultiArrayRef cached =
      c.state.cachedLabel ? testsupport::makeCodedDecoderOutput(*c.state.cachedLabel, {1, 640, 1})
                          : nullptr;
  state.predictorOutput = cached;
  // The references are kept so the end of the test can check that decoder runs updated these same
  // arrays in place.
  const MLMultiArrayRef hidden = state.hiddenState;
  const MLMultiArrayRef cell = state.cellState;

  ASRConfig config;
  config.tdtConfig.maxSymbolsPerStep = c.settings.maxSymbolsPerStep;
  config.tdtConfig.maxTokensPerChunk = c.settings.maxTokensPerChunk;
  config.tdtConfig.blankId = c.settings.blankId;
  const auto encoder =
      testsupport::makeFrameCodedEncoderOutput(c.window.frames, c.window.layout, c.window.padded);
  const int sequenceLength = c.window.sequenceLength.value_or(c.window.frames);
  const int actualFrames = c.window.actualFrames.value_or(sequenceLength);
  // Both decoder versions expose the same decodeWithTimings call. The state is passed by reference
  // so its changes can be inspected afterwards.
  const auto decode = [&] {
    const EncodedWindow window{.encoderOutput = encoder,
                               .encoderSequenceLength = sequenceLength,
                               .actualAudioFrames = actualFrames,
                               .contextFrameAdjustment = c.window.context,
                               .isLastChunk = c.window.lastChunk,
                               .globalFrameOffset = c.window.offset};
    const TdtNetworks networks{.decoderModel = *decoderModel, .jointModel = *jointModel};
    if (c.settings.version == Version::v2) {
      return TdtDecoderV2(config).decodeWithTimings(window, networks, state, stop.get_token());
    }
    return TdtDecoderV3(config).decodeWithTimings(window, networks, state, stop.get_token());
  };

  if (c.error.empty()) {
    const TdtHypothesis hypothesis = decode();
    // Cases that leave confidences empty expect 1.0 for each emitted token.
    const std::vector<float> confidences = c.emitted.confidences.empty()
                                               ? std::vector<float>(c.emitted.tokens.size(), 1.0f)
                                               : c.emitted.confidences;
    EXPECT_EQ(hypothesis.ySequence, c.emitted.tokens);
    EXPECT_EQ(hypothesis.timestamps, c.emitted.stamps);
    EXPECT_EQ(hypothesis.tokenConfidences, confidences);
    // The score is the sum of the confidences; in the clamping case it is 0 + 1 + 0.25 = 1.25.
    EXPECT_FLOAT_EQ(hypothesis.score, std::accumulate(confidences.begin(), confidences.end(), 0.f));
    EXPECT_TRUE(hypothesis.tokenDurations.empty());
    // A call that returns before the search (no joint run) hands back a bare hypothesis.
    EXPECT_EQ(hypothesis.lastToken, c.calls.jointFrames.empty() ? std::nullopt : c.after.lastToken);
    EXPECT_EQ(state.lastToken, c.after.lastToken);
    EXPECT_EQ(state.timeJump, c.after.timeJump);
    if (c.after.cached == CachedOutputAfter::latest) {
      ASSERT_TRUE(state.predictorOutput);
      ASSERT_FALSE(c.calls.decoderTokens.empty());
      // The cached output must come from the last decoder run. Its first value is expected to be
      // that token times 640, so token 5 gives 3200.
      EXPECT_EQ(state.predictorOutput->number(0), c.calls.decoderTokens.back() * 640.0);
    } else {
      // "starting" requires the very same array passed in, not an equal copy. "absent" requires
      // null.
      EXPECT_EQ(state.predictorOutput,
                c.after.cached == CachedOutputAfter::starting ? cached : nullptr);
    }
  } else {
    // Caught as std::exception because the cancellation message carries no ASR prefix.
    try {
      decode();
      ADD_FAILURE() << "expected: " << c.error;
    } catch (const std::exception& error) {
      EXPECT_EQ(std::string(error.what()), c.error);
    }
    // A failed call must leave the last token and time jump as they were before the call.
    EXPECT_EQ(state.lastToken, c.state.lastToken);
    EXPECT_EQ(state.timeJump, c.state.timeJump);
  }
  // Joint frames are always checked. Labels are checked only where a case lists them.
  EXPECT_EQ(jointScript->frames(), c.calls.jointFrames);
  if (!c.calls.jointLabels.empty()) {
    EXPECT_EQ(jointScript->labels(), c.calls.jointLabels);
  }
  EXPECT_EQ(decoderScript->tokens(), c.calls.decoderTokens);
  // Every decoder run advances the state's own memory arrays in place.
  EXPECT_EQ(state.hiddenState, hidden);
  EXPECT_EQ(state.cellState, cell);
  // Each decoder run is expected to leave the run count in hidden element 0 and cell element 639.
  // Matching the number of runs shows that every run wrote into the state's own arrays.
  EXPECT_EQ(hidden->number(0), static_cast<double>(decoderScript->calls.size()));
  EXPECT_EQ(cell->number(639), static_cast<double>(decoderScript->calls.size()));
}

INSTANTIATE_TEST_SUITE_P(SearchRules, TdtDecoderTest, testing::ValuesIn(makeSearchCases()),
                         [](const testing::TestParamInfo<SearchCase>& info) {
                           // gtest parameter names may hold only letters, digits and underscores,
                           // so each other character becomes an underscore. The case names must
                           // stay distinct after this mapping.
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
  // The class indexes into the bin list, so class 1 of {0, 2, 5} gives 2.
  EXPECT_EQ(TdtDecoderV3::mapDurationBin(1, {0, 2, 5}), 2);
  // Both -1 and 5 fall outside the five-entry list and throw with the class in the message.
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

TEST(TdtDecoderStepsTest, V2AdaptsOnlyTheBlankId) {
  ASRConfig config;
  config.tdtConfig.maxSymbolsPerStep = 3;
  config.streamingThreshold = 7;
  // With a blank other than 1024, the rebuilt configuration takes blank 1024 and keeps
  // maxSymbolsPerStep.
  const TdtDecoderV2 rebuilt(config);
  EXPECT_EQ(rebuilt.config().tdtConfig.blankId, 1024);
  EXPECT_EQ(rebuilt.config().tdtConfig.maxSymbolsPerStep, 3);
  // streamingThreshold 7 is not kept when the configuration is rebuilt; it returns to the
  // ASRConfig default.
  EXPECT_EQ(rebuilt.config().streamingThreshold, ASRConfig().streamingThreshold);

  config.tdtConfig.blankId = 1024;
  // When the blank is already 1024, the configuration is kept whole, streamingThreshold 7
  // included.
  EXPECT_EQ(TdtDecoderV2(config).config(), config) << "a v2 configuration is kept whole";
}

}  // namespace
}  // namespace velnor

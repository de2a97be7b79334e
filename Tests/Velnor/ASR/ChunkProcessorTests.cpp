#include "Velnor/ASR/ChunkProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "Platform/ML/MLError.h"
#include "Platform/ML/Network.h"
#include "Tests/Support/ObservedNetwork.h"
#include "Tests/Support/ToneAsrModels.h"
#include "Velnor/ASR/AsrManager.h"
#include "Velnor/Shared/CancellationError.h"

namespace velnor {
namespace {

using testsupport::ExpectedToken;
using testsupport::ToneLayout;
using testsupport::ToneModelVersion;
using testsupport::ToneUtterance;
using testsupport::ToneWord;

const std::vector<ToneWord>& v2Table() {
  static const auto table = testsupport::defaultToneWords(ToneModelVersion::v2);
  return table;
}

AsrModels v2Models() {
  return testsupport::toneAsrModels(ToneModelVersion::v2, ToneLayout::BDT, ToneLayout::BDT);
}

// Random words keeping the separation rule, as many as fit, then silence up to sampleCount.
ToneUtterance longUtterance(uint32_t seed, size_t sampleCount) {
  const int wordCount = int(sampleCount / 1280 / 5);
  return testsupport::fittingUtterance(
      v2Table(), testsupport::randomToneWordSequence(seed, wordCount, v2Table()), sampleCount);
}

std::vector<ExpectedToken> recognisedTokens(const ASRResult& result) {
  std::vector<ExpectedToken> tokens;
  for (const TokenTiming& timing : result.tokenTimings.value()) {
    tokens.push_back({timing.tokenId, int(std::lround(timing.startTime / 0.08))});
  }
  return tokens;
}

// The fractions a long input reports: after every window but the last, the share of samples
// that window reaches.
std::vector<double> expectedProgress(size_t total) {
  std::vector<double> values;
  for (size_t end = 238080; end < total; end += 206080) values.push_back(double(end) / total);
  return values;
}

std::vector<double> drain(ProgressStream& stream) {
  std::vector<double> values;
  while (auto value = stream.next()) values.push_back(*value);
  return values;
}

TEST(ChunkProcessorTest, WindowArithmetic) {
  EXPECT_EQ(ChunkProcessor::chunkSamples(), 238080);
  EXPECT_EQ(ChunkProcessor::overlapSamples(), 32000);
  EXPECT_EQ(ChunkProcessor::strideSamples(), 206080);
}

// The sanitizer build runs the networks over ten times slower; it checks a quarter of the
// inputs.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint32_t kLongInputs = 25;
#else
constexpr uint32_t kLongInputs = 100;
#endif

// 16 to 90 s of words in up to seven windows: every token once, at the frame it was said,
// whichever window it came from; progress from 0 to 1 in order.
TEST(ChunkProcessorTest, LongInputsGiveTheExactWordsAtTheirFrames) {
  AsrManager manager;
  manager.initialize(v2Models());
  std::mt19937 lengths(2024);
  int windows = 0;
  for (uint32_t seed = 1; seed <= kLongInputs; ++seed) {
    // The longest and the shortest first, then lengths in between.
    const size_t length = seed == 1   ? 1440000
                          : seed == 2 ? 256000
                                      : 256000 + lengths() % (1440000 - 256000 + 1);
    const auto utterance = longUtterance(seed, length);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(length) + " samples");
    // The previous input's session is replaced by a fresh one on another thread.
    manager.progressEmitter().waitForPendingResets();
    const auto stream = manager.progressEmitter().ensureSession();
    const ASRResult result = manager.transcribe(utterance.samples);

    EXPECT_EQ(result.text, testsupport::toneText(v2Table(), utterance.tokens));
    EXPECT_EQ(testsupport::describeTokens(recognisedTokens(result)),
              testsupport::describeTokens(utterance.tokens));
    EXPECT_DOUBLE_EQ(result.duration, double(length) / 16000.0);
    EXPECT_GE(result.confidence, 0.99f);

    auto progress = expectedProgress(length);
    windows = std::max(windows, int(progress.size()) + 1);
    progress.insert(progress.begin(), 0.0);
    progress.push_back(1.0);
    EXPECT_EQ(drain(*stream), progress);
    if (HasFailure()) break;
  }
  EXPECT_EQ(windows, 7);
}

// A later window's frames are counted from its context frame, so each token keeps the frame it
// was said at: "two" at 200 comes only from the second window (own audio from frame 161), "three"
// at 400 only from the third (from 322).
TEST(ChunkProcessorTest, LaterWindowTokensCarryTheirTrueFrames) {
  AsrManager manager;
  manager.initialize(v2Models());
  auto utterance = testsupport::synthesize(v2Table(), {1, 2, 3}, {192, 197}, {5, 6, false});
  ASSERT_EQ(utterance.onsets, (std::vector<int>{5, 200, 400}));
  utterance.samples.resize(640000, 0.0f);
  const ASRResult result = manager.transcribe(utterance.samples);
  EXPECT_EQ(testsupport::describeTokens(recognisedTokens(result)), "101@5 102@200 103@400");
  EXPECT_EQ(result.text, "one two three");
}

// Counts the preprocessor runs, one per window.
struct CountedModels {
  AsrModels models = v2Models();
  std::shared_ptr<std::atomic<int>> windows = std::make_shared<std::atomic<int>>(0);
  CountedModels() {
    models.preprocessor = testsupport::observed(
        models.preprocessor, [count = windows](const mlrt::MLFeatureProvider&) { ++*count; });
  }
};

// 40 s: windows end at 238080 and 444160 samples before the last one; each report comes after its
// window has run and before the next window is read.
TEST(ChunkProcessorTest, ReportsProgressAfterEveryWindowButTheLast) {
  CountedModels counted;
  AsrManager manager;
  manager.initialize(counted.models);
  const auto utterance = longUtterance(5, 640000);
  std::vector<double> reported;
  std::vector<int> windowsDone;
  const ChunkProcessor processor{std::span<const float>(utterance.samples)};
  const ASRResult result =
      processor.process(manager, std::chrono::steady_clock::now(), [&](double progress) {
        reported.push_back(progress);
        windowsDone.push_back(counted.windows->load());
      });
  EXPECT_EQ(reported, (std::vector<double>{238080.0 / 640000, 444160.0 / 640000}));
  EXPECT_EQ(windowsDone, (std::vector<int>{1, 2}));
  EXPECT_EQ(counted.windows->load(), 3);
  EXPECT_EQ(result.text, testsupport::toneText(v2Table(), utterance.tokens));
}

TEST(ChunkProcessorTest, OneSampleOverOnePassTakesTwoWindows) {
  CountedModels counted;
  AsrManager manager;
  manager.initialize(counted.models);
  const auto utterance = longUtterance(9, 240001);
  std::vector<double> reported;
  const ChunkProcessor processor{std::span<const float>(utterance.samples)};
  const ASRResult result = processor.process(manager, std::chrono::steady_clock::now(),
                                             [&](double value) { reported.push_back(value); });
  EXPECT_EQ(reported, std::vector<double>{238080.0 / 240001});
  EXPECT_EQ(counted.windows->load(), 2);
  EXPECT_EQ(testsupport::describeTokens(recognisedTokens(result)),
            testsupport::describeTokens(utterance.tokens));
  EXPECT_DOUBLE_EQ(result.duration, 240001.0 / 16000.0);
}

// The windowed path decodes with states of its own: the source's state stays as it was until the
// reset that follows the success. It is looked at at every decoder run.
TEST(ChunkProcessorTest, LeavesTheSourcesDecoderStateAlone) {
  AsrManager manager;
  TdtDecoderState& state = manager.decoderState(AudioSource::microphone);
  state.lastToken = 42;
  state.timeJump = 3;
  state.hiddenState->resetData(7);
  const std::vector<float> before = mlrt::readFloats(*state.hiddenState);
  std::vector<bool> untouchedAtRun;
  AsrModels models = v2Models();
  models.decoder = testsupport::observed(models.decoder, [&](const mlrt::MLFeatureProvider&) {
    untouchedAtRun.push_back(state.lastToken == 42 && state.timeJump == 3 &&
                             mlrt::readFloats(*state.hiddenState) == before);
  });
  manager.initialize(models);

  manager.transcribe(longUtterance(11, 300000).samples);

  // The last two runs prime the microphone's and the system's states after the success.
  ASSERT_GT(untouchedAtRun.size(), 2u);
  untouchedAtRun.resize(untouchedAtRun.size() - 2);
  EXPECT_EQ(std::count(untouchedAtRun.begin(), untouchedAtRun.end(), false), 0);
  EXPECT_FALSE(state.lastToken) << "primed after the success";
}

TEST(ChunkProcessorTest, SilenceAndEmptyInputGiveEmptyResults) {
  AsrManager manager;
  manager.initialize(v2Models());
  const std::vector<float> silence(480000, 0.0f);
  const ASRResult quiet = manager.transcribe(silence);
  EXPECT_EQ(quiet.text, "");
  EXPECT_FLOAT_EQ(quiet.confidence, 0.1f);
  EXPECT_TRUE(quiet.tokenTimings.value().empty());
  EXPECT_DOUBLE_EQ(quiet.duration, 30.0);

  const ASRResult empty =
      ChunkProcessor(std::span<const float>()).process(manager, std::chrono::steady_clock::now());
  EXPECT_EQ(empty.text, "");
  EXPECT_DOUBLE_EQ(empty.duration, 0.0);
  EXPECT_TRUE(empty.tokenTimings.value().empty());
}

// A stop requested while the first window's progress is reported ends the call before the second
// window; the manager's progress stream ends with the same error, and the next call is whole.
TEST(ChunkProcessorTest, StopBetweenWindowsEndsTheCall) {
  CountedModels counted;
  AsrManager manager;
  manager.initialize(counted.models);
  const auto utterance = longUtterance(13, 640000);
  std::stop_source stop;
  const ChunkProcessor processor{std::span<const float>(utterance.samples)};
  EXPECT_THROW(processor.process(
                   manager, std::chrono::steady_clock::now(), [&](double) { stop.request_stop(); },
                   stop.get_token()),
               CancellationError);
  EXPECT_EQ(counted.windows->load(), 1);

  std::stop_source early;
  early.request_stop();
  manager.progressEmitter().waitForPendingResets();
  const auto stream = manager.progressEmitter().ensureSession();
  EXPECT_THROW(manager.transcribe(utterance.samples, AudioSource::microphone, early.get_token()),
               CancellationError);
  EXPECT_EQ(stream->next(), 0.0);
  EXPECT_THROW(stream->next(), CancellationError);

  const ASRResult result = manager.transcribe(utterance.samples);
  EXPECT_EQ(testsupport::describeTokens(recognisedTokens(result)),
            testsupport::describeTokens(utterance.tokens));
}

// The joint network fails in the second window: no partial result, and the progress stream ends
// with the network's error.
TEST(ChunkProcessorTest, ErrorOfALaterWindowPassesThrough) {
  AsrModels models = v2Models();
  auto windows = std::make_shared<std::atomic<int>>(0);
  models.preprocessor = testsupport::observed(
      models.preprocessor, [windows](const mlrt::MLFeatureProvider&) { ++*windows; });
  models.joint = testsupport::observed(models.joint, [windows](const mlrt::MLFeatureProvider&) {
    if (*windows == 2) {
      throw mlrt::MLError(mlrt::MLError::Code::predictionFailed, "joint failed");
    }
  });
  AsrManager manager;
  manager.initialize(models);
  manager.progressEmitter().waitForPendingResets();
  const auto stream = manager.progressEmitter().ensureSession();
  EXPECT_THROW(manager.transcribe(longUtterance(17, 400000).samples), mlrt::MLError);
  EXPECT_EQ(stream->next(), 0.0);
  EXPECT_EQ(stream->next(), 238080.0 / 400000);
  EXPECT_THROW(stream->next(), mlrt::MLError);
}

}  // namespace
}  // namespace velnor

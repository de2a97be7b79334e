// The live recogniser against the batch path on the tone model, and its recovery from failing
// networks.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "Tests/Support/LogCapture.h"
#include "Tests/Support/StreamingFixtures.h"
#include "Tests/Support/TemporaryDirectory.h"
#include "Tests/Support/ToneAsrModels.h"
#include "Velnor/ASR/AsrManager.h"
#include "Velnor/ASR/Streaming/StreamingAsrManager.h"
#include "Velnor/Shared/AudioConverter.h"

namespace velnor {
namespace {

using testsupport::AudioBuffers;
using testsupport::dictationSettings;
using testsupport::kToneSamplesPerFrame;
using testsupport::LogCapture;
using testsupport::monoBuffers;
using testsupport::ToneLayout;
using testsupport::ToneModelVersion;
using testsupport::toneSettings;
using testsupport::ToneUtterance;

// Chunks of 12 encoder frames, a whole number of frames, with the same 2 s of left context as the
// dictation core.
constexpr int kToneWindowFrames = 12;

const std::vector<testsupport::ToneWord>& table() {
  static const auto words = testsupport::defaultToneWords(ToneModelVersion::v2);
  return words;
}

AsrModels toneModels() {
  return testsupport::toneAsrModels(ToneModelVersion::v2, ToneLayout::BDT, ToneLayout::BDT);
}

std::string batchText(const AsrModels& models, const std::vector<float>& samples) {
  AsrManager manager;
  manager.initialize(models);
  manager.resetDecoderState(AudioSource::microphone);
  return manager.transcribe(samples, AudioSource::microphone).text;
}

std::string liveText(const AsrModels& models, const StreamingAsrConfig& config,
                     const AudioBuffers& buffers) {
  StreamingAsrManager manager(config);
  manager.start(models, AudioSource::microphone);
  for (const auto& buffer : buffers) manager.streamAudio(buffer);
  return manager.finish();
}

// What the recogniser gets out of the buffers: each one converted on its own.
std::vector<float> converted(const AudioBuffers& buffers) {
  const AudioConverter converter;
  std::vector<float> samples;
  for (const auto& buffer : buffers) {
    const auto part = converter.resampleBuffer(*buffer);
    samples.insert(samples.end(), part.begin(), part.end());
  }
  return samples;
}

ToneUtterance permutationUtterance(uint32_t seed) {
  const auto sequence = testsupport::seededPermutation(seed, table(), kToneWindowFrames);
  return testsupport::synthesize(table(), sequence.words, sequence.gaps);
}

TEST(StreamingAsrManagerComparisonTest, At16kHzEveryWordIsRecognisedOnceAsInBatch) {
  const auto models = toneModels();
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    const auto utterance = permutationUtterance(seed);
    const std::string expected = testsupport::toneText(table(), utterance.tokens);
    EXPECT_EQ(batchText(models, utterance.samples), expected);
    EXPECT_EQ(liveText(models, toneSettings(), monoBuffers(utterance.samples, 16000)), expected);
  }
}

// Each 48 kHz buffer is converted on its own, so the same audio for the batch path is the
// concatenation of those conversions.
TEST(StreamingAsrManagerComparisonTest, At48kHzTheTextIsTheBatchTextOfTheConvertedAudio) {
  const auto models = toneModels();
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    const auto sequence = testsupport::seededPermutation(seed, table(), kToneWindowFrames);
    const auto utterance = testsupport::synthesize(table(), sequence.words, sequence.gaps);
    const auto buffers =
        monoBuffers(testsupport::synthesizeAt48k(utterance, sequence.words), 48000);
    const std::string batch = batchText(models, converted(buffers));
    EXPECT_EQ(batch, testsupport::toneText(table(), utterance.tokens));
    EXPECT_EQ(liveText(models, toneSettings(), buffers), batch);
  }
}

// The last frame of each window's centre, up to the given frame: where a three-token word that
// starts there has its third token decoded by the next window.
std::vector<int> centreLastFrames(const StreamingAsrConfig& config, int frames) {
  std::vector<int> last;
  for (int64_t chunk = 1;; ++chunk) {
    const auto end = static_cast<int>(chunk * config.chunkSamples() / kToneSamplesPerFrame);
    if (end > frames) return last;
    last.push_back(end - 1);
  }
}

struct LiveCase {
  const char* name;
  StreamingAsrConfig settings;
  double sampleRate;
};

std::ostream& operator<<(std::ostream& stream, const LiveCase& c) {
  return stream << c.name;
}

class StreamingAsrManagerSeededComparisonTest : public testing::TestWithParam<LiveCase> {};

// Seeded sequences of twelve words with repeated words and three-token words on the last frame
// of a window's centre: the live text is the batch text of the same audio.
TEST_P(StreamingAsrManagerSeededComparisonTest, LiveTextIsTheBatchText) {
  const LiveCase& c = GetParam();
  const auto models = toneModels();
  int repeatedWords = 0;
  int threeTokenWordsAtWindowEnds = 0;
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    const auto sequence = testsupport::randomToneWordSequence(seed, 12, table());
    const auto utterance = testsupport::synthesize(table(), sequence.words, sequence.gaps);
    const AudioBuffers buffers =
        c.sampleRate == 16000
            ? monoBuffers(utterance.samples, 16000)
            : monoBuffers(testsupport::synthesizeAt48k(utterance, sequence.words), 48000);
    const std::string batch = batchText(models, converted(buffers));
    EXPECT_EQ(batch, testsupport::toneText(table(), utterance.tokens));
    EXPECT_EQ(liveText(models, c.settings, buffers), batch);

    for (size_t i = 0; i < sequence.words.size(); ++i) {
      const auto& earlier = sequence.words;
      repeatedWords += std::count(earlier.begin(), earlier.begin() + i, earlier[i]) > 0;
    }
    const auto lastFrames = centreLastFrames(c.settings, utterance.onsets.back() + 3);
    for (size_t i = 0; i < sequence.words.size(); ++i) {
      const bool threeTokens = table()[sequence.words[i] - 1].tokens.size() == 3;
      threeTokenWordsAtWindowEnds +=
          threeTokens && std::count(lastFrames.begin(), lastFrames.end(), utterance.onsets[i]) > 0;
    }
  }
  EXPECT_GT(repeatedWords, 0);
  EXPECT_GT(threeTokenWordsAtWindowEnds, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, StreamingAsrManagerSeededComparisonTest,
    testing::Values(LiveCase{"DictationAt16kHz", dictationSettings(), 16000},
                    LiveCase{"DictationAt48kHz", dictationSettings(), 48000},
                    LiveCase{"TwelveFrameChunksAt16kHz", toneSettings(), 16000},
                    LiveCase{"TwelveFrameChunksAt48kHz", toneSettings(), 48000}),
    [](const testing::TestParamInfo<LiveCase>& info) { return std::string(info.param.name); });

// Single cases, each once at the dictation core's settings and once with chunks of 12 frames.
TEST(StreamingAsrManagerComparisonTest, RepeatedWordsAndWordsAcrossWindowEndsAreKept) {
  const auto models = toneModels();
  struct Case {
    const char* name;
    std::vector<int> words;
    std::vector<int> gaps;
  };
  const std::vector<Case> cases = {
      // "eleven" said again three seconds later.
      {"repeated word", {11, 2, 11}, {15, 15}},
      // "eleven" starts on frame 23, the last of the second 12-frame window.
      {"three-token word on a window's last frame", {1, 11}, {19}},
      // "two" at frame 41, in the window that starts half a frame off the grid without it.
      {"word in every other second", {11, 2, 9}, {36, 9}},
  };
  for (const Case& c : cases) {
    const auto utterance = testsupport::synthesize(table(), c.words, c.gaps);
    const std::string expected = testsupport::toneText(table(), utterance.tokens);
    EXPECT_EQ(batchText(models, utterance.samples), expected) << c.name;
    for (const auto& settings : {dictationSettings(), toneSettings()}) {
      EXPECT_EQ(liveText(models, settings, monoBuffers(utterance.samples, 16000)), expected)
          << c.name << " with chunks of " << settings.chunkSeconds << " s";
    }
  }
}

// ---- recovery ----

// The tone model whose encoder fails on its `failingCall`-th prediction (counted from 1), and
// whose decoder fails from then on while `decoderFailsAfter` holds.
struct ScriptedModels {
  AsrModels models;
  std::shared_ptr<std::atomic<int>> encoderCalls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<bool>> decoderFailing = std::make_shared<std::atomic<bool>>(false);
};

ScriptedModels scriptedModels(int failingCall, bool decoderFailsAfter) {
  ScriptedModels scripted;
  scripted.models = toneModels();
  scripted.models.encoder = testsupport::failingWhen(
      scripted.models.encoder, [calls = scripted.encoderCalls, decoder = scripted.decoderFailing,
                                failingCall, decoderFailsAfter] {
        if (++*calls != failingCall) return false;
        if (decoderFailsAfter) *decoder = true;
        return true;
      });
  scripted.models.decoder = testsupport::failingWhen(
      scripted.models.decoder, [decoder = scripted.decoderFailing] { return decoder->load(); });
  return scripted;
}

// The lines that mention any of the parts, in order.
std::vector<std::string> messages(const std::vector<std::string>& lines,
                                  const std::vector<std::string>& parts) {
  std::vector<std::string> found;
  for (const auto& line : lines) {
    const bool matches = std::any_of(parts.begin(), parts.end(), [&](const auto& part) {
      return line.find(part) != std::string::npos;
    });
    if (matches) found.push_back(line);
  }
  return found;
}

TEST(StreamingAsrManagerRecoveryTest, FailedWindowIsLoggedSkippedAndItsAudioRecognisedNext) {
  const auto utterance = permutationUtterance(3);
  const auto scripted = scriptedModels(4, false);
  LogCapture log;
  StreamingAsrManager manager(toneSettings());
  manager.start(scripted.models, AudioSource::microphone);
  testsupport::Listener listener(manager);
  for (const auto& buffer : monoBuffers(utterance.samples, 16000)) manager.streamAudio(buffer);
  // The fourth window's centre lies in the fifth window's left context.
  EXPECT_EQ(manager.finish(), testsupport::toneText(table(), utterance.tokens));
  const size_t windows = (utterance.samples.size() + 15359) / 15360;
  EXPECT_EQ(listener.result().updates.size(), windows - 1);  // none for the failed window
  EXPECT_EQ(messages(log.entries("StreamingASR"), {"error", "recovery", "Recovering"}),
            (std::vector<std::string>{
                "ERROR Model processing error: Model processing failed: scripted failure",
                "WARN Attempting error recovery for: modelProcessingFailed(scripted failure)",
                "INFO Recovering from model processing error - resetting decoder state",
                "INFO Successfully reset decoder state during error recovery",
            }));
}

TEST(StreamingAsrManagerRecoveryTest, EveryWindowFailingIsAnErrorNotAnEmptyText) {
  auto models = toneModels();
  models.encoder = testsupport::failingWhen(models.encoder, [] { return true; });
  StreamingAsrManager manager(toneSettings());
  manager.start(models, AudioSource::microphone);
  for (const auto& buffer : monoBuffers(permutationUtterance(4).samples, 16000)) {
    manager.streamAudio(buffer);
  }
  try {
    manager.finish();
    ADD_FAILURE() << "every window failed, yet finish succeeded";
  } catch (const StreamingAsrError& error) {
    EXPECT_EQ(error.localizedDescription(), "Model processing failed: scripted failure");
  }
}

// A model store cache holding only the version 2 tone model, and no reachable hub.
class StreamingAsrManagerReloadTest : public testing::Test {
 protected:
  void writeVersion2ToTheCache() {
    testsupport::writeToneModel({ToneModelVersion::v2, ToneLayout::BDT, ToneLayout::BDT, 0, {}},
                                AsrModels::defaultCacheDirectory(AsrModelVersion::v2));
  }

  testsupport::TemporaryDirectory dataHome_;
  testsupport::ScopedEnvironment xdg_{"XDG_DATA_HOME", dataHome_.path().c_str()};
  testsupport::ScopedEnvironment registry_{"REGISTRY_URL", "http://127.0.0.1:9"};
  testsupport::ScopedEnvironment modelRegistry_{"MODEL_REGISTRY_URL", nullptr};
};

TEST_F(StreamingAsrManagerReloadTest, ReloadsTheRunningVersionWhenTheResetFails) {
  writeVersion2ToTheCache();
  const auto utterance = permutationUtterance(5);
  const auto scripted = scriptedModels(4, true);
  LogCapture log;
  StreamingAsrManager manager(toneSettings());
  manager.start(scripted.models, AudioSource::microphone);
  for (const auto& buffer : monoBuffers(utterance.samples, 16000)) manager.streamAudio(buffer);
  EXPECT_EQ(manager.finish(), testsupport::toneText(table(), utterance.tokens));
  const auto lines = log.entries("StreamingASR");
  EXPECT_EQ(messages(lines, {"reset decoder state", "reinitialize", "reinitialized"}),
            (std::vector<std::string>{
                "ERROR Failed to reset decoder state during recovery: scripted failure",
                "INFO Successfully reinitialized ASR manager during error recovery",
            }));
}

TEST_F(StreamingAsrManagerReloadTest, KeepsTheOldManagerWhenTheReloadFails) {
  const auto utterance = permutationUtterance(6);
  const auto scripted = scriptedModels(4, true);
  LogCapture log;
  StreamingAsrManager manager(toneSettings());
  manager.start(scripted.models, AudioSource::microphone);
  for (const auto& buffer : monoBuffers(utterance.samples, 16000)) manager.streamAudio(buffer);
  // The three windows before the failure keep their text; every later one fails in its decoder.
  const std::string text = manager.finish();
  EXPECT_FALSE(text.empty());
  EXPECT_TRUE(testsupport::toneText(table(), utterance.tokens).starts_with(text));
  const auto failures =
      log.matching("StreamingASR", "Failed to reinitialize ASR manager during recovery: ");
  EXPECT_GE(failures.size(), 2u);  // tried again after each failing window
  EXPECT_TRUE(log.matching("StreamingASR", "Successfully reinitialized").empty());
}

}  // namespace
}  // namespace velnor

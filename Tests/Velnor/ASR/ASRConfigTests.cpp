/*
 * Checks the default recogniser and TDT settings, and that both config structs keep whatever
 * values they are given. It also checks that concurrent first calls to defaultConfig share one
 * object, and covers the model size constants and encoder frame counts.
 */
#include "Velnor/ASR/ASRConfig.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Velnor/ASR/ASRConstants.h"
#include "Velnor/ASR/TDT/TdtConfig.h"

namespace velnor {
namespace {

TEST(ASRConfigTest, DefaultsAreTheRecognisersSettings) {
  const ASRConfig& config = ASRConfig::defaultConfig();
  EXPECT_EQ(config, ASRConfig{});
  EXPECT_EQ(config.sampleRate, 16000);
  EXPECT_TRUE(config.streamingEnabled);
  EXPECT_EQ(config.streamingThreshold, 480000);
  EXPECT_EQ(config.tdtConfig, TdtConfig::defaultConfig());

  const TdtConfig& tdt = TdtConfig::defaultConfig();
  EXPECT_TRUE(tdt.includeTokenDuration);
  EXPECT_EQ(tdt.maxSymbolsPerStep, 10);
  EXPECT_EQ(tdt.durationBins, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(tdt.blankId, 8192);
  EXPECT_EQ(tdt.boundarySearchFrames, 20);
  EXPECT_EQ(tdt.maxTokensPerChunk, 150);
  EXPECT_EQ(tdt.consecutiveBlankLimit, 5);
}

// Designated initializers leave the other fields at their defaults, such as maxSymbolsPerStep 10,
// and nothing rejects an empty bin list or a negative sample rate.
TEST(ASRConfigTest, ValuesAreStoredUnchecked) {
  const TdtConfig tdt{.includeTokenDuration = false, .durationBins = {}, .blankId = 1024};
  EXPECT_EQ(tdt.maxSymbolsPerStep, 10);
  EXPECT_TRUE(tdt.durationBins.empty());
  const ASRConfig config{.sampleRate = -1, .tdtConfig = tdt};
  EXPECT_EQ(config.tdtConfig.blankId, 1024);
  EXPECT_EQ(config.sampleRate, -1);
  EXPECT_NE(config, ASRConfig::defaultConfig());
}

// Eight threads race to the first call; each must get the same address and a fully built value.
TEST(ASRConfigTest, ConcurrentFirstUseSeesOneDefault) {
  std::vector<const ASRConfig*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &ASRConfig::defaultConfig(); });
  }
  for (auto& thread : threads) thread.join();
  for (const ASRConfig* config : seen) {
    EXPECT_EQ(config, seen[0]);
    EXPECT_EQ(config->tdtConfig.blankId, 8192);
  }
}

TEST(ASRConstantsTest, ModelSizes) {
  EXPECT_EQ(ASRConstants::maxModelSamples, 240000);
  EXPECT_EQ(ASRConstants::melHopSize, 160);
  EXPECT_EQ(ASRConstants::samplesPerEncoderFrame, ASRConstants::melHopSize * 8);
  EXPECT_EQ(ASRConstants::encoderHiddenSize, 1024);
  EXPECT_EQ(ASRConstants::decoderHiddenSize, 640);
}

// Frames are samples divided by 1280 (160 × 8), rounded up: 16000 / 1280 = 12.5 gives 13, 1281
// gives 2, and 0 stays 0.
TEST(ASRConstantsTest, EncoderFramesRoundUp) {
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
      {0, 0}, {1, 1}, {1280, 1}, {1281, 2}, {16000, 13}, {240000, 188}, {2560, 2}};
  for (const auto& [samples, frames] : cases) {
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(samples), frames) << samples;
  }
}

}  // namespace
}  // namespace velnor

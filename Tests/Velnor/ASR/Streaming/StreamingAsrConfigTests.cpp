#include "Velnor/ASR/Streaming/StreamingAsrConfig.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "Tests/Support/StreamingFixtures.h"
#include "Velnor/ASR/Streaming/StreamingAsrError.h"

namespace velnor {
namespace {

using testsupport::dictationSettings;

TEST(StreamingAsrConfigTest, DictationSettingsGiveWholeSecondsOfSamples) {
  const auto config = dictationSettings();
  EXPECT_EQ(config.chunkSamples(), 16000);
  EXPECT_EQ(config.leftContextSamples(), 32000);
  EXPECT_EQ(config.rightContextSamples(), 0);
  EXPECT_NO_THROW(config.validate());
}

TEST(StreamingAsrConfigTest, SampleCountsTruncateTowardZero) {
  const std::vector<std::pair<double, int64_t>> cases = {
      {0.00005, 0}, {1.99999, 31999}, {1.00003, 16000}, {0.0000625, 1}, {0.0, 0}};
  for (const auto& [seconds, samples] : cases) {
    StreamingAsrConfig config = dictationSettings();
    config.chunkSeconds = seconds;
    config.leftContextSeconds = seconds;
    config.rightContextSeconds = seconds;
    EXPECT_EQ(config.chunkSamples(), samples) << seconds;
    EXPECT_EQ(config.leftContextSamples(), samples) << seconds;
    EXPECT_EQ(config.rightContextSamples(), samples) << seconds;
  }
}

TEST(StreamingAsrConfigTest, AsrConfigIsTheSameWhateverTheSettings) {
  ASRConfig expected;
  expected.sampleRate = 16000;
  expected.tdtConfig = TdtConfig::defaultConfig();
  expected.streamingEnabled = true;
  expected.streamingThreshold = 480000;
  EXPECT_EQ(dictationSettings().asrConfig(), expected);
  const StreamingAsrConfig other{.chunkSeconds = 0.25,
                                 .hypothesisChunkSeconds = 7.0,
                                 .leftContextSeconds = 0.0,
                                 .rightContextSeconds = 3.0,
                                 .minContextForConfirmation = 9.0,
                                 .confirmationThreshold = 0.1};
  EXPECT_EQ(other.asrConfig(), expected);
  EXPECT_EQ(expected.tdtConfig.boundarySearchFrames, 20);
  EXPECT_EQ(expected.tdtConfig.blankId, 8192);
}

TEST(StreamingAsrConfigTest, ValidateRefusesSettingsTheWindowingCannotWorkWith) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    StreamingAsrConfig config;
    std::string description;
  };
  const std::vector<Case> cases = {
      {{0.0, 0.5, 2.0, 0.0, 0.5, 0.6},
       "Invalid configuration: chunkSeconds must be at least one sample (1/16000 s), got 0.0"},
      {{0.00005, 0.5, 2.0, 1.0, 0.5, 0.6},
       "Invalid configuration: chunkSeconds must be at least one sample (1/16000 s), got 5e-05"},
      {{-1.0, 0.5, 2.0, 0.0, 0.5, 0.6},
       "Invalid configuration: chunkSeconds must be a finite value of 0 or more, got -1.0"},
      {{1.0, -0.5, 2.0, 0.0, 0.5, 0.6},
       "Invalid configuration: hypothesisChunkSeconds must be a finite value of 0 or more, got "
       "-0.5"},
      {{1.0, 0.5, -2.0, 0.0, 0.5, 0.6},
       "Invalid configuration: leftContextSeconds must be a finite value of 0 or more, got -2.0"},
      {{1.0, 0.5, 2.0, -0.25, 0.5, 0.6},
       "Invalid configuration: rightContextSeconds must be a finite value of 0 or more, got "
       "-0.25"},
      {{1.0, 0.5, 2.0, 0.0, -0.5, 0.6},
       "Invalid configuration: minContextForConfirmation must be a finite value of 0 or more, "
       "got -0.5"},
      {{1.0, 0.5, 2.0, 0.0, 0.5, -0.6},
       "Invalid configuration: confirmationThreshold must be a finite value of 0 or more, got "
       "-0.6"},
      {{nan, 0.5, 2.0, 0.0, 0.5, 0.6},
       "Invalid configuration: chunkSeconds must be a finite value of 0 or more, got nan"},
      {{1.0, 0.5, inf, 0.0, 0.5, 0.6},
       "Invalid configuration: leftContextSeconds must be a finite value of 0 or more, got inf"},
      {{1.0, 0.5, 2.0, 0.0, 0.5, nan},
       "Invalid configuration: confirmationThreshold must be a finite value of 0 or more, got "
       "nan"},
      {{1.0, 0.5, 14.0, 0.5, 0.5, 0.6},
       "Invalid configuration: a window (left context + chunk + right context) must not exceed "
       "15.0 s, got 15.5 s"},
      {{1e300, 0.5, 2.0, 0.0, 0.5, 0.6},
       "Invalid configuration: a window (left context + chunk + right context) must not exceed "
       "15.0 s, got 1e+300 s"},
  };
  for (const auto& [config, description] : cases) {
    try {
      config.validate();
      ADD_FAILURE() << "accepted: " << description;
    } catch (const StreamingAsrError& error) {
      EXPECT_EQ(error.code(), StreamingAsrError::Code::invalidConfiguration);
      EXPECT_EQ(error.localizedDescription(), description);
    }
  }
}

TEST(StreamingAsrConfigTest, ValidateAcceptsTheEdgesOfTheRange) {
  const std::vector<StreamingAsrConfig> accepted = {
      {0.0000625, 0.0, 0.0, 0.0, 0.0, 0.0},  // one sample of chunk, nothing else
      {1.0, 0.5, 13.0, 1.0, 0.5, 0.6},       // a window of exactly 15 s
      {0.5, 0.5, 2.0, 0.5, 0.0, 1.5},        // a threshold no window reaches
  };
  for (const auto& config : accepted) EXPECT_NO_THROW(config.validate()) << config.chunkSeconds;
}

}  // namespace
}  // namespace velnor

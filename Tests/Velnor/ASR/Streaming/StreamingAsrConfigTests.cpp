/*
 * Tests StreamingAsrConfig. Second values turn into sample counts at 16000 Hz, truncated toward
 * zero. asrConfig returns one fixed ASRConfig whatever the streaming fields hold. validate throws
 * a StreamingAsrError with the invalidConfiguration code and an exact message for any value that
 * is negative or not finite, a chunk shorter than one sample, or a window longer than 15 s.
 * dictationSettingsWith builds each case from the dictation settings, overriding only the fields a
 * case sets.
 */
#include "Velnor/ASR/Streaming/StreamingAsrConfig.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Tests/Support/StreamingFixtures.h"
#include "Velnor/ASR/Streaming/StreamingAsrError.h"

namespace velnor {
namespace {

using testsupport::dictationSettings;

// The dictation settings are a 1 s chunk, 2 s of left context and no right context.
TEST(StreamingAsrConfigTest, DictationSettingsGiveWholeSecondsOfSamples) {
  const auto config = dictationSettings();
  EXPECT_EQ(config.chunkSamples(), 16000);
  EXPECT_EQ(config.leftContextSamples(), 32000);
  EXPECT_EQ(config.rightContextSamples(), 0);
  EXPECT_NO_THROW(config.validate());
}

// Traced: 1.99999 s is 31999.84 samples and gives 31999, and 0.00005 s is 0.8 samples and gives 0.
// 0.0000625 s is exactly 1/16000 s and gives 1, and 1.00003 s is 16000.48 samples and gives 16000.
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

// The streaming threshold of 480000 samples is 30 s at 16000 Hz.
TEST(StreamingAsrConfigTest, AsrConfigIsTheSameWhateverTheSettings) {
  ASRConfig expected;
  expected.sampleRate = 16000;
  expected.tdtConfig = TdtConfig::defaultConfig();
  expected.streamingEnabled = true;
  expected.streamingThreshold = 480000;
  EXPECT_EQ(dictationSettings().asrConfig(), expected);
  // Every streaming field differs from the dictation settings, yet the ASR config stays the same.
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

// The values a case sets in place of the dictation settings' own.
struct Changes {
  // Each field left unset keeps the dictation settings' value.
  std::optional<double> chunkSeconds{};
  std::optional<double> hypothesisChunkSeconds{};
  std::optional<double> leftContextSeconds{};
  std::optional<double> rightContextSeconds{};
  std::optional<double> minContextForConfirmation{};
  std::optional<double> confirmationThreshold{};
};

StreamingAsrConfig dictationSettingsWith(const Changes& changes) {
  StreamingAsrConfig config = dictationSettings();
  config.chunkSeconds = changes.chunkSeconds.value_or(config.chunkSeconds);
  config.hypothesisChunkSeconds =
      changes.hypothesisChunkSeconds.value_or(config.hypothesisChunkSeconds);
  config.leftContextSeconds = changes.leftContextSeconds.value_or(config.leftContextSeconds);
  config.rightContextSeconds = changes.rightContextSeconds.value_or(config.rightContextSeconds);
  config.minContextForConfirmation =
      changes.minContextForConfirmation.value_or(config.minContextForConfirmation);
  config.confirmationThreshold =
      changes.confirmationThreshold.value_or(config.confirmationThreshold);
  return config;
}

// The cases also fix the order of the checks. A negative chunk gets the finite-value message
// rather than the one-sample one, and a chunk of 5e-05 s is refused even with 1 s of right
// context. A finite 1e300 s chunk passes the value check and fails the window check. The window of
// 14 + 1 + 0.5 s gives 15.5 s.
TEST(StreamingAsrConfigTest, ValidateRefusesSettingsTheWindowingCannotWorkWith) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Changes changes;
    std::string description;
  };
  const std::vector<Case> cases = {
      {{.chunkSeconds = 0.0},
       "Invalid configuration: chunkSeconds must be at least one sample (1/16000 s), got 0.0"},
      {{.chunkSeconds = 0.00005, .rightContextSeconds = 1.0},
       "Invalid configuration: chunkSeconds must be at least one sample (1/16000 s), got 5e-05"},
      {{.chunkSeconds = -1.0},
       "Invalid configuration: chunkSeconds must be a finite value of 0 or more, got -1.0"},
      {{.hypothesisChunkSeconds = -0.5},
       "Invalid configuration: hypothesisChunkSeconds must be a finite value of 0 or more, got "
       "-0.5"},
      {{.leftContextSeconds = -2.0},
       "Invalid configuration: leftContextSeconds must be a finite value of 0 or more, got -2.0"},
      {{.rightContextSeconds = -0.25},
       "Invalid configuration: rightContextSeconds must be a finite value of 0 or more, got "
       "-0.25"},
      {{.minContextForConfirmation = -0.5},
       "Invalid configuration: minContextForConfirmation must be a finite value of 0 or more, "
       "got -0.5"},
      {{.confirmationThreshold = -0.6},
       "Invalid configuration: confirmationThreshold must be a finite value of 0 or more, got "
       "-0.6"},
      {{.chunkSeconds = nan},
       "Invalid configuration: chunkSeconds must be a finite value of 0 or more, got nan"},
      {{.leftContextSeconds = inf},
       "Invalid configuration: leftContextSeconds must be a finite value of 0 or more, got inf"},
      {{.confirmationThreshold = nan},
       "Invalid configuration: confirmationThreshold must be a finite value of 0 or more, got "
       "nan"},
      {{.leftContextSeconds = 14.0, .rightContextSeconds = 0.5},
       "Invalid configuration: a window (left context + chunk + right context) must not exceed "
       "15.0 s, got 15.5 s"},
      {{.chunkSeconds = 1e300},
       "Invalid configuration: a window (left context + chunk + right context) must not exceed "
       "15.0 s, got 1e+300 s"},
  };
  for (const auto& [changes, description] : cases) {
    try {
      dictationSettingsWith(changes).validate();
      // Reached only when validate did not throw.
      ADD_FAILURE() << "accepted: " << description;
    } catch (const StreamingAsrError& error) {
      EXPECT_EQ(error.code(), StreamingAsrError::Code::invalidConfiguration);
      // The full message text is compared, so number formats such as "-1.0", "5e-05" and "nan" are
      // part of the contract.
      EXPECT_EQ(error.localizedDescription(), description);
    }
  }
}

// The limits are inclusive: 13 + 1 + 1 s is exactly 15 s and passes, as does a chunk of exactly
// one sample.
TEST(StreamingAsrConfigTest, ValidateAcceptsTheEdgesOfTheRange) {
  const std::vector<StreamingAsrConfig> accepted = {
      // one sample of chunk, nothing else
      {.chunkSeconds = 0.0000625},
      // a window of exactly 15 s
      dictationSettingsWith({.leftContextSeconds = 13.0, .rightContextSeconds = 1.0}),
      // a threshold no window reaches
      dictationSettingsWith({.chunkSeconds = 0.5,
                             .rightContextSeconds = 0.5,
                             .minContextForConfirmation = 0.0,
                             .confirmationThreshold = 1.5}),
  };
  // Streaming chunkSeconds into a failure tells which config was refused.
  for (const auto& config : accepted) EXPECT_NO_THROW(config.validate()) << config.chunkSeconds;
}

}  // namespace
}  // namespace velnor

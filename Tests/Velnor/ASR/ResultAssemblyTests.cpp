/*
 * Tests ResultAssembly::processTranscriptionResult at 16000 Hz against a five-entry vocabulary.
 * assemble turns a Decoded into that call's input; it adds a fixed encoder length of 188, silent
 * samples of the requested count and a processing time of 0.25. One set of table-driven rows
 * checks the token timings built from the decoder's timestamps, durations and confidences. A
 * second set checks the result text, the confidence of the whole result, and the single warning
 * logged when confidences are missing or miscounted. Two plain tests cover the duration and the
 * remaining result fields.
 */
#include "Velnor/ASR/ResultAssembly.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "Tests/Support/ModelCacheSupport.h"

namespace velnor {
namespace {

// Rows show a token that begins with kMark getting a leading space in its timing (" the"). A token
// of kMark alone adds no text to the result.
const std::string kMark = "\xE2\x96\x81";
// The exact message logged when token confidences are absent. The confidence test counts only
// lines equal to it.
const std::string kWarning = "Expected token confidences but got none - this should not happen";

const AsrModels::Vocabulary& vocabulary() {
  // Ids 1 and 2 begin words, 3 continues the word before it, 4 is a line break and 5 is the mark
  // alone.
  static const AsrModels::Vocabulary table{
      {1, kMark + "the"}, {2, kMark + "cat"}, {3, "s"}, {4, "\n"}, {5, kMark}};
  return table;
}

// Parallel per-token lists, as a decoder yields them. given is passed as the input's tokenTimings.
struct Decoded {
  std::vector<int> ids;
  std::vector<int> timestamps;
  std::vector<float> confidences;
  std::vector<int> durations;
  std::vector<TokenTiming> given = {};
};

// sampleCount sets the audio length alone, so the default of 16000 samples is 1 s of audio.
ASRResult assemble(const Decoded& decoded, int sampleCount = 16000) {
  const AppLogger logger("ASR");
  const std::vector<float> samples(static_cast<size_t>(sampleCount), 0.f);
  return ResultAssembly(vocabulary(), 16000, logger)
      .processTranscriptionResult({.tokenIds = decoded.ids,
                                   .timestamps = decoded.timestamps,
                                   .confidences = decoded.confidences,
                                   .tokenDurations = decoded.durations,
                                   .encoderSequenceLength = 188,
                                   .audioSamples = samples,
                                   .processingTime = 0.25,
                                   .tokenTimings = decoded.given});
}

struct TimingCase {
  const char* name;
  Decoded decoded;
  std::vector<TokenTiming> timings;
};

// Rows print as their name.
void PrintTo(const TimingCase& row, std::ostream* out) {
  *out << row.name;
}

class ResultAssemblyTimingTest : public testing::TestWithParam<TimingCase> {};

// Times count in frames of 0.08 s: timestamp 10 starts at 0.8 s, and a token with no duration
// lasts until the next token starts or, if it is last, for one frame.
TEST_P(ResultAssemblyTimingTest, BuildsTimingsFromTheDecoderLists) {
  const TimingCase& row = GetParam();
  const ASRResult result = assemble(row.decoded);
  ASSERT_TRUE(result.tokenTimings.has_value());
  ASSERT_EQ(result.tokenTimings->size(), row.timings.size());
  for (size_t i = 0; i < row.timings.size(); ++i) {
    const TokenTiming& actual = (*result.tokenTimings)[i];
    const TokenTiming& wanted = row.timings[i];
    EXPECT_EQ(actual.token, wanted.token) << i;
    EXPECT_EQ(actual.tokenId, wanted.tokenId) << i;
    // Times are products of frame counts and 0.08, so they are compared within 1e-9 rather than
    // exactly.
    EXPECT_NEAR(actual.startTime, wanted.startTime, 1e-9) << i;
    EXPECT_NEAR(actual.endTime, wanted.endTime, 1e-9) << i;
    EXPECT_EQ(actual.confidence, wanted.confidence) << i;
  }
}

// Traced rows: stamp 5 with duration 3 runs from 0.4 to 0.64 s, and a duration of 0 falls back to
// one frame (1.6 to 1.68 s). Stamps 30, 10 and 20 are sorted with their confidences. Lists of
// unequal length give an empty timing list. Given timings supply the times and confidence, while
// the text and id still come from the decoded id, and only one row results.
INSTANTIATE_TEST_SUITE_P(
    Rows, ResultAssemblyTimingTest,
    testing::Values(
        TimingCase{"WithoutDurationsATokenEndsWhereTheNextStarts",
                   {{1, 2}, {10, 12}, {0.9f, 0.8f}, {}},
                   {{" the", 1, 0.8, 0.96, 0.9f}, {" cat", 2, 0.96, 1.04, 0.8f}}},
        TimingCase{"SameFrameTokensLastOneFrameEach",
                   {{1, 2}, {10, 10}, {0.9f, 0.8f}, {}},
                   {{" the", 1, 0.8, 0.88, 0.9f}, {" cat", 2, 0.8, 0.88, 0.8f}}},
        TimingCase{"DurationsGiveTheEndAndZeroFallsBack",
                   {{1, 2}, {5, 20}, {0.9f, 0.8f}, {3, 0}},
                   {{" the", 1, 0.4, 0.64, 0.9f}, {" cat", 2, 1.6, 1.68, 0.8f}}},
        TimingCase{
            "OutOfOrderStampsAreSortedKeepingConfidences",
            {{1, 2, 3}, {30, 10, 20}, {0.3f, 0.1f, 0.2f}, {}},
            {{" cat", 2, 0.8, 1.6, 0.1f}, {"s", 3, 1.6, 2.4, 0.2f}, {" the", 1, 2.4, 2.48, 0.3f}}},
        TimingCase{"UnknownIdIsNamedByNumberAndKeepsItsSlot",
                   {{1, 77, 3}, {1, 2, 3}, {0.9f, 0.8f, 0.7f}, {}},
                   {{" the", 1, 0.08, 0.16, 0.9f},
                    {"token_77", 77, 0.16, 0.24, 0.8f},
                    {"s", 3, 0.24, 0.32, 0.7f}}},
        TimingCase{"FewerStampsThanIdsGiveNoTimings", {{1, 2}, {10}, {0.9f, 0.8f}, {}}, {}},
        TimingCase{"MissingConfidencesGiveNoTimings", {{1, 2}, {10, 12}, {}, {}}, {}},
        TimingCase{"GivenTimingsWinOverTheDecoderLists",
                   {{1, 2}, {10, 12}, {0.9f, 0.8f}, {}, {{"x", 9, 3.0, 3.5, 0.4f}}},
                   {{" the", 1, 3.0, 3.5, 0.4f}}}),
    [](const testing::TestParamInfo<TimingCase>& info) { return std::string(info.param.name); });

struct ConfidenceCase {
  const char* name;
  Decoded decoded;
  std::string text;
  float confidence;
  bool warns;
};

// Rows print as their name.
void PrintTo(const ConfidenceCase& row, std::ostream* out) {
  *out << row.name;
}

class ResultAssemblyConfidenceTest : public testing::TestWithParam<ConfidenceCase> {};

TEST_P(ResultAssemblyConfidenceTest, RatesTheWholeResult) {
  const ConfidenceCase& row = GetParam();
  // Captures the log lines written while the result is assembled, so the warning can be counted.
  testsupport::LogCapture log;
  const ASRResult result = assemble(row.decoded);
  EXPECT_EQ(result.text, row.text);
  EXPECT_FLOAT_EQ(result.confidence, row.confidence);
  int warnings = 0;
  for (const auto& line : log.lines()) {
    if (line.message != kWarning) continue;
    ++warnings;
    EXPECT_EQ(line.level, "WARN");
    EXPECT_EQ(line.category, "ASR");
  }
  // The warning is logged exactly once when the row expects it, and never otherwise.
  EXPECT_EQ(warnings, row.warns ? 1 : 0);
}

// Blank results (no tokens, only line breaks, or marks alone) rate 0.1. Means are clamped into
// 0.1..1.0: 0.5 and 0.7 give 0.6, 0.02 and 0.04 give 0.1, and 1.5 and 1.7 give 1.0. Missing or
// miscounted confidences give 0.5 and one warning.
INSTANTIATE_TEST_SUITE_P(
    Rows, ResultAssemblyConfidenceTest,
    testing::Values(
        ConfidenceCase{"NoTokensAreBlank", {{}, {}, {}, {}}, "", 0.1f, false},
        ConfidenceCase{
            "OnlyLineBreaksAreBlankButKept", {{4, 4}, {1, 2}, {1, 1}, {}}, "\n\n", 0.1f, false},
        ConfidenceCase{"MarksOnlyAreBlank", {{5}, {1}, {0.9f}, {}}, "", 0.1f, false},
        ConfidenceCase{
            "MeanOfTheTokens", {{1, 2}, {1, 2}, {0.5f, 0.7f}, {}}, "the cat", 0.6f, false},
        ConfidenceCase{"LowMeanIsRaisedToTheFloor",
                       {{1, 2}, {1, 2}, {0.02f, 0.04f}, {}},
                       "the cat",
                       0.1f,
                       false},
        ConfidenceCase{
            "HighMeanIsCapped", {{1, 2}, {1, 2}, {1.5f, 1.7f}, {}}, "the cat", 1.0f, false},
        ConfidenceCase{"NoConfidencesWarnOnce", {{1, 2}, {}, {}, {}}, "the cat", 0.5f, true},
        ConfidenceCase{
            "ConfidencesOfAnotherCountWarn", {{1, 2}, {1, 2}, {0.9f}, {}}, "the cat", 0.5f, true}),
    [](const testing::TestParamInfo<ConfidenceCase>& info) {
      return std::string(info.param.name);
    });

TEST(ResultAssemblyTest, DurationComesFromTheSampleCountAlone) {
  const Decoded decoded{{1, 2, 3}, {1, 2, 3}, {1, 1, 1}, {}};
  // The duration is samples divided by 16000: 40000 samples give 2.5 s, whatever the tokens are.
  EXPECT_DOUBLE_EQ(assemble(decoded, 16000).duration, 1.0);
  EXPECT_DOUBLE_EQ(assemble(decoded, 40000).duration, 2.5);
  EXPECT_DOUBLE_EQ(assemble(Decoded{}, 0).duration, 0.0);
}

TEST(ResultAssemblyTest, FillsEveryFieldOfTheResult) {
  const ASRResult result = assemble({{1, 2, 3}, {1, 2, 3}, {1, 1, 1}, {}});
  // Token 3 joins the word before it without a space, and the leading space of the first word is
  // not in the text.
  EXPECT_EQ(result.text, "the cats");
  EXPECT_DOUBLE_EQ(result.processingTime, 0.25);
  ASSERT_TRUE(result.tokenTimings.has_value());
  EXPECT_EQ(result.tokenTimings->size(), 3u);
  EXPECT_FALSE(result.performanceMetrics.has_value());
  EXPECT_FALSE(result.ctcDetectedTerms.has_value());
  EXPECT_FALSE(result.ctcAppliedTerms.has_value());
  // With nothing decoded, the timing list is still present, but empty.
  const ASRResult empty = assemble(Decoded{});
  ASSERT_TRUE(empty.tokenTimings.has_value());
  EXPECT_TRUE(empty.tokenTimings->empty());
}

}  // namespace
}  // namespace velnor

/*
 * Checks the JSON form of ASRResult and ASRPerformanceMetrics. Absent optional fields are left out
 * rather than written as null, and every present field reads back equal. Missing or null optional
 * keys read as absent, any missing required key or wrong type throws, and a non-finite float makes
 * writing throw instead of producing null.
 */
#include "Velnor/ASR/ASRResult.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace velnor {
namespace {

using nlohmann::json;

// Fields in order: text, confidence, duration, processing time, then two token timings (token, id,
// start, end, confidence), then no metrics, detected terms or applied terms.
ASRResult sampleResult() {
  return ASRResult{"hello world",
                   0.93f,
                   2.5,
                   0.125,
                   std::vector<TokenTiming>{{" hello", 1234, 0.0, 0.32, 0.98f},
                                            {" world", 567, 0.4, 0.88, 0.87f}},
                   std::nullopt,
                   std::nullopt,
                   std::nullopt};
}

// All seven metric values set, so written metrics carry seven keys.
ASRPerformanceMetrics sampleMetrics() {
  return {0.01, 0.2, 0.05, 0.26, 57.7f, 812.5f, 12.5f};
}

// Dumps to a string and parses it back, so equality covers the serialized text and not only the
// in-memory json.
ASRResult roundTrip(const ASRResult& result) {
  return json::parse(json(result).dump()).get<ASRResult>();
}

TEST(ASRResultTest, RoundTripWithoutOptionalFieldsWritesOnlyWhatIsPresent) {
  const ASRResult result = sampleResult();
  const json written = result;
  // The five keys are text, confidence, duration, processingTime and tokenTimings.
  EXPECT_EQ(written.size(), 5u);
  EXPECT_FALSE(written.contains("performanceMetrics"));
  EXPECT_FALSE(written.contains("ctcDetectedTerms"));
  EXPECT_EQ(written["tokenTimings"][1]["tokenId"], 567);
  EXPECT_EQ(written["tokenTimings"][0]["token"], " hello");
  EXPECT_EQ(roundTrip(result), result);
}

TEST(ASRResultTest, RoundTripWithEveryField) {
  ASRResult result = sampleResult();
  result.performanceMetrics = sampleMetrics();
  result.ctcDetectedTerms = std::vector<std::string>{"Velnor"};
  result.ctcAppliedTerms = std::vector<std::string>{};
  const json written = result;
  // The five base keys plus the three optionals; the empty ctcAppliedTerms still counts, because
  // an empty list is present rather than absent.
  EXPECT_EQ(written.size(), 8u);
  EXPECT_EQ(written["performanceMetrics"].size(), 7u);
  EXPECT_EQ(roundTrip(result), result);
}

// An empty vector must come back present and empty, not as a missing field.
TEST(ASRResultTest, EmptyTimingsStayAnEmptyList) {
  ASRResult result = sampleResult();
  result.tokenTimings = std::vector<TokenTiming>{};
  const ASRResult read = roundTrip(result);
  ASSERT_TRUE(read.tokenTimings.has_value());
  EXPECT_TRUE(read.tokenTimings->empty());
}

TEST(ASRResultTest, MetricsWithoutGpuValueWriteSixKeysAndReadBack) {
  ASRPerformanceMetrics metrics = sampleMetrics();
  metrics.gpuUtilization = std::nullopt;
  const json written = metrics;
  EXPECT_EQ(written.size(), 6u);
  EXPECT_FALSE(written.contains("gpuUtilization"));
  EXPECT_EQ(written.get<ASRPerformanceMetrics>(), metrics);
}

// 0.93f widened to double would print as 0.9300000071525574; the writer must give the float's own
// shortest form.
TEST(ASRResultTest, FloatsAreWrittenWithTheirShortestDigits) {
  EXPECT_EQ(json(sampleResult())["confidence"].dump(), "0.93");
}

// A null performanceMetrics and the absent tokenTimings and term lists all read as empty
// optionals; confidence 1 is a JSON integer and still reads as a float.
TEST(ASRResultTest, OptionalKeysMayBeMissingOrNull) {
  const json minimal = {{"text", "hi"},
                        {"confidence", 1},
                        {"duration", 1.0},
                        {"processingTime", 0.5},
                        {"performanceMetrics", nullptr}};
  const ASRResult read = minimal.get<ASRResult>();
  EXPECT_EQ(read.text, "hi");
  EXPECT_EQ(read.confidence, 1.0f);
  EXPECT_FALSE(read.tokenTimings || read.performanceMetrics || read.ctcDetectedTerms ||
               read.ctcAppliedTerms);
}

TEST(ASRResultTest, MissingRequiredKeysFailToRead) {
  json full = sampleResult();
  full["performanceMetrics"] = sampleMetrics();
  const std::vector<std::vector<std::string>> requiredPaths = {
      {"text"},
      {"confidence"},
      {"duration"},
      {"processingTime"},
      {"tokenTimings", "0", "token"},
      {"tokenTimings", "1", "tokenId"},
      {"tokenTimings", "0", "startTime"},
      {"tokenTimings", "0", "endTime"},
      {"tokenTimings", "1", "confidence"},
      {"performanceMetrics", "preprocessorTime"},
      {"performanceMetrics", "encoderTime"},
      {"performanceMetrics", "decoderTime"},
      {"performanceMetrics", "totalProcessingTime"},
      {"performanceMetrics", "rtfx"},
      {"performanceMetrics", "peakMemoryMB"},
  };
  // For each path, walks to the parent of the last key, with numeric parts indexing into arrays.
  // It then removes that key and expects reading to throw; an erase count of 1 proves the key
  // existed, so a mistyped path cannot pass unnoticed.
  for (const auto& path : requiredPaths) {
    json damaged = full;
    json* parent = &damaged;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
      parent = parent->is_array() ? &(*parent)[std::stoul(path[i])] : &(*parent)[path[i]];
    }
    ASSERT_EQ(parent->erase(path.back()), 1u);
    EXPECT_THROW(damaged.get<ASRResult>(), json::exception) << path.back();
  }
  // The undamaged copy reads, so each throw above comes from its removed key alone.
  EXPECT_NO_THROW(full.get<ASRResult>());
}

TEST(ASRResultTest, WrongTypeFailsToRead) {
  json damaged = sampleResult();
  damaged["text"] = 5;
  EXPECT_THROW(damaged.get<ASRResult>(), json::type_error);
}

// nlohmann writes NaN and infinity as null by default; here writing throws invalid_argument
// instead, for top-level numbers, token timings and metrics alike.
TEST(ASRResultTest, NonFiniteNumbersAreRefusedInsteadOfWrittenAsNull) {
  ASRResult result = sampleResult();
  result.confidence = std::numeric_limits<float>::quiet_NaN();
  EXPECT_THROW(static_cast<void>(json(result)), std::invalid_argument);
  result = sampleResult();
  result.duration = std::numeric_limits<double>::infinity();
  EXPECT_THROW(static_cast<void>(json(result)), std::invalid_argument);
  result = sampleResult();
  (*result.tokenTimings)[1].endTime = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(static_cast<void>(json(result)), std::invalid_argument);
  result = sampleResult();
  result.performanceMetrics = sampleMetrics();
  result.performanceMetrics->gpuUtilization = -std::numeric_limits<float>::infinity();
  EXPECT_THROW(static_cast<void>(json(result)), std::invalid_argument);
}

}  // namespace
}  // namespace velnor

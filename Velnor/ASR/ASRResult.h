#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Velnor/ASR/ASRPerformanceMetrics.h"
#include "Velnor/ASR/TokenTiming.h"

namespace velnor {

// The outcome of one recognition.
struct ASRResult {
  std::string text;
  float confidence = 0;       // 0.1 to 1.0 as the recogniser computes it
  double duration = 0;        // seconds of recognised audio
  double processingTime = 0;  // wall-clock seconds the recognition took
  // One entry per token in order; the recogniser always fills it, possibly with an empty list.
  std::optional<std::vector<TokenTiming>> tokenTimings;
  std::optional<ASRPerformanceMetrics> performanceMetrics;
  std::optional<std::vector<std::string>> ctcDetectedTerms;
  std::optional<std::vector<std::string>> ctcAppliedTerms;

  bool operator==(const ASRResult&) const = default;
};

// Keys are the field names. "text", "confidence", "duration" and "processingTime" are required;
// the optional fields are written only when present and may be missing (or null) when read.
void to_json(nlohmann::json& json, const ASRResult& result);
void from_json(const nlohmann::json& json, ASRResult& result);

}  // namespace velnor

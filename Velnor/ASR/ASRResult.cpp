/*
 * Converts ASRResult to and from JSON. Writing builds the object aside, passes the three numbers
 * through JsonCoding::number, and adds each optional member only when it is set, with nested
 * values converted by their own to_json. Reading requires text and the three numbers and leaves
 * the optional members to JsonCoding::optional.
 */
#include "Velnor/ASR/ASRResult.h"

#include "Velnor/Shared/JsonCoding.h"

namespace velnor {

void to_json(nlohmann::json& json, const ASRResult& result) {
  // Built aside and moved in at the end, so that a refused value leaves nothing half-made.
  auto object = nlohmann::json::object();
  object["text"] = result.text;
  object["confidence"] = JsonCoding::number(result.confidence, "confidence");
  object["duration"] = JsonCoding::number(result.duration, "duration");
  object["processingTime"] = JsonCoding::number(result.processingTime, "processingTime");
  // A set but empty vector is still written, so it stays distinct from an unset member.
  if (result.tokenTimings) object["tokenTimings"] = *result.tokenTimings;
  if (result.performanceMetrics) object["performanceMetrics"] = *result.performanceMetrics;
  if (result.ctcDetectedTerms) object["ctcDetectedTerms"] = *result.ctcDetectedTerms;
  if (result.ctcAppliedTerms) object["ctcAppliedTerms"] = *result.ctcAppliedTerms;
  json = std::move(object);
}

void from_json(const nlohmann::json& json, ASRResult& result) {
  // A missing required key throws from at, and the fields read before it stay assigned.
  result.text = json.at("text").get<std::string>();
  result.confidence = json.at("confidence").get<float>();
  result.duration = json.at("duration").get<double>();
  result.processingTime = json.at("processingTime").get<double>();
  result.tokenTimings = JsonCoding::optional<std::vector<TokenTiming>>(json, "tokenTimings");
  result.performanceMetrics =
      JsonCoding::optional<ASRPerformanceMetrics>(json, "performanceMetrics");
  result.ctcDetectedTerms =
      JsonCoding::optional<std::vector<std::string>>(json, "ctcDetectedTerms");
  result.ctcAppliedTerms = JsonCoding::optional<std::vector<std::string>>(json, "ctcAppliedTerms");
}

}  // namespace velnor

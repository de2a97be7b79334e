#include "Velnor/ASR/ASRResult.h"

#include "Velnor/Shared/JsonCoding.h"

namespace velnor {

void to_json(nlohmann::json& json, const ASRResult& result) {
  json = nlohmann::json::object();
  json["text"] = result.text;
  json["confidence"] = JsonCoding::number(result.confidence, "confidence");
  json["duration"] = JsonCoding::number(result.duration, "duration");
  json["processingTime"] = JsonCoding::number(result.processingTime, "processingTime");
  if (result.tokenTimings) json["tokenTimings"] = *result.tokenTimings;
  if (result.performanceMetrics) json["performanceMetrics"] = *result.performanceMetrics;
  if (result.ctcDetectedTerms) json["ctcDetectedTerms"] = *result.ctcDetectedTerms;
  if (result.ctcAppliedTerms) json["ctcAppliedTerms"] = *result.ctcAppliedTerms;
}

void from_json(const nlohmann::json& json, ASRResult& result) {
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

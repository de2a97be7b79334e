#include "Velnor/ASR/TokenTiming.h"

#include "Velnor/Shared/JsonCoding.h"

namespace velnor {

void to_json(nlohmann::json& json, const TokenTiming& timing) {
  json = nlohmann::json::object();
  json["token"] = timing.token;
  json["tokenId"] = timing.tokenId;
  json["startTime"] = JsonCoding::number(timing.startTime, "startTime");
  json["endTime"] = JsonCoding::number(timing.endTime, "endTime");
  json["confidence"] = JsonCoding::number(timing.confidence, "confidence");
}

void from_json(const nlohmann::json& json, TokenTiming& timing) {
  timing.token = json.at("token").get<std::string>();
  timing.tokenId = json.at("tokenId").get<int>();
  timing.startTime = json.at("startTime").get<double>();
  timing.endTime = json.at("endTime").get<double>();
  timing.confidence = json.at("confidence").get<float>();
}

}  // namespace velnor

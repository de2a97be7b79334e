#include "Velnor/ASR/TokenTiming.h"

#include "Velnor/Shared/JsonCoding.h"

namespace velnor {

void to_json(nlohmann::json& json, const TokenTiming& timing) {
  // Built aside and moved in at the end, so that a refused value leaves nothing half-made.
  auto object = nlohmann::json::object();
  object["token"] = timing.token;
  object["tokenId"] = timing.tokenId;
  object["startTime"] = JsonCoding::number(timing.startTime, "startTime");
  object["endTime"] = JsonCoding::number(timing.endTime, "endTime");
  object["confidence"] = JsonCoding::number(timing.confidence, "confidence");
  json = std::move(object);
}

void from_json(const nlohmann::json& json, TokenTiming& timing) {
  timing.token = json.at("token").get<std::string>();
  timing.tokenId = json.at("tokenId").get<int>();
  timing.startTime = json.at("startTime").get<double>();
  timing.endTime = json.at("endTime").get<double>();
  timing.confidence = json.at("confidence").get<float>();
}

}  // namespace velnor

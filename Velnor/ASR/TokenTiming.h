#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace velnor {

// The place of one recognised token in time, counted from the start of the recognised audio.
struct TokenTiming {
  std::string token;  // vocabulary text, the word mark turned into a space
  int tokenId = 0;
  double startTime = 0;  // seconds
  double endTime = 0;    // seconds
  float confidence = 0;

  bool operator==(const TokenTiming&) const = default;
};

// Keys are the field names, all required.
void to_json(nlohmann::json& json, const TokenTiming& timing);
void from_json(const nlohmann::json& json, TokenTiming& timing);

}  // namespace velnor

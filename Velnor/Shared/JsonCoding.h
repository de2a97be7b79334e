#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace velnor {

// Helpers for the engine's records that are written to and read from JSON.
class JsonCoding {
 public:
  JsonCoding() = delete;

  // A JSON number for the value; throws std::invalid_argument for NaN and infinities, which JSON
  // cannot hold (they would otherwise be written as null and fail to read back).
  static nlohmann::json number(double value, const char* key);
  // As above, written with the fewest digits that read back to the same float ("0.1", not
  // "0.10000000149011612").
  static nlohmann::json number(float value, const char* key);

  // The member's value, or nothing when the key is missing or null.
  template <typename T>
  static std::optional<T> optional(const nlohmann::json& object, const char* key) {
    const auto member = object.find(key);
    if (member == object.end() || member->is_null()) return std::nullopt;
    return member->template get<T>();
  }
};

}  // namespace velnor

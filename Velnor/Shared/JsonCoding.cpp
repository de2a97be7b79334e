#include "Velnor/Shared/JsonCoding.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace velnor {
namespace {

void requireFinite(double value, const char* key) {
  if (!std::isfinite(value)) {
    throw std::invalid_argument(std::string("Cannot write the non-finite number ") +
                                std::to_string(value) + " under \"" + key + "\" as JSON");
  }
}

}  // namespace

nlohmann::json JsonCoding::number(double value, const char* key) {
  requireFinite(value, key);
  return value;
}

nlohmann::json JsonCoding::number(float value, const char* key) {
  requireFinite(value, key);
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  double shortest = 0;
  std::from_chars(text, written.ptr, shortest);
  return shortest;
}

}  // namespace velnor

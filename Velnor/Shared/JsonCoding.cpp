#include "Velnor/Shared/JsonCoding.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "Velnor/Shared/NumberText.h"

namespace velnor {
namespace {

void requireFinite(double value, const char* key) {
  if (!std::isfinite(value)) {
    throw std::invalid_argument("Cannot write the non-finite number " +
                                NumberText::shortest(value) + " under \"" + key + "\" as JSON");
  }
}

}  // namespace

nlohmann::json JsonCoding::number(double value, const char* key) {
  requireFinite(value, key);
  return value;
}

nlohmann::json JsonCoding::number(float value, const char* key) {
  requireFinite(value, key);
  // The decimal value of the float's shortest text, so that "0.1" is written rather than the
  // float's exact value widened to double.
  const std::string text = NumberText::shortest(value);
  double shortest = 0;
  std::from_chars(text.data(), text.data() + text.size(), shortest);
  return shortest;
}

}  // namespace velnor

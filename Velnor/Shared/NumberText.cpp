/*
 * Formats floating-point numbers as text. shortest gives the fewest digits that read back to the
 * same value, and fixed prints a given number of decimals with printf.
 */
#include "Velnor/Shared/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace velnor::NumberText {
namespace {

template <typename Number>
std::string shortestText(Number value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  const Number magnitude = std::fabs(value);
  // Plain notation within the usual reading range, exponent form outside it.
  const bool plain = magnitude == 0 || (magnitude >= Number(1e-4) && magnitude < Number(1e16));
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value,
                                    plain ? std::chars_format::fixed : std::chars_format::general);
  std::string description(text, result.ptr);
  // Integral results gain ".0" so they still read as floating-point text: 3 becomes "3.0".
  if (description.find_first_of(".e") == std::string::npos) description += ".0";
  return description;
}

}  // namespace

std::string shortest(double value) {
  return shortestText(value);
}

std::string shortest(float value) {
  return shortestText(value);
}

std::string fixed(double value, int digits) {
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

}  // namespace velnor::NumberText

/*
 * Formats numbers for the log by hand: describe takes the shortest round-trip digits from
 * std::to_chars in scientific form, splits them into sign, digits and exponent, and lays them out
 * plainly or with an exponent; fixed uses to_chars' fixed format. to_chars does not depend on the
 * locale, which is what keeps the point a '.'.
 */
#include "Platform/Desktop/Logging/LogText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace platform {

namespace {

struct Decomposed {
  bool negative = false;
  std::string digits;  // significant digits, no point
  int exponent = 0;    // of the first digit: value = d.ddd × 10^exponent
};

// The shortest round-trip digits of a finite, non-zero value.
template <typename Number>
Decomposed decompose(Number value) {
  char text[64];
  auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  std::string scientific(text, end);  // "-4.8e+04"
  Decomposed result;
  size_t position = 0;
  if (scientific[0] == '-') {
    result.negative = true;
    position = 1;
  }
  size_t e = scientific.find('e');
  // For "-4.8e+04" this collects "48", and atoi then reads "+04" as 4.
  for (size_t i = position; i < e; ++i) {
    if (scientific[i] != '.') result.digits.push_back(scientific[i]);
  }
  result.exponent = std::atoi(scientific.c_str() + e + 1);
  return result;
}

std::string exponential(const Decomposed& number) {
  std::string text = number.negative ? "-" : "";
  text += number.digits[0];
  if (number.digits.size() > 1) text += "." + number.digits.substr(1);
  int exponent = number.exponent;
  text += exponent < 0 ? "e-" : "e+";
  std::string magnitude = std::to_string(std::abs(exponent));
  // The exponent gets at least two digits: an exponent of -5 is written "e-05".
  if (magnitude.size() < 2) magnitude.insert(0, "0");
  return text + magnitude;
}

std::string plain(const Decomposed& number) {
  std::string text = number.negative ? "-" : "";
  int integerDigits = number.exponent + 1;
  // For 0.005 the digits are "5" and the exponent -3, so integerDigits is -2 and the text is "0."
  // + "00" + "5".
  if (integerDigits <= 0) {
    return text + "0." + std::string(static_cast<size_t>(-integerDigits), '0') + number.digits;
  }
  auto count = static_cast<size_t>(integerDigits);
  // For 48000 the digits are "48" and count is 5, so "48" + "000" + ".0" gives "48000.0".
  if (number.digits.size() <= count) {
    return text + number.digits + std::string(count - number.digits.size(), '0') + ".0";
  }
  // For 123.45 the digits are "12345" and count is 3, giving "123" + "." + "45".
  return text + number.digits.substr(0, count) + "." + number.digits.substr(count);
}

template <typename Number>
std::string describeNumber(Number value, Number plainLimit) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Zero is handled before decompose, which needs a non-zero value; signbit tells -0.0 from 0.0.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  Decomposed number = decompose(value);
  // Below 0.0001 (a first digit four or more places after the point) and above the limit the
  // digits take an exponent.
  if (number.exponent < -4 || std::fabs(value) > plainLimit) return exponential(number);
  return plain(number);
}

}  // namespace

std::string LogText::describe(double value) {
  // Doubles above 2^54 take an exponent; floats use 2^25 below.
  return describeNumber(value, 0x1.0p54);
}

std::string LogText::describe(float value) {
  return describeNumber(value, 0x1.0p25f);
}

std::string LogText::fixed(double value, int digits) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char text[512];
  auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed,
                           digits < 0 ? 0 : digits)
                 .ptr;
  return std::string(text, end);
}

}  // namespace platform

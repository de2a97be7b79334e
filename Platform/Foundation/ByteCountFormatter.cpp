/*
 * Turns a byte count into text in binary units: counts under 1,024 are spelled in bytes, larger
 * ones are scaled to the largest unit not above them, rounded half to even in 128-bit integers,
 * then printed with thousands grouping and trimmed fraction digits.
 */
#include "Platform/Foundation/ByteCountFormatter.h"

#include <array>
#include <string_view>

namespace platform {
namespace {

using Wide = unsigned __int128;

constexpr std::array<std::string_view, 7> unitNames = {"bytes", "KB", "MB", "GB", "TB", "PB", "EB"};

int fractionDigits(size_t unit) {
  return unit <= 1 ? 0 : unit == 2 ? 1 : 2;
}

Wide power(Wide base, size_t exponent) {
  Wide result = 1;
  while (exponent-- > 0) result *= base;
  return result;
}

// numerator / denominator rounded to the nearest integer, ties to the even one.
Wide divideRoundingHalfEven(Wide numerator, Wide denominator) {
  Wide quotient = numerator / denominator;
  const Wide twiceRemainder = 2 * (numerator % denominator);
  // Example: 1,536 bytes in KB is 1536/1024, giving quotient 1 and a twice remainder of 1,024
  // equal to the denominator; 1 is odd, so the result is 2.
  if (twiceRemainder > denominator || (twiceRemainder == denominator && quotient % 2 == 1)) {
    ++quotient;
  }
  return quotient;
}

std::string grouped(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit that has a multiple of three digits after it: 1234567 gives
    // 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

}  // namespace

std::string ByteCountFormatter::binaryString(std::uint64_t byteCount) {
  if (byteCount == 0) return "Zero KB";
  if (byteCount == 1) return "1 byte";
  if (byteCount < 1024) return grouped(byteCount) + " bytes";

  size_t unit = 1;
  while (unit + 1 < unitNames.size() && power(1024, unit + 1) <= byteCount) ++unit;

  Wide scale = power(10, fractionDigits(unit));
  // Wide keeps byteCount times a scale of up to 100 from overflowing 64 bits; scaled is the value
  // in the unit times 10 to the number of fraction digits.
  Wide scaled = divideRoundingHalfEven(Wide(byteCount) * scale, power(1024, unit));
  // Example: 1,048,064 bytes is 1023.5 KB, which rounds to 1,024; redone in MB with one digit it
  // gives 10, shown as 1 MB.
  if (scaled >= 1024 * scale && unit + 1 < unitNames.size()) {
    ++unit;
    scale = power(10, fractionDigits(unit));
    scaled = divideRoundingHalfEven(Wide(byteCount) * scale, power(1024, unit));
  }

  std::string text = grouped(static_cast<std::uint64_t>(scaled / scale));
  const auto fraction = static_cast<std::uint64_t>(scaled % scale);
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    // Puts back leading zeros that to_string drops, then trims trailing ones: fraction 5 of scale
    // 100 becomes 05, and 50 becomes 5.
    digits.insert(0, static_cast<size_t>(fractionDigits(unit)) - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text + " " + std::string(unitNames[unit]);
}

}  // namespace platform

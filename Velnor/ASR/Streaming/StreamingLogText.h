#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velnor {

// How the live recogniser writes numbers and counts text in its log lines.
namespace StreamingLogText {

// The shortest decimal text that reads back to the same value, with at least one digit after
// the point for whole values ("1.0", "0.6", "16000.0"); very small or large values in exponent
// form ("5e-05"), "nan" and "inf" as such.
std::string shortest(double value);
std::string shortest(float value);

// printf-style fixed notation with the given digits after the point ("%.1f", "%.3f").
std::string fixed(double value, int digits);

// Characters of UTF-8 text, counted as code points.
std::size_t characterCount(std::string_view text);

}  // namespace StreamingLogText

}  // namespace velnor

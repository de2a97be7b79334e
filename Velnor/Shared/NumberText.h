#pragma once

#include <string>

namespace velnor {

// How the engine writes numbers into its log lines and messages.
namespace NumberText {

// The shortest decimal text that reads back to the same value, with at least one digit after
// the point for whole values ("1.0", "0.6", "16000.0", "-48000.0"); very small or large values
// in exponent form ("5e-05", "1e+20"); "nan", "inf" and "-inf" as such.
std::string shortest(double value);
std::string shortest(float value);

// printf-style fixed notation with the given digits after the point ("%.2f": "12.50").
std::string fixed(double value, int digits);

}  // namespace NumberText

}  // namespace velnor

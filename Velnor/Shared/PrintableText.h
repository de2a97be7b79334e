#pragma once

#include <string>
#include <string_view>

namespace velnor::PrintableText {

// The text with its control characters (C0, DEL and, UTF-8 encoded, C1) and the backslash
// written as escapes: "\n", "\r", "\t", "\\" and "\xNN" or "\u00NN" for the rest. A name from
// outside, printed in a log line or an error text, can then neither start a new line nor forge
// one.
std::string escaped(std::string_view text);

}  // namespace velnor::PrintableText

#pragma once

#include <string_view>

namespace velnor {

// Trimming of UTF-8 text by Unicode character classes, as the engine's texts need it.
namespace UnicodeWhitespace {

// Space separators (general category Zs, U+0020 and U+00A0 among them) and the tab.
bool isHorizontalWhitespace(char32_t codePoint);
// U+000A to U+000D, U+0085, U+2028 and U+2029.
bool isNewline(char32_t codePoint);

// The text without horizontal white space at either end; line breaks and interior runs stay.
std::string_view trimmingWhitespace(std::string_view text);
// The text without horizontal white space and line breaks at either end.
std::string_view trimmingWhitespaceAndNewlines(std::string_view text);

}  // namespace UnicodeWhitespace

}  // namespace velnor

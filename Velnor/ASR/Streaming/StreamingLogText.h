#pragma once

#include <cstddef>
#include <string_view>

namespace velnor {

// How the live recogniser counts text in its log lines (numbers: NumberText).
namespace StreamingLogText {

// Characters of UTF-8 text, counted as code points.
std::size_t characterCount(std::string_view text);

}  // namespace StreamingLogText

}  // namespace velnor

#include "Velnor/Shared/UnicodeWhitespace.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace velnor {
namespace {

struct TrimCase {
  const char* name;
  std::string text;
  std::string withoutWhitespace;
  std::string withoutWhitespaceAndNewlines;
};

// Rows print as their name.
void PrintTo(const TrimCase& row, std::ostream* out) {
  *out << row.name;
}

class UnicodeWhitespaceTest : public testing::TestWithParam<TrimCase> {};

TEST_P(UnicodeWhitespaceTest, TrimsOnlyTheEndsByClass) {
  const TrimCase& row = GetParam();
  EXPECT_EQ(UnicodeWhitespace::trimmingWhitespace(row.text), row.withoutWhitespace);
  EXPECT_EQ(UnicodeWhitespace::trimmingWhitespaceAndNewlines(row.text),
            row.withoutWhitespaceAndNewlines);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UnicodeWhitespaceTest,
    testing::Values(
        TrimCase{"Empty", "", "", ""}, TrimCase{"SpacesAndTabs", " \t a  b\t ", "a  b", "a  b"},
        TrimCase{"LineBreaksStayForTheHorizontalSet", "\n a \r\n", "\n a \r\n", "a"},
        // U+00A0, U+3000 (ideographic space), U+2009 (thin space) are space separators.
        TrimCase{"MultiByteSpaceSeparators", "\xC2\xA0\xE3\x80\x80x\xE2\x80\x89", "x", "x"},
        // U+2028 line separator and U+0085 next line count as line breaks only.
        TrimCase{"MultiByteLineBreaks", "\xE2\x80\xA8y\xC2\x85", "\xE2\x80\xA8y\xC2\x85", "y"},
        // U+2581 (the word mark) and U+200B (zero width space) are not white space.
        TrimCase{"LookalikesStay", "\xE2\x96\x81z\xE2\x80\x8B", "\xE2\x96\x81z\xE2\x80\x8B",
                 "\xE2\x96\x81z\xE2\x80\x8B"},
        TrimCase{"OnlyWhitespace", " \xC2\xA0\t", "", ""},
        // A stray continuation byte ends the trimming instead of being read past.
        TrimCase{"IllFormedBytesAreKept", " \x80 ", "\x80", "\x80"}),
    [](const testing::TestParamInfo<TrimCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velnor

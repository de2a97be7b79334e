#include "Velnor/Shared/PrintableText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velnor {
namespace {

TEST(PrintableTextTest, ControlCharactersAndTheBackslashAreEscaped) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const std::vector<Case> cases = {
      {"Encoder.mlmodelc/weight.bin", "Encoder.mlmodelc/weight.bin"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"back\\slash", "back\\\\slash"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b[2J\x7f", "\\x1b[2J\\x7f"},
      {"next\xc2\x85line", "next\\u0085line"},
      // Printable characters beyond ASCII stay, and so does a lone lead byte at the end.
      {"caf\xc3\xa9 \xc2\xa0 \xe2\x80\xa8", "caf\xc3\xa9 \xc2\xa0 \xe2\x80\xa8"},
      {"end\xc2", "end\xc2"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PrintableText::escaped(c.text), c.escaped) << c.escaped;
}

}  // namespace
}  // namespace velnor

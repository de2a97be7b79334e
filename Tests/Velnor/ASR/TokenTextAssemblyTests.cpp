/*
 * Tests how TokenTextAssembly turns token ids into text and per-token timings, using a fixed
 * vocabulary of nine pieces: some begin with the word mark, one is empty, one ends in a line
 * break, and some carry tabs or no-break spaces. The table cases cover building the text and
 * pairing timings with ids by position. Two further tests cover normalising a single timing token
 * and deciding whether the text begins a word.
 */
#include "Velnor/ASR/TokenTextAssembly.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace velnor {
namespace {

const std::string kMark = "\xE2\x96\x81";  // U+2581, the word mark

// The function-local static builds the table once and returns the same reference on every call.
// The ids 40 to 42 used below are not in it.
const AsrModels::Vocabulary& vocabulary() {
  static const AsrModels::Vocabulary table{
      {1, kMark + "the"}, {2, kMark + "cat"}, {3, "s"},         {4, kMark}, {5, "end\n"}, {6, ""},
      {7, "\tx\t"},       {8, "\xC2\xA0y"},   {9, "z\xC2\xA0"},
  };
  return table;
}

// Timing i has start i, end i + 0.5, confidence 0.1 * (i + 1); its own token and id are junk
// that must not survive.
std::vector<TokenTiming> timings(int count) {
  std::vector<TokenTiming> list;
  for (int i = 0; i < count; ++i) {
    list.push_back({"junk", 999, double(i), i + 0.5, 0.1f * float(i + 1)});
  }
  return list;
}

// Builds the timing a row expects at a position, using the same values timings() gives that
// position; for example, position 2 has start 2, end 2.5 and confidence 0.3. A kept timing is
// therefore matched by its position, with the token and id replaced.
TokenTiming expected(std::string token, int id, int position) {
  return {std::move(token), id, double(position), position + 0.5, 0.1f * float(position + 1)};
}

struct TextCase {
  const char* name;
  std::vector<int> ids;
  int timingCount;
  std::string text;
  std::vector<TokenTiming> timings;
};

// Rows print as their name.
void PrintTo(const TextCase& row, std::ostream* out) {
  *out << row.name;
}

// Each row decodes its ids with timingCount junk timings, then checks both the text and the
// timings that are kept.
class TokenTextAssemblyTest : public testing::TestWithParam<TextCase> {};

TEST_P(TokenTextAssemblyTest, BuildsTextAndPairsTimingsByPosition) {
  const TextCase& row = GetParam();
  const auto result = TokenTextAssembly::convertTokensWithExistingTimings(
      row.ids, timings(row.timingCount), vocabulary());
  EXPECT_EQ(result.text, row.text);
  EXPECT_EQ(result.timings, row.timings);
}

// Example: ids {1, 42, 2} with three timings drop the timing of the unknown 42 and keep positions
// 0 and 2. The empty piece 6 is dropped the same way, so the pieces on either side join with no
// space and give "thes".
INSTANTIATE_TEST_SUITE_P(
    Rows, TokenTextAssemblyTest,
    testing::Values(
        TextCase{"WordMarksBecomeSpacesAndTheFrontIsTrimmed", {1, 2, 3}, 0, "the cats", {}},
        TextCase{"TimingsKeepTheLeadingSpaceOfTheirPiece",
                 {1, 2, 3},
                 3,
                 "the cats",
                 {expected(" the", 1, 0), expected(" cat", 2, 1), expected("s", 3, 2)}},
        TextCase{"UnknownIdInTheMiddleDropsItsTimingOnly",
                 {1, 42, 2},
                 3,
                 "the cat",
                 {expected(" the", 1, 0), expected(" cat", 2, 2)}},
        TextCase{"EmptyPieceIsSkippedLikeAnUnknownId",
                 {1, 6, 3},
                 3,
                 "thes",
                 {expected(" the", 1, 0), expected("s", 3, 2)}},
        TextCase{"FewerTimingsThanIds",
                 {1, 2, 3},
                 2,
                 "the cats",
                 {expected(" the", 1, 0), expected(" cat", 2, 1)}},
        TextCase{"ExtraTimingsAreIgnored",
                 {1, 2},
                 5,
                 "the cat",
                 {expected(" the", 1, 0), expected(" cat", 2, 1)}},
        TextCase{"NoIdsGiveNothingWhateverTimingsCome", {}, 3, "", {}},
        TextCase{
            "MarkOnlyPiecesTrimmedAtTheEndsKeptInside", {4, 1, 4, 4, 2, 4}, 0, "the   cat", {}},
        TextCase{"TrailingLineBreakStays", {1, 5}, 0, "theend\n", {}},
        TextCase{"TabsAndNoBreakSpacesAreTrimmed", {7, 8, 9}, 0, "x\t\xC2\xA0yz", {}},
        TextCase{"OnlyUnknownIds", {40, 41}, 2, "", {}}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// Each mark becomes exactly one space, so two marks give two spaces; a leading space, capital
// letters and a line break pass through unchanged.
TEST(TokenTextAssemblyNormalizationTest, EveryMarkBecomesOneSpaceAndNothingElseChanges) {
  EXPECT_EQ(TokenTextAssembly::normalizedTimingToken(kMark + kMark + "a"), "  a");
  EXPECT_EQ(TokenTextAssembly::normalizedTimingToken(kMark), " ");
  EXPECT_EQ(TokenTextAssembly::normalizedTimingToken(" Ab" + kMark + "c\n"), " Ab c\n");
  EXPECT_EQ(TokenTextAssembly::normalizedTimingToken(""), "");
}

// The first known, non-empty piece decides. With none, as for no ids or only unknown ids, the
// answer is true.
TEST(TokenTextAssemblyWordStartTest, TextBeginsAWordWhenItsFirstPieceCarriesTheMark) {
  struct Row {
    const char* name;
    std::vector<int> ids;
    bool beginsWord;
  };
  const Row rows[] = {
      {"a word", {1, 2}, true},
      {"the rest of a word", {3, 1}, false},
      {"unknown and empty pieces are passed over", {40, 6, 3}, false},
      {"a mark alone", {4}, true},
      {"nothing", {}, true},
      {"only unknown ids", {40, 41}, true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(TokenTextAssembly::beginsWord(row.ids, vocabulary()), row.beginsWord) << row.name;
  }
}

}  // namespace
}  // namespace velnor

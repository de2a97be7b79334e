/*
 * Checks DuplicateTokenRemover::removeDuplicateTokenSequence against a table of rows. Each row
 * gives the previous and current token lists, the expected trimmed current list, the count
 * removed, and the single ASR debug line expected, or none. Every row runs with maxOverlap 12 and
 * its own boundary search width, which defaults to 20. The rows cover the exact suffix-prefix
 * overlap with the longest tried first, a repeated sequence found later in the current list,
 * single-token overlaps that are kept, tokens 7883 and 7952 that are dropped when repeated, and
 * the edges of both search limits.
 */
#include "Velnor/ASR/DuplicateTokenRemover.h"

#include <gtest/gtest.h>

#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "Tests/Support/ModelCacheSupport.h"

namespace velnor {
namespace {

// Inclusive at both ends: the vector size is last - first + 1, so range(100, 119) yields 20 values
// and range(100, 118) yields 19.
std::vector<int> range(int first, int last) {
  std::vector<int> values(last - first + 1);
  std::iota(values.begin(), values.end(), first);
  return values;
}

// Takes a by value, so the result is built by appending b to that copy and returning it.
std::vector<int> join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Fields a row leaves out take these defaults: nothing removed, an empty deduped list and a
// boundary of 20.
struct DedupCase {
  const char* name;
  std::vector<int> previous;
  std::vector<int> current;
  std::vector<int> deduped;
  int removedCount = 0;
  const char* logLine = "";  // the debug line written, or empty
  int boundarySearchFrames = 20;
};

// Rows print as their name.
void PrintTo(const DedupCase& row, std::ostream* out) {
  *out << row.name;
}

// Parameterised fixture over DedupCase rows; the name generator at the end makes each row a test
// called by its name field.
class DuplicateTokenRemoverTest : public testing::TestWithParam<DedupCase> {};

// Worked boundary example: with 19 filler tokens before [2, 3], the match starts at position 19,
// inside the 20 positions 0 to 19 searched. So 19 + 2 = 21 tokens go and [4] remains. With 20
// filler tokens the match starts at 20 and the list is kept whole.
TEST_P(DuplicateTokenRemoverTest, DropsTheRepeatedFront) {
  const DedupCase& row = GetParam();
  testsupport::LogCapture log;
  // maxOverlap stays 12 for every row and only the boundary width varies, so the
  // BoundaryComesFromTheConfiguration row shows the width is read from these options.
  const auto result = DuplicateTokenRemover::removeDuplicateTokenSequence(
      row.previous, row.current,
      {.maxOverlap = 12, .boundarySearchFrames = row.boundarySearchFrames}, AppLogger("ASR"));
  EXPECT_EQ(result.deduped, row.deduped);
  EXPECT_EQ(result.removedCount, row.removedCount);
  std::vector<std::string> debugLines;
  // Only DEBUG lines in the ASR category count, so lines at other levels or in other categories
  // never affect a row.
  for (const auto& line : log.lines()) {
    if (line.category == "ASR" && line.level == "DEBUG") debugLines.push_back(line.message);
  }
  // An empty logLine means the remover must write nothing at DEBUG; otherwise exactly one line
  // must match it.
  if (std::string(row.logLine).empty()) {
    EXPECT_TRUE(debugLines.empty());
  } else {
    EXPECT_EQ(debugLines, std::vector<std::string>{row.logLine});
  }
}

// In RepeatedSequenceDropsWhatStandsInFront no exact overlap exists ([3] vs [9], [2, 3] vs [9, 2],
// [1, 2, 3] vs [9, 2, 3]). The sequence search then finds [2, 3] at position 1 and drops that
// position's token plus the 2 matched, 3 in all, keeping [7]. In EndMarkThenExactOverlap the
// leading 7952 goes and [1, 2] is found at position 0 of the rest, so 1 + 2 = 3 are removed. The
// three IsKept rows show a one-token overlap alone removes nothing.
INSTANTIATE_TEST_SUITE_P(
    Rows, DuplicateTokenRemoverTest,
    testing::Values(
        DedupCase{.name = "ExactOverlap",
                  .previous = {1, 2, 3, 4},
                  .current = {3, 4, 5},
                  .deduped = {5},
                  .removedCount = 2,
                  .logLine = "Found exact suffix-prefix overlap of length 2: [3, 4]"},
        DedupCase{.name = "LongestExactOverlapFirst",
                  .previous = {7, 1, 2, 1, 2},
                  .current = {1, 2, 1, 2, 9},
                  .deduped = {9},
                  .removedCount = 4,
                  .logLine = "Found exact suffix-prefix overlap of length 4: [1, 2, 1, 2]"},
        DedupCase{.name = "RepeatedSequenceDropsWhatStandsInFront",
                  .previous = {1, 2, 3},
                  .current = {9, 2, 3, 7},
                  .deduped = {7},
                  .removedCount = 3,
                  .logLine = "Found duplicate sequence length=2 at currStart=1: [2, 3] "
                             "(boundarySearch=20)"},
        DedupCase{.name = "RepeatedEndMarkIsDropped",
                  .previous = {5, 7883},
                  .current = {7883},
                  .removedCount = 1},
        DedupCase{.name = "EndMarkThenExactOverlap",
                  .previous = {1, 2, 7952},
                  .current = {7952, 1, 2, 8},
                  .deduped = {8},
                  .removedCount = 3,
                  .logLine = "Found duplicate sequence length=2 at currStart=0: [1, 2] "
                             "(boundarySearch=20)"},
        DedupCase{.name = "OrdinaryRepeatedTokenIsKept",
                  .previous = {5, 42},
                  .current = {42, 6},
                  .deduped = {42, 6}},
        DedupCase{.name = "SingleCurrentTokenIsKept",
                  .previous = {1, 2, 3},
                  .current = {3},
                  .deduped = {3}},
        DedupCase{.name = "SinglePreviousTokenIsKept",
                  .previous = {3},
                  .current = {3, 4},
                  .deduped = {3, 4}},
        DedupCase{.name = "NoPreviousTokens", .current = {1, 2}, .deduped = {1, 2}},
        DedupCase{.name = "NothingRepeated",
                  .previous = {1, 2, 3},
                  .current = {4, 5, 6},
                  .deduped = {4, 5, 6}},
        // The repetition starts at position 20, one past the positions searched.
        DedupCase{.name = "RepetitionAtTheBoundaryIsNotFound",
                  .previous = {1, 2, 3},
                  .current = join(range(100, 119), {2, 3, 4}),
                  .deduped = join(range(100, 119), {2, 3, 4})},
        DedupCase{.name = "RepetitionJustInsideTheBoundaryIsFound",
                  .previous = {1, 2, 3},
                  .current = join(range(100, 118), {2, 3, 4}),
                  .deduped = {4},
                  .removedCount = 21,
                  .logLine = "Found duplicate sequence length=2 at currStart=19: [2, 3] "
                             "(boundarySearch=20)"},
        DedupCase{.name = "BoundaryComesFromTheConfiguration",
                  .previous = {1, 2, 3},
                  .current = {9, 2, 3, 7},
                  .deduped = {9, 2, 3, 7},
                  .boundarySearchFrames = 1},
        // No exact overlap of up to 12 tokens; the sequence search tries the start holding 100
        // first, then finds 1 to 12 at current position 0, leaving two repeated tokens.
        DedupCase{.name = "SearchIsBoundedByMaxOverlap",
                  .previous = join({100}, range(1, 14)),
                  .current = join(range(1, 14), {50}),
                  .deduped = {13, 14, 50},
                  .removedCount = 12,
                  .logLine = "Found duplicate sequence length=12 at currStart=0: [1, 2, 3, 4, 5, "
                             "6, 7, 8, 9, 10, 11, 12] (boundarySearch=20)"}),
    [](const testing::TestParamInfo<DedupCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velnor

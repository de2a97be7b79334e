#include "Velnor/ASR/DuplicateTokenRemover.h"

#include <gtest/gtest.h>

#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "Tests/Support/ModelCacheSupport.h"

namespace velnor {
namespace {

std::vector<int> range(int first, int last) {
  std::vector<int> values(last - first + 1);
  std::iota(values.begin(), values.end(), first);
  return values;
}

std::vector<int> join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct DedupCase {
  const char* name;
  std::vector<int> previous;
  std::vector<int> current;
  std::vector<int> deduped;
  int removedCount;
  const char* logLine;  // the debug line written, or empty
  int boundarySearchFrames = 20;
};

// Rows print as their name.
void PrintTo(const DedupCase& row, std::ostream* out) {
  *out << row.name;
}

class DuplicateTokenRemoverTest : public testing::TestWithParam<DedupCase> {};

TEST_P(DuplicateTokenRemoverTest, DropsTheRepeatedFront) {
  const DedupCase& row = GetParam();
  testsupport::LogCapture log;
  const auto result = DuplicateTokenRemover::removeDuplicateTokenSequence(
      row.previous, row.current,
      {.maxOverlap = 12, .boundarySearchFrames = row.boundarySearchFrames}, AppLogger("ASR"));
  EXPECT_EQ(result.deduped, row.deduped);
  EXPECT_EQ(result.removedCount, row.removedCount);
  std::vector<std::string> debugLines;
  for (const auto& line : log.lines()) {
    if (line.category == "ASR" && line.level == "DEBUG") debugLines.push_back(line.message);
  }
  if (std::string(row.logLine).empty()) {
    EXPECT_TRUE(debugLines.empty());
  } else {
    EXPECT_EQ(debugLines, std::vector<std::string>{row.logLine});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DuplicateTokenRemoverTest,
    testing::Values(
        DedupCase{"ExactOverlap",
                  {1, 2, 3, 4},
                  {3, 4, 5},
                  {5},
                  2,
                  "Found exact suffix-prefix overlap of length 2: [3, 4]"},
        DedupCase{"LongestExactOverlapFirst",
                  {7, 1, 2, 1, 2},
                  {1, 2, 1, 2, 9},
                  {9},
                  4,
                  "Found exact suffix-prefix overlap of length 4: [1, 2, 1, 2]"},
        DedupCase{"RepeatedSequenceDropsWhatStandsInFront",
                  {1, 2, 3},
                  {9, 2, 3, 7},
                  {7},
                  3,
                  "Found duplicate sequence length=2 at currStart=1: [2, 3] (boundarySearch=20)"},
        DedupCase{"RepeatedEndMarkIsDropped", {5, 7883}, {7883}, {}, 1, ""},
        DedupCase{"EndMarkThenExactOverlap",
                  {1, 2, 7952},
                  {7952, 1, 2, 8},
                  {8},
                  3,
                  "Found duplicate sequence length=2 at currStart=0: [1, 2] (boundarySearch=20)"},
        DedupCase{"OrdinaryRepeatedTokenIsKept", {5, 42}, {42, 6}, {42, 6}, 0, ""},
        DedupCase{"SingleCurrentTokenIsKept", {1, 2, 3}, {3}, {3}, 0, ""},
        DedupCase{"SinglePreviousTokenIsKept", {3}, {3, 4}, {3, 4}, 0, ""},
        DedupCase{"NoPreviousTokens", {}, {1, 2}, {1, 2}, 0, ""},
        DedupCase{"NothingRepeated", {1, 2, 3}, {4, 5, 6}, {4, 5, 6}, 0, ""},
        // The repetition starts at position 20, one past the positions searched.
        DedupCase{"RepetitionAtTheBoundaryIsNotFound",
                  {1, 2, 3},
                  join(range(100, 119), {2, 3, 4}),
                  join(range(100, 119), {2, 3, 4}),
                  0,
                  ""},
        DedupCase{"RepetitionJustInsideTheBoundaryIsFound",
                  {1, 2, 3},
                  join(range(100, 118), {2, 3, 4}),
                  {4},
                  21,
                  "Found duplicate sequence length=2 at currStart=19: [2, 3] (boundarySearch=20)"},
        DedupCase{
            "BoundaryComesFromTheConfiguration", {1, 2, 3}, {9, 2, 3, 7}, {9, 2, 3, 7}, 0, "", 1},
        // No exact overlap of up to 12 tokens; the sequence search tries the start holding 100
        // first, then finds 1 to 12 at current position 0, leaving two repeated tokens.
        DedupCase{"SearchIsBoundedByMaxOverlap",
                  join({100}, range(1, 14)),
                  join(range(1, 14), {50}),
                  {13, 14, 50},
                  12,
                  "Found duplicate sequence length=12 at currStart=0: [1, 2, 3, 4, 5, 6, 7, 8, "
                  "9, 10, 11, 12] (boundarySearch=20)"}),
    [](const testing::TestParamInfo<DedupCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velnor

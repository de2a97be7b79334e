#include "Velnor/ASR/ChunkMerger.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace velnor {
namespace {

using TokenList = ChunkMerger::TokenList;
using IndexedToken = ChunkMerger::IndexedToken;

// Left tokens carry confidence 0.25 and right tokens 0.75, so a result shows where each came from.
struct Stamp {
  int token;
  int frame;
};

TokenList side(std::initializer_list<Stamp> stamps, float confidence) {
  TokenList list;
  for (const Stamp& stamp : stamps) list.push_back({stamp.token, stamp.frame, confidence});
  return list;
}
TokenList L(std::initializer_list<Stamp> stamps) {
  return side(stamps, 0.25f);
}
TokenList R(std::initializer_list<Stamp> stamps) {
  return side(stamps, 0.75f);
}

TokenList concat(TokenList a, const TokenList& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const ChunkMerger& merger() {
  static const ChunkMerger instance(16000, 2.0);
  return instance;
}

// Letters of the worked example as token ids.
enum : int { a = 1, b, c, d, e, f, g, h, i, p, q, x, y, z };

struct MergeCase {
  const char* name;
  TokenList left;
  TokenList right;
  TokenList merged;
};

// Rows print as their name.
void PrintTo(const MergeCase& row, std::ostream* out) {
  *out << row.name;
}

class ChunkMergerTest : public testing::TestWithParam<MergeCase> {};

TEST_P(ChunkMergerTest, MergesTheSeam) {
  const MergeCase& row = GetParam();
  EXPECT_EQ(merger().mergeChunks(row.left, row.right), row.merged);
}

// The seam of two windows: the right window's own audio starts at frame 161.
const TokenList kExampleLeft =
    L({{p, 140}, {q, 146}, {a, 150}, {b, 155}, {c, 160}, {d, 170}, {e, 180}, {f, 185}});
const TokenList kExampleRight =
    R({{c, 161}, {d, 171}, {x, 175}, {e, 181}, {f, 186}, {g, 200}, {h, 215}, {i, 230}});

INSTANTIATE_TEST_SUITE_P(
    Rows, ChunkMergerTest,
    testing::Values(
        MergeCase{"LeftEmptyGivesRight", {}, R({{a, 5}, {b, 9}}), R({{a, 5}, {b, 9}})},
        MergeCase{"RightEmptyGivesLeft", L({{a, 5}, {b, 9}}), {}, L({{a, 5}, {b, 9}})},
        // 6 × 0.08 s rounds below 5 × 0.08 s + 0.08 s in doubles; frames decide exactly.
        MergeCase{"TouchingListsAreJoined", L({{a, 2}, {b, 5}}), R({{c, 6}, {d, 7}}),
                  concat(L({{a, 2}, {b, 5}}), R({{c, 6}, {d, 7}}))},
        MergeCase{"WorkedExampleFallsBackToTheCommonSubsequence", kExampleLeft, kExampleRight,
                  concat(L({{p, 140}, {q, 146}, {a, 150}, {b, 155}, {c, 160}, {d, 170}}),
                         concat(R({{x, 175}}), concat(L({{e, 180}, {f, 185}}),
                                                      R({{g, 200}, {h, 215}, {i, 230}}))))},
        // 8 left overlap tokens need 4 contiguous pairs.
        MergeCase{
            "ContiguousRunOfFourIsUsed",
            L({{p, 150}, {q, 152}, {a, 154}, {b, 156}, {c, 158}, {d, 160}, {e, 162}, {f, 164}}),
            R({{c, 159}, {d, 161}, {e, 163}, {f, 165}, {g, 170}}),
            concat(
                L({{p, 150}, {q, 152}, {a, 154}, {b, 156}, {c, 158}, {d, 160}, {e, 162}, {f, 164}}),
                R({{g, 170}}))},
        // A run of 3 is too short; the common subsequence then finds the same 3 pairs, and the
        // left token after the last match is dropped.
        MergeCase{
            "ContiguousRunOfThreeGoesToTheCommonSubsequence",
            L({{p, 150}, {q, 152}, {a, 154}, {b, 156}, {c, 158}, {d, 160}, {e, 162}, {y, 164}}),
            R({{c, 159}, {d, 161}, {e, 163}, {z, 165}, {g, 170}}),
            concat(L({{p, 150}, {q, 152}, {a, 154}, {b, 156}, {c, 158}, {d, 160}, {e, 162}}),
                   R({{z, 165}, {g, 170}}))},
        // Runs of one only, so the common subsequence a, b with one token in each gap.
        MergeCase{"EqualGapsGoLeft", L({{a, 150}, {y, 152}, {b, 154}, {p, 156}}),
                  R({{a, 149}, {z, 151}, {b, 153}, {q, 155}}),
                  concat(L({{a, 150}, {y, 152}, {b, 154}}), R({{q, 155}}))},
        MergeCase{"LargerRightGapIsTaken", L({{a, 150}, {b, 154}, {p, 156}, {q, 158}}),
                  R({{a, 149}, {z, 151}, {x, 152}, {b, 153}, {y, 157}}),
                  concat(L({{a, 150}}),
                         concat(R({{z, 151}, {x, 152}}), concat(L({{b, 154}}), R({{y, 157}}))))},
        // Same id 12 frames (0.96 s) apart matches: both left tokens are kept, nothing of the
        // right. 13 frames (1.04 s) apart does not: no match, cut at (31 + 23) / 2 = 27 frames.
        MergeCase{"TwelveFramesApartMatch", L({{a, 10}, {b, 30}}), R({{a, 22}, {b, 42}}),
                  L({{a, 10}, {b, 30}})},
        MergeCase{"ThirteenFramesApartDoNotMatch", L({{a, 10}, {b, 30}}), R({{a, 23}, {b, 43}}),
                  concat(L({{a, 10}}), R({{b, 43}}))},
        // One left overlap token: the midpoint cut at (101 + 100) / 2 = 100.5 frames decides,
        // and the shared token is kept once, from the left.
        MergeCase{"SingleOverlapTokenCutsAtTheMidpoint", L({{a, 10}, {b, 100}}),
                  R({{b, 100}, {c, 120}}), concat(L({{a, 10}, {b, 100}}), R({{c, 120}}))},
        // No match among enough overlap tokens: cut at (61 + 50) / 2 = 55.5 frames.
        MergeCase{"NoMatchCutsAtTheMidpoint", L({{a, 40}, {b, 50}, {c, 55}, {d, 60}}),
                  R({{x, 50}, {y, 56}, {z, 60}}),
                  concat(L({{a, 40}, {b, 50}, {c, 55}}), R({{y, 56}, {z, 60}}))},
        // Cut at (61 + 49) / 2 = 55 frames exactly: a token starting there stays on both sides.
        MergeCase{"TokensAtTheCutStayOnBothSides", L({{a, 40}, {b, 55}, {d, 60}}),
                  R({{x, 49}, {y, 55}, {z, 60}}),
                  concat(L({{a, 40}, {b, 55}}), R({{y, 55}, {z, 60}}))},
        MergeCase{"MatchedTokensKeepTheLeftValues", L({{a, 100}, {b, 104}, {c, 108}}),
                  R({{a, 101}, {b, 105}, {c, 109}, {d, 120}}),
                  concat(L({{a, 100}, {b, 104}, {c, 108}}), R({{d, 120}}))}),
    [](const testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

std::vector<IndexedToken> indexed(const TokenList& list) {
  std::vector<IndexedToken> tokens;
  for (size_t k = 0; k < list.size(); ++k) {
    const double start = list[k].timestamp * 0.08;
    tokens.push_back({int(k), list[k], start, start + 0.08});
  }
  return tokens;
}

TEST(ChunkMergerSearchTest, EqualContiguousRunsPreferTheSmallestLeftThenRightStart) {
  // [a b] pairs at left 0 and at left 3 alike: the run from left 0 wins.
  const auto left = indexed(L({{a, 10}, {b, 11}, {y, 12}, {a, 13}, {b, 14}}));
  EXPECT_EQ(ChunkMerger::findBestContiguousPairs(left, indexed(R({{a, 12}, {b, 13}})), 1.0),
            (std::vector<ChunkMerger::MatchPair>{{0, 0}, {1, 1}}));
  // [a b] pairs with right 0 and right 3 alike: the run to right 0 wins.
  const auto right = indexed(R({{a, 10}, {b, 11}, {x, 12}, {a, 12}, {b, 13}}));
  EXPECT_EQ(ChunkMerger::findBestContiguousPairs(indexed(L({{a, 10}, {b, 11}})), right, 1.0),
            (std::vector<ChunkMerger::MatchPair>{{0, 0}, {1, 1}}));
}

TEST(ChunkMergerSearchTest, CommonSubsequenceTiesStepBackInTheRightList) {
  // Left [a b], right [b a]: either single match scores 1. At the tie the walk steps back in
  // the right list and so pairs left b with right b; stepping in the left would pair the a's.
  const auto left = indexed(L({{a, 10}, {b, 11}}));
  const auto right = indexed(R({{b, 10}, {a, 11}}));
  EXPECT_EQ(ChunkMerger::findLongestCommonSubsequencePairs(left, right, 1.0),
            (std::vector<ChunkMerger::MatchPair>{{1, 0}}));
}

// A word said twice within a second: the merge pairs by id and time only, so the right window's
// first "a" pairs with the left window's second one. Worked by hand from the matching rules.
TEST(ChunkMergerSearchTest, RepeatedTokenPairsWithTheFirstRunFound) {
  const TokenList left = L({{a, 150}, {b, 152}, {a, 156}, {b, 158}});
  const TokenList right = R({{a, 157}, {b, 159}, {c, 170}});
  // overlapLeft: all four (end > 157 - 25); overlapRight: all three (start < 159 + 25).
  // Contiguous runs: (0,0)(1,1) from left 0, also (2,0)(3,1); both 2 long, the first found
  // wins, so right's [a b] is taken as a repetition of left's first [a b] at 150: everything
  // of the left after left position 1 is dropped and the right continues from c.
  EXPECT_EQ(merger().mergeChunks(left, right), concat(L({{a, 150}, {b, 152}}), R({{c, 170}})));
}

// Windows like those of a long input: window k starts at frame 161 k and spans 186 frames; ids
// come from a small alphabet so that the seams match, partly match and fail to match.
std::vector<TokenList> randomWindows(uint32_t seed, int count) {
  std::mt19937 random(seed);
  std::vector<TokenList> windows;
  for (int k = 0; k < count; ++k) {
    TokenList window;
    int frame = 161 * k + int(random() % 8);
    while (frame < 161 * k + 186) {
      window.push_back({int(random() % 6), frame, float(random() % 100) / 100.f});
      frame += int(random() % 9);
    }
    if (random() % 10 == 0) window.clear();  // a silent window
    windows.push_back(window);
  }
  return windows;
}

TEST(ChunkMergerFoldTest, MergingOnlyTheUnsettledTailEqualsMergingEverything) {
  const ChunkMerger merger(16000, 2.0);
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    const auto windows = randomWindows(seed, 8);
    TokenList whole;
    ChunkMerger::MergedTokens folded;
    for (size_t k = 0; k < windows.size(); ++k) {
      whole = merger.mergeChunks(whole, windows[k]);
      merger.mergeWindow(folded, windows[k], 161 * int(k));
      ASSERT_EQ(folded.tokens, whole) << "seed " << seed << ", window " << k;
    }
    EXPECT_GT(folded.settledCount, 0u) << "seed " << seed;
  }
}

}  // namespace
}  // namespace velnor

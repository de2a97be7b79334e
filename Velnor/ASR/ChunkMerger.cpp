/*
 * Merges the token lists of two overlapping recognition windows so that their shared audio is said
 * only once. mergeChunks joins the lists directly when they do not overlap in frames. Otherwise it
 * collects the tokens of each list that lie near the seam and first looks for a long run of
 * consecutive matches, then for a longest common subsequence of matches. When neither side has
 * enough seam tokens, or nothing matches, it cuts at the midpoint between the lists. mergeWindow
 * applies mergeChunks only to the unsettled tail of a growing MergedTokens list.
 */
#include "Velnor/ASR/ChunkMerger.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Velnor/ASR/ASRConstants.h"

namespace velnor {
namespace {

using IndexedToken = ChunkMerger::IndexedToken;
using MatchPair = ChunkMerger::MatchPair;
using TokenList = ChunkMerger::TokenList;

// Copies source[from, to) onto the end of result; an empty or reversed range adds nothing.
void appendRange(TokenList& result, const TokenList& source, int from, int to) {
  if (from < to) result.insert(result.end(), source.begin() + from, source.begin() + to);
}

}  // namespace

// overlapFrames_ stays fractional. With 16000 Hz and 1280-sample frames, frameDuration_ is 0.08 s,
// and a 2.0 s overlap gives 25 frames.
ChunkMerger::ChunkMerger(int sampleRate, double overlapSeconds)
    : overlapSeconds_(overlapSeconds),
      frameDuration_(static_cast<double>(ASRConstants::samplesPerEncoderFrame) /
                     static_cast<double>(sampleRate)),
      overlapFrames_(overlapSeconds * static_cast<double>(sampleRate) /
                     static_cast<double>(ASRConstants::samplesPerEncoderFrame)) {}

// A token's timestamp is its encoder frame, so frame 10 starts at 0.8 s with 0.08 s frames.
double ChunkMerger::startTime(const TimedToken& token) const {
  return static_cast<double>(token.timestamp) * frameDuration_;
}

double ChunkMerger::endTime(const TimedToken& token) const {
  return startTime(token) + frameDuration_;
}

TokenList ChunkMerger::mergeChunks(const TokenList& left, const TokenList& right) const {
  // An empty side contributes nothing, so the other list is returned as it is.
  if (left.empty()) return right;
  if (right.empty()) return left;

  // The exclusive end frame of the left list: a last token at frame 120 ends at 121.
  const int leftEndFrame = left.back().timestamp + 1;
  const int rightStartFrame = right.front().timestamp;
  // The right list starts at or after the left one ends, so no token can repeat and the lists are
  // simply concatenated.
  if (rightStartFrame >= leftEndFrame) {
    TokenList joined = left;
    joined.insert(joined.end(), right.begin(), right.end());
    return joined;
  }

  // Left seam tokens end within overlapFrames_ before the right start. With the right list
  // starting at frame 100 and 25 overlap frames, these are the left tokens at frame 75 or later.
  std::vector<IndexedToken> overlapLeft;
  for (size_t i = 0; i < left.size(); ++i) {
    if (left[i].timestamp + 1 > rightStartFrame - overlapFrames_) {
      overlapLeft.push_back({static_cast<int>(i), left[i], startTime(left[i]), endTime(left[i])});
    }
  }
  std::vector<IndexedToken> overlapRight;
  for (size_t j = 0; j < right.size(); ++j) {
    // Right seam tokens start before the left end plus overlapFrames_. index keeps each token's
    // position in its whole list for mergeUsingMatches.
    if (right[j].timestamp < leftEndFrame + overlapFrames_) {
      overlapRight.push_back(
          {static_cast<int>(j), right[j], startTime(right[j]), endTime(right[j])});
    }
  }

  // A single token per side gives too little to align, so the lists are cut by time instead.
  if (overlapLeft.size() < 2 || overlapRight.size() < 2) {
    return mergeByMidpoint(left, right, leftEndFrame, rightStartFrame);
  }
  // Half the overlap in seconds, which is 1.0 s for a 2.0 s overlap.
  const double tolerance = overlapSeconds_ * 0.5;
  // A contiguous run is trusted only when it covers about half of the left seam tokens. With 7
  // left seam tokens, a run of 3 is needed.
  const size_t minimumPairs = std::max<size_t>(overlapLeft.size() / 2, 1);
  const auto contiguous = findBestContiguousPairs(overlapLeft, overlapRight, tolerance);
  if (contiguous.size() >= minimumPairs) {
    return mergeUsingMatches(contiguous, {overlapLeft, overlapRight}, left, right);
  }
  // The scattered matches of a common subsequence are used only when the contiguous run is too
  // short.
  const auto common = findLongestCommonSubsequencePairs(overlapLeft, overlapRight, tolerance);
  if (common.empty()) return mergeByMidpoint(left, right, leftEndFrame, rightStartFrame);
  return mergeUsingMatches(common, {overlapLeft, overlapRight}, left, right);
}

void ChunkMerger::mergeWindow(MergedTokens& merged, const TokenList& window,
                              int windowStartFrame) const {
  if (window.empty()) return;
  TokenList& tokens = merged.tokens;
  // A token that ends a whole overlap before the window's earliest possible start is never an
  // overlap token of this or a later merge, and every path of the merge keeps it in place. One
  // token stays unsettled, so the merged part is never empty when tokens exist.
  while (merged.settledCount + 1 < tokens.size() &&
         tokens[merged.settledCount].timestamp + 1 <= windowStartFrame - overlapFrames_) {
    ++merged.settledCount;
  }
  // Only the unsettled tail is copied and merged; the settled prefix stays where it is.
  const TokenList tail(tokens.begin() + static_cast<std::ptrdiff_t>(merged.settledCount),
                       tokens.end());
  TokenList joined = mergeChunks(tail, window);
  // The old tail is dropped and replaced by its merge with the window.
  tokens.resize(merged.settledCount);
  tokens.insert(tokens.end(), joined.begin(), joined.end());
}

bool ChunkMerger::tokensMatch(const IndexedToken& a, const IndexedToken& b, double tolerance) {
  // The comparison is strict, so starts exactly one tolerance apart do not match.
  return a.token.token == b.token.token && std::abs(a.start - b.start) < tolerance;
}

// Tries each matching pair as a start, extends it diagonally while the tokens keep matching, and
// keeps the longest run. Because the comparison is strict, ties keep the run found first, which is
// the one with the lowest left and then right start.
std::vector<MatchPair> ChunkMerger::findBestContiguousPairs(
    const std::vector<IndexedToken>& overlapLeft, const std::vector<IndexedToken>& overlapRight,
    double tolerance) {
  const int leftCount = static_cast<int>(overlapLeft.size());
  const int rightCount = static_cast<int>(overlapRight.size());
  std::vector<MatchPair> best;
  for (int i = 0; i < leftCount; ++i) {
    for (int j = 0; j < rightCount; ++j) {
      if (!tokensMatch(overlapLeft[i], overlapRight[j], tolerance)) continue;
      std::vector<MatchPair> run;
      for (int l = i, r = j; l < leftCount && r < rightCount &&
                             tokensMatch(overlapLeft[l], overlapRight[r], tolerance);
           ++l, ++r) {
        run.emplace_back(l, r);
      }
      if (run.size() > best.size()) best = std::move(run);
    }
  }
  return best;
}

std::vector<MatchPair> ChunkMerger::findLongestCommonSubsequencePairs(
    const std::vector<IndexedToken>& overlapLeft, const std::vector<IndexedToken>& overlapRight,
    double tolerance) {
  const size_t n = overlapLeft.size();
  const size_t m = overlapRight.size();
  // table[i][j] holds the length of the longest common subsequence of the first i left and first j
  // right seam tokens; row and column 0 stay 0.
  std::vector<std::vector<int>> table(n + 1, std::vector<int>(m + 1, 0));
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      table[i][j] = tokensMatch(overlapLeft[i - 1], overlapRight[j - 1], tolerance)
                        ? table[i - 1][j - 1] + 1
                        : std::max(table[i - 1][j], table[i][j - 1]);
    }
  }
  std::vector<MatchPair> pairs;
  size_t i = n;
  size_t j = m;
  // Walks back from the full prefixes. A match is taken at once. Otherwise the walk drops the
  // token of the side whose removal keeps the larger length, and on a tie it drops the right
  // token.
  while (i > 0 && j > 0) {
    if (tokensMatch(overlapLeft[i - 1], overlapRight[j - 1], tolerance)) {
      pairs.emplace_back(static_cast<int>(i - 1), static_cast<int>(j - 1));
      --i;
      --j;
    } else if (table[i][j - 1] < table[i - 1][j]) {
      --i;
    } else {
      --j;
    }
  }
  // The pairs were collected from the end, so they are reversed into ascending order.
  std::reverse(pairs.begin(), pairs.end());
  return pairs;
}

TokenList ChunkMerger::mergeUsingMatches(const std::vector<MatchPair>& matches,
                                         const Overlaps& overlaps, const TokenList& left,
                                         const TokenList& right) {
  if (matches.empty()) {
    TokenList joined = left;
    joined.insert(joined.end(), right.begin(), right.end());
    return joined;
  }
  // Converts seam-list positions into positions in the whole left and right lists.
  std::vector<int> leftIndex;
  std::vector<int> rightIndex;
  for (const auto& [l, r] : matches) {
    leftIndex.push_back(overlaps.left[l].index);
    rightIndex.push_back(overlaps.right[r].index);
  }

  TokenList result;
  // Everything on the left before the first match is kept.
  appendRange(result, left, 0, leftIndex.front());
  for (size_t k = 0; k < matches.size(); ++k) {
    result.push_back(left[leftIndex[k]]);
    if (k + 1 == matches.size()) break;
    // Between two matches, the side with more tokens supplies the gap, and the left side wins
    // ties. For left matches at 10 and 13 and right matches at 3 and 5, the left gap holds 2
    // tokens and the right gap 1, so left[11..12] is kept.
    const int gapLeft = std::max(0, leftIndex[k + 1] - leftIndex[k] - 1);
    const int gapRight = std::max(0, rightIndex[k + 1] - rightIndex[k] - 1);
    if (gapLeft >= gapRight) {
      appendRange(result, left, leftIndex[k] + 1, leftIndex[k + 1]);
    } else {
      appendRange(result, right, rightIndex[k] + 1, rightIndex[k + 1]);
    }
  }
  // Everything on the right after the last match completes the result.
  appendRange(result, right, rightIndex.back() + 1, static_cast<int>(right.size()));
  return result;
}

TokenList ChunkMerger::mergeByMidpoint(const TokenList& left, const TokenList& right,
                                       int leftEndFrame, int rightStartFrame) {
  // Twice the cut, so that a cut between two frames stays exact.
  const int64_t doubledCut = int64_t{leftEndFrame} + rightStartFrame;
  TokenList result;
  for (const TimedToken& token : left) {
    // For a left end of 110 and a right start of 100, the doubled cut is 210. The left side keeps
    // tokens at frames up to 105, and the right side keeps tokens from frame 105 on.
    if (2 * int64_t{token.timestamp} <= doubledCut) result.push_back(token);
  }
  for (const TimedToken& token : right) {
    if (2 * int64_t{token.timestamp} >= doubledCut) result.push_back(token);
  }
  return result;
}

}  // namespace velnor

#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "Velnor/ASR/TimedToken.h"

namespace velnor {

// Joins the token list of the next window of a long input to everything merged so far without
// saying their shared stretch of audio twice. Tokens match when they have the same id and start
// less than half the overlap apart. The merge prefers the longest run of consecutive matches,
// falls back to a longest common subsequence of matches, and cuts at the middle of the seam when
// nothing matches. Matched tokens are always taken from the left list.
//
// Token times are whole encoder frames, so the seam tests (do the lists overlap, which tokens lie
// near the seam, which side of the cut) are made on frame counts: in seconds, 0.08 s steps round
// differently from frame to frame and would decide ties at random.
class ChunkMerger {
 public:
  // A token of the overlap region with its position in its whole list and its time span.
  struct IndexedToken {
    int index;
    TimedToken token;
    double start;
    double end;
  };
  // A position in the left and one in the right overlap list.
  using MatchPair = std::pair<int, int>;
  // The tokens of both lists near the seam.
  struct Overlaps {
    const std::vector<IndexedToken>& left;
    const std::vector<IndexedToken>& right;
  };
  using TokenList = std::vector<TimedToken>;

  // A list merged window by window. Its first settledCount tokens lie too early for any later
  // window to reach, so they are never looked at again.
  struct MergedTokens {
    TokenList tokens;
    size_t settledCount = 0;
  };

  ChunkMerger(int sampleRate, double overlapSeconds);

  TokenList mergeChunks(const TokenList& left, const TokenList& right) const;

  // Folds the next window in, with the result of mergeChunks(merged.tokens, window), provided no
  // token of this or any later window is stamped before windowStartFrame. Only the unsettled
  // tail is merged, so folding a long input takes time linear in its windows.
  void mergeWindow(MergedTokens& merged, const TokenList& window, int windowStartFrame) const;

  // The steps of the merge.
  static bool tokensMatch(const IndexedToken& a, const IndexedToken& b, double tolerance);
  static std::vector<MatchPair> findBestContiguousPairs(
      const std::vector<IndexedToken>& overlapLeft, const std::vector<IndexedToken>& overlapRight,
      double tolerance);
  static std::vector<MatchPair> findLongestCommonSubsequencePairs(
      const std::vector<IndexedToken>& overlapLeft, const std::vector<IndexedToken>& overlapRight,
      double tolerance);
  // matches must hold at least one pair.
  static TokenList mergeUsingMatches(const std::vector<MatchPair>& matches,
                                     const Overlaps& overlaps, const TokenList& left,
                                     const TokenList& right);
  // Cuts at the middle between the left list's end and the right list's start (both in frames).
  static TokenList mergeByMidpoint(const TokenList& left, const TokenList& right, int leftEndFrame,
                                   int rightStartFrame);

  double frameDuration() const { return frameDuration_; }
  double startTime(const TimedToken& token) const;
  double endTime(const TimedToken& token) const;

 private:
  double overlapSeconds_;
  double frameDuration_;
  double overlapFrames_;
};

}  // namespace velnor

/*
 * Trims the front of a new window of tokens so that it does not repeat the end of the previous
 * tokens. It first drops a repeated end mark at the seam, then cuts the longest exact end-to-start
 * overlap, else a sequence from the end of previous found a little way into current. Each search
 * returns at its first hit, so at most one cut is made besides the end mark, and removedCount
 * counts every token cut.
 */
#include "Velnor/ASR/DuplicateTokenRemover.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace velnor::DuplicateTokenRemover {
namespace {

// Both searches look only at the last 15 tokens of previous.
constexpr int kSearchedPreviousTokens = 15;
// Overlaps of a single token are never cut, so one common token at the seam is kept.
constexpr int kShortestRepetition = 2;

bool isEndMark(int token) {
  return token == 7883 || token == 7952 || token == 7948;
}

std::string describe(std::vector<int>::const_iterator first, int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(first[i]);
  }
  return text + "]";
}

bool sameTokens(std::vector<int>::const_iterator a, std::vector<int>::const_iterator b, int count) {
  return std::equal(a, a + count, b);
}

// Keeps working from position count on and adds count to the tokens already removed; for example,
// count 2 with removed 1 reports 3.
Deduplicated dropFront(const std::vector<int>& working, int count, int removed) {
  return {std::vector<int>(working.begin() + count, working.end()), count + removed};
}

}  // namespace

Deduplicated removeDuplicateTokenSequence(const std::vector<int>& previous,
                                          const std::vector<int>& current, const Limits& limits,
                                          const AppLogger& logger) {
  const int maxOverlap = limits.maxOverlap;
  const int boundarySearchFrames = limits.boundarySearchFrames;
  std::vector<int> working = current;
  int removed = 0;
  // The end mark is dropped only when it both ends previous and opens current; removed then starts
  // at 1 and is added to any later cut.
  if (!previous.empty() && !current.empty() && previous.back() == current.front() &&
      isEndMark(current.front())) {
    working.erase(working.begin());
    removed = 1;
  }

  const int previousCount = static_cast<int>(previous.size());
  const int workingCount = static_cast<int>(working.size());
  const int searchLength = std::min(kSearchedPreviousTokens, previousCount);
  const int matchLength = std::min(maxOverlap, workingCount);
  // With fewer than two tokens on either side no overlap can qualify, so only the end-mark drop
  // applies.
  if (searchLength < kShortestRepetition || matchLength < kShortestRepetition) {
    return {std::move(working), removed};
  }
  const int longest = std::min(searchLength, matchLength);

  // Longest first: previous ending [5, 6, 7] and working [6, 7, 8] fail at k 3 and match at k 2,
  // leaving [8] with 2 removed.
  for (int k = longest; k >= kShortestRepetition; --k) {
    const auto suffix = previous.end() - k;
    if (sameTokens(suffix, working.begin(), k)) {
      logger.debug("Found exact suffix-prefix overlap of length " + std::to_string(k) + ": " +
                   describe(suffix, k));
      return dropFront(working, k, removed);
    }
  }

  // For each k, earlier start positions p in previous are tried first, and for each p the smallest
  // start c in working. The tokens before c are cut too, so previous [4, 5, 9] with working [1, 4,
  // 5, 8] matches [4, 5] at c 1 and cuts c + k = 3 tokens, leaving [8].
  for (int k = longest; k >= kShortestRepetition; --k) {
    const int firstStart = std::max(0, previousCount - searchLength);
    // Keeps c + k within working, so the comparison never reads past its end; c is bounded by
    // boundarySearchFrames, not by maxOverlap.
    const int currentStarts = std::min(boundarySearchFrames, std::max(0, workingCount - k + 1));
    for (int p = firstStart; p < previousCount - k + 1; ++p) {
      const auto sequence = previous.begin() + p;
      for (int c = 0; c < currentStarts; ++c) {
        if (!sameTokens(working.begin() + c, sequence, k)) continue;
        logger.debug("Found duplicate sequence length=" + std::to_string(k) +
                     " at currStart=" + std::to_string(c) + ": " + describe(sequence, k) +
                     " (boundarySearch=" + std::to_string(boundarySearchFrames) + ")");
        return dropFront(working, c + k, removed);
      }
    }
  }
  return {std::move(working), removed};
}

}  // namespace velnor::DuplicateTokenRemover

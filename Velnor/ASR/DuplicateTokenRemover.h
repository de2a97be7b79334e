#pragma once

#include <vector>

#include "Velnor/Shared/AppLogger.h"

namespace velnor {

// Drops the tokens at the front of a live window that repeat the end of what the live recogniser
// has already accumulated.
namespace DuplicateTokenRemover {

struct Deduplicated {
  std::vector<int> deduped;  // always a suffix of the current window's tokens
  int removedCount = 0;      // tokens cut from the front
};

// How far the search looks.
struct Limits {
  int maxOverlap = 12;            // most tokens compared
  int boundarySearchFrames = 20;  // start positions in current tried by the second search
};

// In this order: a repeated end mark (7883, 7952, 7948) at the seam; the longest exact overlap
// of the end of previous (at most 15 tokens searched, at most maxOverlap compared) with the
// start of current, at least 2 tokens long; else the longest sequence of the end of previous
// found again at one of the first boundarySearchFrames positions of current, dropping what
// stands in front of it too. Matches are written to the logger at debug level.
Deduplicated removeDuplicateTokenSequence(const std::vector<int>& previous,
                                          const std::vector<int>& current, const Limits& limits,
                                          const AppLogger& logger);

}  // namespace DuplicateTokenRemover

}  // namespace velnor

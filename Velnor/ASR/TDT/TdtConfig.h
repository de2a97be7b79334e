#pragma once

#include <vector>

namespace velnor {

// Settings of the token-and-duration decoder. Values are stored as given, without checks.
struct TdtConfig {
  // Carried with the settings; no decoding step branches on it.
  bool includeTokenDuration = true;
  // Most tokens emitted at one encoder frame before the search moves on.
  int maxSymbolsPerStep = 10;
  // Encoder frames to advance for each duration class; the class indexes this list.
  std::vector<int> durationBins{0, 1, 2, 3, 4};
  // The blank token of the version 3 model; the version 2 model uses 1024.
  int blankId = 8192;
  // Start positions searched for tokens repeated across live window boundaries.
  int boundarySearchFrames = 20;
  // Most tokens one decoding call emits before the end flush.
  int maxTokensPerChunk = 150;
  // Most blanks in a row in the end-of-input flush.
  int consecutiveBlankLimit = 5;

  // The settings with every default, made once.
  static const TdtConfig& defaultConfig();

  bool operator==(const TdtConfig&) const = default;
};

}  // namespace velnor

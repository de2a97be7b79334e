#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "Velnor/ASR/TokenTiming.h"

namespace velnor {

// One recognised window of a live dictation.
struct StreamingTranscriptionUpdate {
  // The text of the window's new tokens; empty when the window added none.
  std::string text;
  // False when the text goes on from the text before it (a word split across windows, a full
  // stop in a window of its own): it is joined to that text without a space.
  bool startsWord = true;
  bool isConfirmed = false;
  // Mean token confidence clamped to 0.1 ... 1.0; 0.1 when the text is empty.
  float confidence = 0;
  // When the update was made, just after the recogniser's texts took the window in.
  std::chrono::system_clock::time_point timestamp;
  // The window's new token ids, after tokens repeating the earlier ones were removed.
  std::vector<int> tokenIds;
  // Their timings in seconds from the first sample the recogniser received.
  std::vector<TokenTiming> tokenTimings;

  bool operator==(const StreamingTranscriptionUpdate&) const = default;
};

}  // namespace velnor

#pragma once

namespace velnor {

// One recognised token of a long input: its vocabulary id, the encoder frame (0.08 s) at which
// it was emitted counted from the start of the whole input, and the joint network's probability.
struct TimedToken {
  int token = 0;
  int timestamp = 0;
  float confidence = 0;

  bool operator==(const TimedToken&) const = default;
};

}  // namespace velnor

/*
 * A fake vignette that formats each call as a text line, keeps it in order and passes it to
 * onCall.
 */
#include "Tests/Support/App/RecordingVignette.h"

#include <cstdio>

namespace testsupport {

namespace {

// Two decimals keep the lines stable, e.g. 0.5 becomes "0.50".
std::string twoPlaces(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

void RecordingVignette::show(float progress, std::optional<bool> locked,
                             std::optional<float> lockProgress) {
  // The last values are stored even when they are not set, so lastLockProgress() returns empty
  // after a show without one.
  lastProgress_ = progress;
  lastLockProgress_ = lockProgress;
  std::string line = "show(" + twoPlaces(progress);
  if (locked) line += *locked ? ", locked" : ", unlocked";
  if (lockProgress) line += ", lock=" + twoPlaces(*lockProgress);
  record(line + ")");
}

void RecordingVignette::beginSlowFade(double duration, std::function<void()>) {
  char text[32];
  // %g drops trailing zeros, so 8.0 gives "fade(8)" and 0.25 gives "fade(0.25)".
  std::snprintf(text, sizeof text, "fade(%g)", duration);
  record(text);
}

void RecordingVignette::record(const std::string& line) {
  calls_.push_back(line);
  if (onCall) onCall(line);
}

}  // namespace testsupport

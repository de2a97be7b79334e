/*
 * A fake that counts every event it is asked to create, fails events on request and records posted
 * events with the loop's time.
 */
#include "Tests/Support/App/RecordingSyntheticKeys.h"

namespace testsupport {

std::optional<platform::SyntheticKeyEvent> RecordingSyntheticKeys::createEvent(
    platform::SyntheticKey key, bool down) {
  // The count includes events that then fail, so failEventNumber(0) after four calls fails call
  // number 4.
  int number = created_++;
  if (failAll_ || missingKeys_.count(key) || number == failAt_) return std::nullopt;
  unsigned keycode = key == platform::SyntheticKey::control ? 37 : 55;
  return platform::SyntheticKeyEvent{.key = key, .down = down, .keycode = keycode};
}

void RecordingSyntheticKeys::post(const platform::SyntheticKeyEvent& event) {
  posted_.emplace_back(event, loop_.now());
}

}  // namespace testsupport

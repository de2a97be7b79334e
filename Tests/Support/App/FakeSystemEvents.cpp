/*
 * Reports a lock or unlock only when the state actually changes.
 */
#include "Tests/Support/App/FakeSystemEvents.h"

namespace testsupport {

void FakeSystemEvents::setLocked(bool locked) {
  if (locked == locked_) return;
  locked_ = locked;
  emit screenLockedChanged(locked_);
  if (!locked_) emit screenUnlocked();
}

}  // namespace testsupport

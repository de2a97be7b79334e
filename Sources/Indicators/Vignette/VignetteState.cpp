/*
 * Each setter stores the new value and emits its change signal only when the value differs, so
 * writing an equal value notifies no listener.
 */
#include "Sources/Indicators/Vignette/VignetteState.h"

namespace murmel {

void VignetteState::setProgress(float progress) {
  if (progress_ == progress) return;
  progress_ = progress;
  emit progressChanged(progress_);
}

void VignetteState::setLocked(bool locked) {
  if (isLocked_ == locked) return;
  isLocked_ = locked;
  emit isLockedChanged(isLocked_);
}

void VignetteState::setLockProgress(float lockProgress) {
  if (lockProgress_ == lockProgress) return;
  lockProgress_ = lockProgress;
  emit lockProgressChanged(lockProgress_);
}

}  // namespace murmel

/*
 * Smooths the microphone level in addLevel. tickArc turns the arc by an amount driven by that
 * level and returns its look, while ring derives the ring's look without changing any state.
 */
#include "Sources/Indicators/Bubble/BubbleAnimation.h"

#include <algorithm>
#include <cmath>

namespace murmel {

void BubbleAnimation::reset() {
  smoothedLevel_ = 0;
  arcAngle_ = 0;
}

void BubbleAnimation::addLevel(float rms) {
  // A broken buffer's NaN would otherwise stay in the smoothed level for good.
  if (!std::isfinite(rms)) rms = 0;
  float target = std::clamp(rms * 5.0f, 0.0f, 1.0f);
  smoothedLevel_ = 0.7f * smoothedLevel_ + 0.3f * target;
}

ArcAppearance BubbleAnimation::tickArc() {
  double level = smoothedLevel_;
  // Turns 0.3 degrees a tick at silence and 6.3 at full level. One subtraction is enough because a
  // step always stays below 360.
  arcAngle_ += level * 6 + 0.3;
  if (arcAngle_ >= 360) arcAngle_ -= 360;
  return {.angleDegrees = arcAngle_,
          .strokeEnd = level * 0.25 + 0.02,
          .opacity = level * 0.85 + 0.15,
          .shadowRadius = level * 5 + 2};
}

RingAppearance BubbleAnimation::ring() const {
  double level = smoothedLevel_;
  return {.opacity = level < 0.02 ? 0.0 : level,
          .lineWidth = level * 2.5 + 1,
          .shadowRadius = level * 10};
}

}  // namespace murmel

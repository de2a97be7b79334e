/*
 * Checks BubbleAnimation's arithmetic. addLevel folds each buffer's level into a smoothed level,
 * and tickArc advances the arc's angle by one tick and returns its look. ring derives the ring's
 * look from the smoothed level, and reset zeroes both angle and level. The expected numbers follow
 * these rules: a level is multiplied by five and capped at 1, then smoothed as 0.7 × previous +
 * 0.3 × new. Each tick turns the arc 0.3 degrees plus 6 × the smoothed level.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Sources/Indicators/Bubble/BubbleAnimation.h"

namespace {

using murmel::BubbleAnimation;

TEST(BubbleAnimationTest, LevelIsSmoothedOverBuffers) {
  BubbleAnimation animation;
  // Full level held: 0.3, 0.51, 0.657, ... towards 1.
  for (float expected : {0.3f, 0.51f, 0.657f}) {
    // Target min(0.5 × 5, 1) = 1, so the level goes 0.3 × 1 = 0.3, then 0.7 × 0.3 + 0.3 = 0.51,
    // then 0.7 × 0.51 + 0.3 = 0.657.
    animation.addLevel(0.5f);
    EXPECT_NEAR(animation.smoothedLevel(), expected, 1e-6f);
  }
  // Five times the level is the target: 0.2 already counts as full.
  animation.reset();
  animation.addLevel(0.2f);
  EXPECT_NEAR(animation.smoothedLevel(), 0.3f, 1e-6f);
  // Then back to silence.
  animation.addLevel(0);
  // 0.7 × 0.3 + 0.3 × 0 = 0.21.
  EXPECT_NEAR(animation.smoothedLevel(), 0.21f, 1e-6f);
  // A quiet buffer: 0.02 × 5 = 0.1 weighed 0.3.
  animation.reset();
  animation.addLevel(0.02f);
  EXPECT_NEAR(animation.smoothedLevel(), 0.03f, 1e-6f);
  // Negative or broken levels count as silence.
  animation.reset();
  animation.addLevel(-3);
  animation.addLevel(std::numeric_limits<float>::quiet_NaN());
  // Exactly zero: neither the negative level nor NaN moves the smoothed level.
  EXPECT_EQ(animation.smoothedLevel(), 0);
}

TEST(BubbleAnimationTest, SilenceTurnsTheArcSlowlyAndHidesTheRing) {
  BubbleAnimation animation;
  murmel::ArcAppearance arc = animation.tickArc();
  EXPECT_DOUBLE_EQ(arc.angleDegrees, 0.3);
  EXPECT_DOUBLE_EQ(arc.strokeEnd, 0.02);
  EXPECT_DOUBLE_EQ(arc.opacity, 0.15);
  EXPECT_DOUBLE_EQ(arc.shadowRadius, 2);
  for (int tick = 1; tick < 60; ++tick) animation.tickArc();
  // 60 ticks of 0.3 degrees each; at 60 ticks a second that is the rate the comment gives.
  EXPECT_NEAR(animation.arcAngle(), 18, 1e-9);  // 18 degrees a second

  murmel::RingAppearance ring = animation.ring();
  EXPECT_EQ(ring.opacity, 0);
  EXPECT_DOUBLE_EQ(ring.lineWidth, 1);
  EXPECT_DOUBLE_EQ(ring.shadowRadius, 0);
}

TEST(BubbleAnimationTest, FullLevelDrivesArcAndRingToTheirLimits) {
  BubbleAnimation animation;
  // After 200 buffers only 0.7^200 of the starting level is left, so the smoothed level is 1
  // within the tolerance.
  for (int buffer = 0; buffer < 200; ++buffer) animation.addLevel(1);
  ASSERT_NEAR(animation.smoothedLevel(), 1, 1e-6f);

  double before = animation.arcAngle();
  murmel::ArcAppearance arc = animation.tickArc();
  // At level 1 the arc turns 0.3 + 6 × 1 = 6.3 degrees a tick and ends at 0.02 + 0.25 × 1 = 0.27.
  // The silent opacity of 0.15 and shadow of 2 reach 1 and 7.
  EXPECT_NEAR(arc.angleDegrees - before, 6.3, 1e-5);
  EXPECT_NEAR(arc.strokeEnd, 0.27, 1e-6);
  EXPECT_NEAR(arc.opacity, 1.0, 1e-6);
  EXPECT_NEAR(arc.shadowRadius, 7, 1e-5);

  murmel::RingAppearance ring = animation.ring();
  // At level 1 the ring is fully opaque and 3.5 wide against 1 in silence, with a shadow of 10
  // against 0.
  EXPECT_NEAR(ring.opacity, 1, 1e-6);
  EXPECT_NEAR(ring.lineWidth, 3.5, 1e-5);
  EXPECT_NEAR(ring.shadowRadius, 10, 1e-5);
}

TEST(BubbleAnimationTest, ArcAngleStaysWithinOneTurn) {
  BubbleAnimation animation;
  for (int buffer = 0; buffer < 200; ++buffer) animation.addLevel(1);
  double previous = 0;
  int turns = 0;
  for (int tick = 0; tick < 600; ++tick) {
    double angle = animation.tickArc().angleDegrees;
    ASSERT_GE(angle, 0);
    ASSERT_LT(angle, 360);
    if (angle < previous) ++turns;
    previous = angle;
  }
  // 3780 / 360 = 10.5, so the angle wraps back below its previous value ten times in the 600
  // ticks.
  EXPECT_EQ(turns, 10);  // 600 × 6.3 = 3780 degrees

  animation.reset();
  EXPECT_EQ(animation.arcAngle(), 0);
  EXPECT_EQ(animation.smoothedLevel(), 0);
}

TEST(BubbleAnimationTest, RingShowsOnlyAboveAFaintLevel) {
  BubbleAnimation animation;
  // 0.01 × 5 × 0.3 = 0.015, then 0.7 × 0.015 + 0.015 = 0.0255. The threshold lies between the two,
  // and above it the ring's opacity equals the smoothed level.
  animation.addLevel(0.01f);  // smoothed 0.015
  EXPECT_EQ(animation.ring().opacity, 0);
  animation.addLevel(0.01f);  // smoothed 0.0255
  EXPECT_NEAR(animation.ring().opacity, 0.0255, 1e-6);
}

}  // namespace

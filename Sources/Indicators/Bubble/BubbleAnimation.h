#pragma once

namespace murmel {

// How the orbiting arc looks in one tick.
struct ArcAppearance {
  double angleDegrees = 0;  // counter-clockwise from three o'clock
  double strokeEnd = 0;     // the share of the circle drawn
  double opacity = 0;
  double shadowRadius = 0;
};

// How the pulse ring looks in one tick.
struct RingAppearance {
  double opacity = 0;
  double lineWidth = 0;
  double shadowRadius = 0;
};

// The motion of the bubble's visualisation: the microphone level, smoothed over the audio
// buffers, drives the arc's speed, length and glow, or the ring's strength. The level arrives far
// less often than the sixty ticks a second that read it, so the smoothing carries the motion
// between buffers.
class BubbleAnimation {
 public:
  void reset();

  // One buffer's root-mean-square level (normally 0 to 1): five times it, at most 1, is weighed
  // 0.3 against 0.7 of the level so far, in single precision.
  void addLevel(float rms);
  float smoothedLevel() const { return smoothedLevel_; }
  double arcAngle() const { return arcAngle_; }

  // Turns the arc on by 0.3 to 6.3 degrees and gives its look.
  ArcAppearance tickArc();
  RingAppearance ring() const;

 private:
  float smoothedLevel_ = 0;
  double arcAngle_ = 0;
};

}  // namespace murmel

#pragma once

namespace murmel::ui {

// Whether the kit's widgets animate their changes (a switch's knob sliding, a row fading in).
// Tests turn animations off, so that every change is drawn in its final state at once.
class Animations {
 public:
  static bool enabled();
  static void setEnabled(bool enabled);
  // The length of the kit's short transitions, in milliseconds.
  static constexpr int durationMs = 180;
};

}  // namespace murmel::ui

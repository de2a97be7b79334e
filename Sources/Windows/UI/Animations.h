#pragma once

class QWidget;

namespace murmel::ui {

// Whether the kit's widgets animate their changes (a switch's knob sliding, a row fading in).
// Tests turn animations off, so that every change is drawn in its final state at once.
class Animations {
 public:
  static bool enabled();
  static void setEnabled(bool enabled);
  // The length of the kit's short transitions, in milliseconds.
  static constexpr int durationMs = 180;

  // Shows or hides a row: fading it and sliding it in from (or out to) its top edge while
  // animations are on and its window is on screen, else at once.
  static void setShown(QWidget* widget, bool shown);
};

}  // namespace murmel::ui

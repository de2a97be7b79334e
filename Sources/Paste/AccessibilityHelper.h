#pragma once

#include <QPointF>
#include <QRectF>
#include <optional>
#include <string>

#include "Platform/Accessibility/FocusedElement.h"
#include "Platform/Desktop/Screens/Screens.h"
#include "Platform/Input/KeyEventPoster.h"
#include "Platform/MainLoop/Task.h"

namespace murmel {

// The synthetic paste into the program the user works in, and the position of its text caret for
// the indicator bubble.
class AccessibilityHelper {
 public:
  struct Facilities {
    platform::KeyEventPoster& keys;
    platform::FocusedElement& focusedElement;
    const platform::Screens& screens;  // the flip is against the first (main) one
    // Why this session has no way to press Ctrl+V (a Wayland compositor without a virtual
    // keyboard, and no uinput); empty when it has one.
    std::string noPasteKeys;
  };

  explicit AccessibilityHelper(Facilities facilities) : facilities_(facilities) {}

  // Presses Ctrl+V for the focused window. False when no paste can have happened: the session has
  // no way to press keys, or the key events cannot be made (no display, no keycode, the
  // compositor refused). True says nothing about whether the program pasted anything.
  platform::Task<bool> pasteText();

  // The bottom-left corner of the caret, or of the focused element, in y-up coordinates (origin at
  // the bottom-left corner of the first screen); nothing when no caret, no element or no screen
  // is found.
  std::optional<QPointF> getCaretScreenPosition();

  // The rules of the caret lookup on plain numbers: a caret rectangle counts when its width is at
  // least 0, its height above 0 and its x above -10000; otherwise the element's frame, read as a
  // 20-high line 8 in from its left edge when it is taller than 100.
  static std::optional<QPointF> caretPoint(const platform::FocusedElementGeometry& geometry,
                                           const std::optional<QRectF>& firstScreen);

 private:
  Facilities facilities_;
};

}  // namespace murmel

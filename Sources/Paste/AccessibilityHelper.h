#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Accessibility/FocusedElement.h"
#include "Platform/Desktop/Clipboard/Clipboard.h"
#include "Platform/Desktop/Screens/Screens.h"
#include "Platform/Desktop/Windows/ActiveWindow.h"
#include "Platform/Input/KeyEventPoster.h"
#include "Platform/MainLoop/MainLoop.h"
#include "Platform/MainLoop/Task.h"

namespace murmel {

class ClipboardHandoff;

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
    // The window with the focus, whose class tells a terminal; null: no window is told apart.
    platform::ActiveWindow* activeWindow = nullptr;
    // X11's primary selection, lent with the text to the terminals that paste only from it, on
    // the loop's clock; null where there is none.
    platform::Clipboard* primarySelection = nullptr;
    platform::MainLoop* loop = nullptr;
    // Whether one of murmel's own windows has the keyboard focus; unset: never.
    std::function<bool()> ownWindowHasFocus;
  };

  explicit AccessibilityHelper(Facilities facilities) : facilities_(std::move(facilities)) {}

  // Presses the paste keys of the focused window: Ctrl+V, or a terminal's own (Ctrl+Shift+V, or
  // Shift+Insert with the text lent to the primary selection until the terminal has fetched it).
  // The text is already on the clipboard. False when no paste can have happened: the session has
  // no way to press keys, the focus is in murmel's own window (the keys would land there), or the
  // key events cannot be made (no display, no keycode, the compositor refused). True says nothing
  // about whether the program pasted anything.
  platform::Task<bool> pasteText(QString text);

  // The keys that paste in the window that has the focus now.
  platform::PasteShortcut pasteShortcut();

  // Terminal emulators read Ctrl+V as a key for the program running in them, and have paste keys
  // of their own: those of the terminal whose X11 window class (WM_CLASS's instance and class
  // names, in any letter case) these are; nothing for a window that is no terminal known here.
  static std::optional<platform::PasteShortcut> terminalShortcut(
      const std::vector<std::string>& classNames);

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
  static platform::Task<> givePrimarySelectionBack(std::shared_ptr<ClipboardHandoff> primary,
                                                   bool pasted);

  Facilities facilities_;
};

}  // namespace murmel

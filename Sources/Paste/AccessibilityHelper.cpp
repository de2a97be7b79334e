/*
 * Sends paste keys to the focused window and finds its caret on screen. pasteText returns false
 * when the session cannot post keys or murmel's own window has the focus. Otherwise pasteShortcut
 * checks the active window's class names against a fixed terminal table, then the accessibility
 * terminal flag. For Shift+Insert the text is lent to the primary selection through a
 * ClipboardHandoff and given back afterwards. The caret lookup prefers a usable caret rectangle,
 * falls back to the element frame and flips the result to y-up coordinates of the main screen.
 */
#include "Sources/Paste/AccessibilityHelper.h"

#include <QString>
#include <array>
#include <cmath>
#include <string_view>

#include "Platform/Desktop/Logging/ConsoleLog.h"
#include "Platform/Desktop/Screens/ScreenCoordinates.h"
#include "Sources/Paste/ClipboardHandoff.h"

namespace murmel {

namespace {

// A caret at or left of this x is rejected, and the element frame is used instead.
constexpr double lowestCaretX = -10000;
// A frame taller than this is narrowed to a tallElementLine-high strip, inset tallElementInset
// from its left edge and keeping its top.
constexpr double tallElementHeight = 100;
constexpr double tallElementInset = 8;
constexpr double tallElementLine = 20;

bool isFinite(const QRectF& rect) {
  return std::isfinite(rect.x()) && std::isfinite(rect.y()) && std::isfinite(rect.width()) &&
         std::isfinite(rect.height());
}

// Written so that a NaN in any tested field fails the test.
bool isUsableCaret(const QRectF& rect) {
  // Example: a zero-width caret {x 50, w 0, h 18} passes; one with height 0 or x −20000 falls back
  // to the frame.
  return rect.width() >= 0 && rect.height() > 0 && rect.x() > lowestCaretX && isFinite(rect);
}

struct KnownTerminal {
  std::string_view name;  // a WM_CLASS name, in small letters
  platform::PasteShortcut shortcut;
};

// xterm and rxvt paste the primary selection, not the clipboard, with Shift+Insert, and have no
// other paste key by default; the rest paste the clipboard with Ctrl+Shift+V.
constexpr std::array knownTerminals{
    KnownTerminal{"xterm", platform::PasteShortcut::shiftInsert},
    KnownTerminal{"uxterm", platform::PasteShortcut::shiftInsert},
    KnownTerminal{"urxvt", platform::PasteShortcut::shiftInsert},
    KnownTerminal{"rxvt", platform::PasteShortcut::shiftInsert},
    KnownTerminal{"gnome-terminal", platform::PasteShortcut::ctrlShiftV},
    KnownTerminal{"gnome-terminal-server", platform::PasteShortcut::ctrlShiftV},
    KnownTerminal{"kgx", platform::PasteShortcut::ctrlShiftV},
    KnownTerminal{"org.gnome.console", platform::PasteShortcut::ctrlShiftV},
    KnownTerminal{"konsole", platform::PasteShortcut::ctrlShiftV},
    KnownTerminal{"yakuake", platform::PasteShortcut::ctrlShiftV},
    KnownTerminal{"xfce4-terminal", platform::PasteShortcut::ctrlShiftV},
    KnownTerminal{"mate-terminal", platform::PasteShortcut::ctrlShiftV},
    KnownTerminal{"lxterminal", platform::PasteShortcut::ctrlShiftV},
    KnownTerminal{"qterminal", platform::PasteShortcut::ctrlShiftV},
    KnownTerminal{"tilix", platform::PasteShortcut::ctrlShiftV},
    KnownTerminal{"terminator", platform::PasteShortcut::ctrlShiftV},
    KnownTerminal{"guake", platform::PasteShortcut::ctrlShiftV},
    KnownTerminal{"tilda", platform::PasteShortcut::ctrlShiftV},
    KnownTerminal{"sakura", platform::PasteShortcut::ctrlShiftV},
    KnownTerminal{"terminology", platform::PasteShortcut::ctrlShiftV},
    KnownTerminal{"alacritty", platform::PasteShortcut::ctrlShiftV},
    KnownTerminal{"kitty", platform::PasteShortcut::ctrlShiftV},
    KnownTerminal{"foot", platform::PasteShortcut::ctrlShiftV},
    KnownTerminal{"footclient", platform::PasteShortcut::ctrlShiftV},
    KnownTerminal{"st", platform::PasteShortcut::ctrlShiftV},
    KnownTerminal{"st-256color", platform::PasteShortcut::ctrlShiftV},
    KnownTerminal{"stterm", platform::PasteShortcut::ctrlShiftV},
    KnownTerminal{"wezterm", platform::PasteShortcut::ctrlShiftV},
    KnownTerminal{"org.wezfurlong.wezterm", platform::PasteShortcut::ctrlShiftV},
    KnownTerminal{"cool-retro-term", platform::PasteShortcut::ctrlShiftV},
};

}  // namespace

platform::Task<bool> AccessibilityHelper::pasteText(QString text) {
  using platform::ConsoleLog;
  // Checked before anything is lent, so this failure leaves the primary selection untouched.
  if (!facilities_.noPasteKeys.empty()) {
    ConsoleLog::out("⌨️  Simulating Ctrl+V paste...");
    ConsoleLog::out("❌ Ctrl+V cannot be sent in this Wayland session: " + facilities_.noPasteKeys);
    co_return false;
  }
  // One of our windows took the focus (or the user is in it): the keys would paste there, not
  // into the program dictated into.
  if (facilities_.ownWindowHasFocus && facilities_.ownWindowHasFocus()) {
    ConsoleLog::out("❌ murmel's own window has the keyboard focus: no paste keys are sent to it");
    co_return false;
  }
  const platform::PasteShortcut shortcut = pasteShortcut();
  // Stays null for every shortcut except Shift+Insert, the only one that pastes from the primary
  // selection.
  std::shared_ptr<ClipboardHandoff> primary;
  if (shortcut == platform::PasteShortcut::shiftInsert) {
    if (!facilities_.primarySelection || !facilities_.loop) {
      ConsoleLog::out("❌ Shift+Insert pastes the primary selection, which cannot be set here");
      co_return false;
    }
    primary =
        std::make_shared<ClipboardHandoff>(*facilities_.primarySelection, *facilities_.loop, text);
    // Armed before the keys go out, so the fetch set off by the key press is the one awaited.
    primary->expectPaste();
  }
  bool pasted = co_await facilities_.keys.postPaste(shortcut);
  // The task is discarded, not awaited, so pasteText does not wait for the give-back. The moved
  // shared pointer is that coroutine's parameter and keeps the handoff alive through its wait.
  if (primary) (void)givePrimarySelectionBack(std::move(primary), pasted);
  co_return pasted;
}

platform::PasteShortcut AccessibilityHelper::pasteShortcut() {
  if (facilities_.activeWindow) {
    if (auto window = facilities_.activeWindow->current()) {
      auto shortcut = terminalShortcut(facilities_.activeWindow->classNames(*window));
      if (shortcut) return *shortcut;
    }
  }
  // Any other terminal that says what it is over the accessibility interface.
  if (facilities_.focusedElement.isTerminal()) return platform::PasteShortcut::ctrlShiftV;
  return platform::PasteShortcut::ctrlV;
}

std::optional<platform::PasteShortcut> AccessibilityHelper::terminalShortcut(
    const std::vector<std::string>& classNames) {
  for (const std::string& name : classNames) {
    // Lowercased so that names such as "XTerm" match the table; the first class name that matches
    // decides.
    const std::string lower = QString::fromStdString(name).toLower().toStdString();
    for (const KnownTerminal& terminal : knownTerminals) {
      if (terminal.name == lower) return terminal.shortcut;
    }
  }
  return std::nullopt;
}

// The primary selection was only lent: the user's own selection comes back once the terminal has
// fetched the text (or at once when no key went out), whatever the clipboard setting says.
platform::Task<> AccessibilityHelper::givePrimarySelectionBack(
    std::shared_ptr<ClipboardHandoff> primary, bool pasted) {
  // restore() also ends the fetch watch begun by expectPaste when no wait happened.
  if (pasted) co_await primary->waitForPasteFetch();
  primary->restore();
}

std::optional<QPointF> AccessibilityHelper::getCaretScreenPosition() {
  auto geometry = facilities_.focusedElement.geometry();
  if (!geometry) return std::nullopt;
  std::optional<QRectF> firstScreen;
  // With no main screen, firstScreen stays empty and caretPoint returns nothing, whatever the
  // geometry.
  if (auto main = facilities_.screens.mainScreen()) firstScreen = QRectF(main->geometry);
  return caretPoint(*geometry, firstScreen);
}

std::optional<QPointF> AccessibilityHelper::caretPoint(
    const platform::FocusedElementGeometry& geometry, const std::optional<QRectF>& firstScreen) {
  QRectF rect;
  if (geometry.caret && isUsableCaret(*geometry.caret)) {
    rect = *geometry.caret;
  } else if (geometry.frame && isFinite(*geometry.frame)) {
    rect = *geometry.frame;
    // Example: frame {100, 200, 400, 300} becomes {108, 200, 400, 20}; a 30-high field is used
    // whole.
    if (rect.height() > tallElementHeight) {
      rect = QRectF(rect.x() + tallElementInset, rect.y(), rect.width(), tallElementLine);
    }
  } else {
    return std::nullopt;
  }
  // Checked after the rectangle is chosen, so a missing screen and a missing rectangle both give
  // nothing.
  if (!firstScreen) return std::nullopt;
  return platform::ScreenCoordinates(*firstScreen).bottomLeftYUp(rect);
}

}  // namespace murmel

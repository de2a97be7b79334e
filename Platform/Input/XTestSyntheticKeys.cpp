/*
 * Synthesizes key presses and releases through the XTest extension on a shared X display
 * connection. The constructor checks once whether the server has XTest. createEvent turns a key
 * into a keycode from the server's current keymap, and post sends that keycode to the server as a
 * fake key event.
 */
#include "Platform/Input/XTestSyntheticKeys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace platform {

XTestSyntheticKeys::XTestSyntheticKeys(std::shared_ptr<X11Display> display)
    : display_(std::move(display)) {
  if (!display_) return;
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  hasXTest_ = XTestQueryExtension(display_->handle(), &eventBase, &errorBase, &major, &minor);
}

std::optional<SyntheticKeyEvent> XTestSyntheticKeys::createEvent(SyntheticKey key, bool down) {
  if (!display_ || !hasXTest_) return std::nullopt;
  // The keycode comes from the keymap in force, so that the layout decides which key carries v.
  KeyCode keycode = XKeysymToKeycode(display_->handle(), keysymOf(key));
  // Keycode 0 means no key in the current keymap carries the symbol, so no event is made rather
  // than one with an unusable code.
  if (keycode == 0) return std::nullopt;
  return SyntheticKeyEvent{.key = key, .down = down, .keycode = keycode};
}

void XTestSyntheticKeys::post(const SyntheticKeyEvent& event) {
  if (!display_) return;
  XTestFakeKeyEvent(display_->handle(), event.keycode, event.down ? True : False, CurrentTime);
  // Flushed at once so the fake event reaches the server without waiting for some later request.
  XFlush(display_->handle());
}

}  // namespace platform

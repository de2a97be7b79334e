#pragma once

#include <xkbcommon/xkbcommon-keysyms.h>

#include <optional>

namespace platform {

// The keys the program presses on the user's behalf: the paste shortcuts' keys.
enum class SyntheticKey { control, shift, insert, v };

// The key symbol a key is found by in the keymap in force (X11 and xkbcommon share the values).
constexpr unsigned keysymOf(SyntheticKey key) {
  switch (key) {
    case SyntheticKey::control:
      return XKB_KEY_Control_L;
    case SyntheticKey::shift:
      return XKB_KEY_Shift_L;
    case SyntheticKey::insert:
      return XKB_KEY_Insert;
    case SyntheticKey::v:
      break;
  }
  return XKB_KEY_v;
}

// One key event, ready to be posted: the key's code in the current keymap and its direction.
struct SyntheticKeyEvent {
  SyntheticKey key;
  bool down;
  unsigned keycode;
  friend bool operator==(const SyntheticKeyEvent&, const SyntheticKeyEvent&) = default;
};

// Makes and posts synthetic key events, which go to the window that has the keyboard focus.
class SyntheticKeys {
 public:
  virtual ~SyntheticKeys() = default;
  // Nothing when the event cannot be made: no display, no XTest, or no keycode for the key.
  virtual std::optional<SyntheticKeyEvent> createEvent(SyntheticKey key, bool down) = 0;
  virtual void post(const SyntheticKeyEvent& event) = 0;
};

}  // namespace platform

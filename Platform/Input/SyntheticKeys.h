#pragma once

#include <optional>

namespace platform {

// The keys the program presses on the user's behalf.
enum class SyntheticKey { control, v };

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

#pragma once

#include <functional>
#include <string>

#include "Platform/Input/KeyTransition.h"

namespace platform {

// Takes the dictation key for this program alone: while the grab holds, no other program receives
// the key; every other key passes untouched. Events arrive on the main thread.
class KeyGrab {
 public:
  struct Handlers {
    std::function<void(KeyTransition)> onKey;
    // The system took the grab away; the owner may ask for it again with reenable().
    std::function<void()> onDisabled;
  };

  virtual ~KeyGrab() = default;

  // Makes the grab. False when it cannot be made; failureReason() then says why.
  virtual bool start(Handlers handlers) = 0;
  // Gives the key back. Events not yet delivered are dropped. Harmless when not started.
  virtual void stop() = 0;
  // Asks again for a grab the system disabled.
  virtual void reenable() = 0;
  virtual std::string failureReason() const = 0;
  // Whether the keyboard layout in use has the key at all, as far as the grab can tell once
  // made. X11 cannot say which keyboard has which key; a key its keymap gives no symbol is one
  // that no keyboard of the session is set up to send.
  virtual bool keymapHasKey() const = 0;
};

}  // namespace platform

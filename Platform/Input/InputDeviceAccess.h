#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "Platform/Desktop/Display/SessionType.h"
#include "Platform/Input/InputAccess.h"

namespace platform {

// Access to the dictation key on Linux: read access to the input devices (/dev/input/event*),
// which membership of the `input` group gives. A key that the X server shows to programs needs no
// such access, so `keyNeedsNoAccess` may say so for the running session.
class InputDeviceAccess final : public InputAccess {
 public:
  struct Prompt {
    std::string title;
    std::string body;
  };
  struct Options {
    std::filesystem::path folder = "/dev/input";
    std::function<bool()> keyNeedsNoAccess;
    // Shows the prompt; empty: a desktop notification, and the same words on standard error.
    std::function<void(const Prompt&)> show;
    // The session the prompt speaks of.
    SessionType session = SessionType::unknown;
  };

  InputDeviceAccess() : InputDeviceAccess(Options{}) {}
  explicit InputDeviceAccess(Options options);

  bool hasAccess() override;
  bool requestAccess() override;

  // The words of the prompt. In a Wayland session they also say why: there the key can only be
  // read from the input devices.
  static Prompt prompt(SessionType session = SessionType::unknown);

 private:
  bool canReadAnInputDevice() const;

  Options options_;
};

}  // namespace platform

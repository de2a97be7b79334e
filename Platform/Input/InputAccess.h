#pragma once

namespace platform {

// Whether this program may read the key at all (on Linux: read access to the input devices, which
// membership of the `input` group gives).
class InputAccess {
 public:
  virtual ~InputAccess() = default;

  // Asks without showing anything.
  virtual bool hasAccess() = 0;
  // Asks, and when access is missing asks the desktop to show the user how to get it. Never
  // changes any permission itself.
  virtual bool requestAccess() = 0;
};

}  // namespace platform

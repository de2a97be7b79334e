#pragma once

namespace platform {

// How the program shows itself: as a regular program with a taskbar entry, or as an accessory
// without one, reached through its tray icon.
class ActivationPolicy {
 public:
  enum class Policy { regular, accessory };

  virtual ~ActivationPolicy() = default;
  virtual void setActivationPolicy(Policy policy) = 0;
};

}  // namespace platform

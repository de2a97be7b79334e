#pragma once

#include <optional>

struct libevdev;

namespace platform {

// What the contact decoder needs to know of a touchpad: its slots and the ranges of its axes.
struct TouchpadDescription {
  int slotCount = 1;
  int xMinimum = 0;
  int xMaximum = 0;
  int yMinimum = 0;
  int yMaximum = 0;
};

// A multitouch pad with tracked slots (protocol B) that moves a pointer: a touchpad, not a touch
// screen or a tablet. None for any other device.
std::optional<TouchpadDescription> describeTouchpad(const libevdev* device);

}  // namespace platform

/*
 * Recognises a touchpad among evdev devices. The device must report slots, tracking ids, both
 * position axes and BTN_TOOL_FINGER, and must not be a direct-touch device. Its slot count and
 * axis ranges then go into a TouchpadDescription.
 */
#include "Platform/Input/TouchpadDescription.h"

#include <libevdev/libevdev.h>

#include <algorithm>

namespace platform {

namespace {

// Kernel slot counts are small; a bogus range must not make us allocate much.
constexpr int maximumSlots = 64;

}  // namespace

std::optional<TouchpadDescription> describeTouchpad(const libevdev* device) {
  auto* evdev = const_cast<libevdev*>(device);  // libevdev's getters are not const
  for (unsigned int code :
       {ABS_MT_SLOT, ABS_MT_TRACKING_ID, ABS_MT_POSITION_X, ABS_MT_POSITION_Y}) {
    if (!libevdev_has_event_code(evdev, EV_ABS, code)) return std::nullopt;
  }
  if (!libevdev_has_event_code(evdev, EV_KEY, BTN_TOOL_FINGER)) return std::nullopt;
  // INPUT_PROP_DIRECT marks devices touched on the content itself, such as touch screens, which
  // are rejected.
  if (libevdev_has_property(evdev, INPUT_PROP_DIRECT)) return std::nullopt;
  const input_absinfo* slots = libevdev_get_abs_info(evdev, ABS_MT_SLOT);
  const input_absinfo* x = libevdev_get_abs_info(evdev, ABS_MT_POSITION_X);
  const input_absinfo* y = libevdev_get_abs_info(evdev, ABS_MT_POSITION_Y);
  // ABS_MT_SLOT's maximum is the highest slot index, so a maximum of 4 gives 5 slots; the result
  // is kept between 1 and 64.
  return TouchpadDescription{.slotCount = std::clamp(slots->maximum + 1, 1, maximumSlots),
                             .xMinimum = x->minimum,
                             .xMaximum = x->maximum,
                             .yMinimum = y->minimum,
                             .yMaximum = y->maximum};
}

}  // namespace platform

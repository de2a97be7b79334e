#pragma once

namespace platform {

// A virtual input device of the kernel (uinput): what is written to it reaches the compositor as
// if a keyboard had sent it.
class UinputDevice {
 public:
  virtual ~UinputDevice() = default;
  // One kernel input event (EV_KEY, EV_SYN...). False when the device did not take it.
  virtual bool write(unsigned type, unsigned code, int value) = 0;
};

}  // namespace platform

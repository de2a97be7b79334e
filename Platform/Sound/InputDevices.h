#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace platform {

// One device that records: a microphone or another input, never the monitor of an output.
struct InputDevice {
  uint32_t id = 0;  // the sound server's index; reused after the server restarts
  QString uid;      // the persistent name, the same across restarts
  QString name;     // the description shown to the user
  uint32_t channelCount = 0;
  bool isBuiltIn = false;  // the computer's own microphone
};

// The list of input devices. A read that fails gives an error code in place of the list.
struct InputDeviceList {
  std::vector<InputDevice> devices;
  std::optional<int> error;
};

// The system's input devices and its default input device. All calls come from the main thread.
class InputDevices {
 public:
  virtual ~InputDevices() = default;

  // The input devices, in the sound server's order.
  virtual InputDeviceList inputDevices() = 0;
  // Makes the device the system's default input device; 0 on success, else an error code.
  virtual int setDefaultInputDevice(const InputDevice& device) = 0;
  // Called on the main thread after devices were added or removed. An empty handler stops it.
  virtual void setDeviceListChangeHandler(std::function<void()> handler) = 0;
  // What the sound server says an error code of the calls above means.
  virtual QString errorText(int code) const = 0;
};

}  // namespace platform

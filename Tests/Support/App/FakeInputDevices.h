#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "Platform/Sound/InputDevices.h"

namespace testsupport {

// Input devices in memory. Tests set the list, plug and unplug devices, make reads or default
// changes fail, and raise list changes (on the calling thread, as the main thread).
class FakeInputDevices final : public platform::InputDevices {
 public:
  platform::InputDeviceList inputDevices() override;
  int setDefaultInputDevice(const platform::InputDevice& device) override;
  void setDeviceListChangeHandler(std::function<void()> handler) override;
  QString errorText(int code) const override;

  std::vector<platform::InputDevice> devices;
  std::optional<int> listError;         // the next reads fail with this code
  int setDefaultError = 0;              // the next default changes fail with this code (0: succeed)
  std::optional<QString> defaultUid;    // the system's default input device
  std::vector<QString> defaultChanges;  // every successful change, by uid

  // Adds or removes a device and reports the change, as the sound server does.
  void plug(const platform::InputDevice& device);
  void unplug(const QString& uid);
  // Calls the change handler; false when none is set.
  bool raiseDeviceListChange();
  bool hasHandler() const { return static_cast<bool>(handler_); }

 private:
  std::function<void()> handler_;
};

}  // namespace testsupport

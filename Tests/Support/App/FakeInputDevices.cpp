/*
 * Serves a device list and a default device that the test sets through public fields; errors are
 * injected the same way. plug() and unplug() edit the list and call the registered handler
 * synchronously.
 */
#include "Tests/Support/App/FakeInputDevices.h"

#include <algorithm>

namespace testsupport {

platform::InputDeviceList FakeInputDevices::inputDevices() {
  // While listError is set, every read returns no devices along with that code.
  if (listError) return {.devices = {}, .error = listError};
  return {.devices = devices, .error = std::nullopt};
}

int FakeInputDevices::setDefaultInputDevice(const platform::InputDevice& device) {
  // An injected error wins over the presence check and leaves the default unchanged.
  if (setDefaultError != 0) return setDefaultError;
  bool present = std::any_of(devices.begin(), devices.end(),
                             [&](const platform::InputDevice& d) { return d.uid == device.uid; });
  // An unknown uid returns 5, which errorText() turns into "No such entity".
  if (!present) return 5;  // no such entity
  defaultUid = device.uid;
  // Repeated changes to the same uid are each recorded.
  defaultChanges.push_back(device.uid);
  return 0;
}

void FakeInputDevices::setDeviceListChangeHandler(std::function<void()> handler) {
  handler_ = std::move(handler);
}

QString FakeInputDevices::errorText(int code) const {
  // PulseAudio's words for the codes the fake and the tests use.
  switch (code) {
    case 5:
      return QStringLiteral("No such entity");
    case 6:
      return QStringLiteral("Connection refused");
    case 8:
      return QStringLiteral("Timeout");
    default:
      // Any other code, for example 3, becomes "error 3".
      return QStringLiteral("error %1").arg(code);
  }
}

void FakeInputDevices::plug(const platform::InputDevice& device) {
  devices.push_back(device);
  raiseDeviceListChange();
}

void FakeInputDevices::unplug(const QString& uid) {
  // Removes every device with that uid, but not a default naming it. The change is raised even
  // when nothing was removed.
  std::erase_if(devices, [&](const platform::InputDevice& device) { return device.uid == uid; });
  raiseDeviceListChange();
}

bool FakeInputDevices::raiseDeviceListChange() {
  if (!handler_) return false;
  handler_();
  return true;
}

}  // namespace testsupport

#pragma once

#include <map>
#include <optional>
#include <string>

#include "Platform/Sound/OutputVolume.h"

namespace platform {

// What the sound server tells about a device, as far as its kind is concerned: its properties
// ("device.bus", "device.form_factor", "device.api", ...) and its active port.
struct SoundDeviceDescription {
  std::map<std::string, std::string> properties;
  std::string activePortName;
  std::optional<int> activePortType;  // a pa_device_port_type_t, where the server gives one
};

// The computer's own microphone: an internal form factor, an active port that is an internal
// microphone, or a device on the PCI bus that is not a Bluetooth device.
bool isBuiltInMicrophone(const SoundDeviceDescription& device);

// How an output device is attached: Bluetooth, USB, HDMI (by its active port), built in (PCI or
// platform bus, or an internal form factor), virtual (no bus at all), else the bus by its name.
OutputTransportInfo outputTransport(const SoundDeviceDescription& device);

}  // namespace platform

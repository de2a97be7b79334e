/*
 * Decides what kind of device a sound server reports, from its property map and its active port.
 * Small lookup helpers and a case-insensitive substring test feed two ordered chains of checks:
 * one says whether an input is the built-in microphone, the other says how an output is attached.
 * In each chain the first match wins.
 */
#include "Platform/Sound/SoundDeviceKind.h"

#include <pulse/def.h>

#include <algorithm>
#include <cctype>

namespace platform {

namespace {

// A missing key reads as an empty string, so any comparison against a named value simply fails.
std::string property(const SoundDeviceDescription& device, const std::string& key) {
  auto found = device.properties.find(key);
  return found == device.properties.end() ? std::string() : found->second;
}

bool hasProperty(const SoundDeviceDescription& device, const std::string& key) {
  return device.properties.count(key) > 0;
}

// The text is taken by value so that a copy can be lowercased; part is matched as given, so
// callers pass it in lower case.
bool contains(std::string text, const std::string& part) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text.find(part) != std::string::npos;
}

bool isBluetooth(const SoundDeviceDescription& device) {
  return property(device, "device.bus") == "bluetooth" || property(device, "device.api") == "bluez";
}

}  // namespace

bool isBuiltInMicrophone(const SoundDeviceDescription& device) {
  if (property(device, "device.form_factor") == "internal") return true;
  // A port without a type still qualifies by its name, as a port named "Analog-Input-Internal-Mic"
  // lowercases to a match.
  bool microphonePort = !device.activePortType || *device.activePortType == PA_DEVICE_PORT_TYPE_MIC;
  if (microphonePort && contains(device.activePortName, "internal-mic")) return true;
  std::string bus = property(device, "device.bus");
  return bus == "pci" && !isBluetooth(device);
}

OutputTransportInfo outputTransport(const SoundDeviceDescription& device) {
  std::string bus = property(device, "device.bus");
  if (isBluetooth(device)) return {.transport = OutputTransport::bluetooth, .detail = {}};
  if (bus == "usb") return {.transport = OutputTransport::usb, .detail = {}};
  // Bluetooth and USB are tested first, so a USB device with an HDMI-named port reports usb. HDMI
  // in turn comes before the built-in rule, so an HDMI port on a PCI card reports hdmi.
  if ((device.activePortType && *device.activePortType == PA_DEVICE_PORT_TYPE_HDMI) ||
      contains(device.activePortName, "hdmi")) {
    return {.transport = OutputTransport::hdmi, .detail = {}};
  }
  if (property(device, "device.form_factor") == "internal" || bus == "pci" || bus == "platform") {
    return {.transport = OutputTransport::builtIn, .detail = {}};
  }
  if (!hasProperty(device, "device.bus"))
    return {.transport = OutputTransport::virtualDevice, .detail = {}};
  return {.transport = OutputTransport::other, .detail = QString::fromStdString(bus)};
}

}  // namespace platform

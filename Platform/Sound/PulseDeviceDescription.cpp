/*
 * Turns a source's or sink's property list and active port into a SoundDeviceDescription: every
 * property is copied as text, plus the port's name and numeric type when a port is active.
 */
#include "Platform/Sound/PulseDeviceDescription.h"

namespace platform {

namespace {

SoundDeviceDescription withProperties(const pa_proplist* properties) {
  SoundDeviceDescription device;
  // A null list gives an empty description, and keys without a text value are skipped.
  if (!properties) return device;
  void* state = nullptr;
  while (const char* key = pa_proplist_iterate(properties, &state)) {
    if (const char* value = pa_proplist_gets(properties, key)) device.properties[key] = value;
  }
  return device;
}

}  // namespace

SoundDeviceDescription describeDevice(const pa_proplist* properties,
                                      const pa_source_port_info* activePort) {
  SoundDeviceDescription device = withProperties(properties);
  // When the server gives a port without a name, the port name is empty. No active port leaves
  // both port fields at their defaults.
  if (activePort) {
    device.activePortName = activePort->name ? activePort->name : "";
    device.activePortType = static_cast<int>(activePort->type);
  }
  return device;
}

SoundDeviceDescription describeDevice(const pa_proplist* properties,
                                      const pa_sink_port_info* activePort) {
  SoundDeviceDescription device = withProperties(properties);
  if (activePort) {
    device.activePortName = activePort->name ? activePort->name : "";
    device.activePortType = static_cast<int>(activePort->type);
  }
  return device;
}

}  // namespace platform

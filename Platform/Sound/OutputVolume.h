#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace platform {

// How an output device is attached to the computer.
enum class OutputTransport { builtIn, bluetooth, usb, hdmi, virtualDevice, other };

struct OutputTransportInfo {
  OutputTransport transport = OutputTransport::other;
  QString detail;  // for `other`: the bus the sound server names, e.g. "firewire"
};

// The volume of the system's output devices, one level per channel (1.0 is full volume; levels
// above it amplify). All calls come from the main thread; every call looks the device up afresh.
class OutputVolume {
 public:
  virtual ~OutputVolume() = default;

  // The uid (persistent name) of the default output device; nothing when there is none.
  virtual std::optional<QString> defaultOutputDevice() = 0;
  // The device's level of each channel; nothing when the device is gone or has no volume.
  virtual std::optional<std::vector<float>> channelVolumes(const QString& device) = 0;
  // Writes one level per channel; a list of another length sets every channel to its highest
  // level. False when the device is gone or refused the change.
  virtual bool setChannelVolumes(const QString& device, const std::vector<float>& levels) = 0;
  // The description shown to the user; nothing when it cannot be read.
  virtual std::optional<QString> deviceName(const QString& device) = 0;
  // How the device is attached; nothing when that cannot be read.
  virtual std::optional<OutputTransportInfo> transport(const QString& device) = 0;
};

}  // namespace platform

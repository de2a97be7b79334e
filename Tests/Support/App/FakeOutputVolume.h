#pragma once

#include <map>
#include <optional>
#include <vector>

#include "Platform/Sound/OutputVolume.h"

namespace testsupport {

// Output devices in memory, by uid. A device without levels has no volume control; one without
// a transport cannot tell how it is attached.
class FakeOutputVolume final : public platform::OutputVolume {
 public:
  struct Device {
    QString name;
    std::vector<float> levels;
    std::optional<platform::OutputTransportInfo> transport;
  };

  std::optional<QString> defaultOutputDevice() override;
  std::optional<std::vector<float>> channelVolumes(const QString& device) override;
  bool setChannelVolumes(const QString& device, const std::vector<float>& levels) override;
  std::optional<QString> deviceName(const QString& device) override;
  std::optional<platform::OutputTransportInfo> transport(const QString& device) override;

  std::map<QString, Device> devices;
  std::optional<QString> defaultDevice;
  // False: the sound server does not answer, and every call fails as it then does.
  bool answering = true;
  // Every successful write: the device and the levels written.
  std::vector<std::pair<QString, std::vector<float>>> writes;
};

}  // namespace testsupport

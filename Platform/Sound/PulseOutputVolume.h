#pragma once

#include <pulse/volume.h>

#include <memory>

#include "Platform/Sound/OutputVolume.h"
#include "Platform/Sound/PulseConnection.h"
#include "Platform/Sound/SoundDeviceKind.h"

namespace platform {

// The volume of PulseAudio's sinks: a device is a sink by name, its level per channel is the
// channel's volume over the server's normal volume (1.0 is 100 %).
class PulseOutputVolume final : public OutputVolume {
 public:
  explicit PulseOutputVolume(std::shared_ptr<PulseConnection> connection);

  std::optional<QString> defaultOutputDevice() override;
  std::optional<std::vector<float>> channelVolumes(const QString& device) override;
  bool setChannelVolumes(const QString& device, const std::vector<float>& levels) override;
  std::optional<QString> deviceName(const QString& device) override;
  std::optional<OutputTransportInfo> transport(const QString& device) override;

 private:
  struct Sink {
    pa_cvolume volume;
    QString description;
    SoundDeviceDescription kind;
  };
  // The sink's state; nothing when it cannot be read. Lock held.
  std::optional<Sink> sink(const QString& device);

  std::shared_ptr<PulseConnection> connection_;
};

}  // namespace platform

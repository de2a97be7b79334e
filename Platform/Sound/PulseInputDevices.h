#pragma once

#include <atomic>
#include <memory>

#include "Platform/MainLoop/MainLoop.h"
#include "Platform/Sound/InputDevices.h"
#include "Platform/Sound/PulseConnection.h"

namespace platform {

// The sources of the PulseAudio server as input devices, monitors of outputs left out: id = the
// source's index, uid = its name, name = its description, channels from its sample format. Sources
// added or removed are reported on the main loop, one report for a burst of them.
class PulseInputDevices final : public InputDevices {
 public:
  PulseInputDevices(std::shared_ptr<PulseConnection> connection, MainLoop& loop);
  ~PulseInputDevices() override;
  PulseInputDevices(const PulseInputDevices&) = delete;
  PulseInputDevices& operator=(const PulseInputDevices&) = delete;

  InputDeviceList inputDevices() override;
  int setDefaultInputDevice(const InputDevice& device) override;
  void setDeviceListChangeHandler(std::function<void()> handler) override;
  // The client library's own words (pa_strerror).
  QString errorText(int code) const override;

 private:
  struct Shared {
    std::shared_ptr<PostTarget> postTarget;
    std::function<void()> handler;  // main thread only
    std::atomic<bool> pending{false};
  };

  std::shared_ptr<PulseConnection> connection_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  int listenerId_ = 0;
};

}  // namespace platform

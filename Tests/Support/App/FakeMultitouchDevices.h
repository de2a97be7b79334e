#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Input/MultitouchDevices.h"

namespace testsupport {

// Touchpads that a test lists, feeds with frames (from any thread) and takes away. Like the real
// reader, a device's frame stream ends with an empty frame when it is stopped, unregistered or
// lost while fingers were down.
class FakeMultitouchDevices final : public platform::MultitouchDevices {
 public:
  bool isAvailable() const override;
  std::vector<DeviceId> deviceList() override;
  void registerContactFrameCallback(const DeviceId& device, FrameCallback callback) override;
  void unregisterContactFrameCallback(const DeviceId& device) override;
  void startDevice(const DeviceId& device) override;
  void stopDevice(const DeviceId& device) override;
  void setDevicesChangedCallback(std::function<void()> callback) override;

  void setAvailable(bool available);
  // Replaces the list; announce() tells the monitor, as the real reader's folder watch would.
  void setDevices(std::vector<DeviceId> devices);
  void announce();
  // Removes the device from the list and ends its stream, then announces the change.
  void lose(const DeviceId& device);

  // Any thread. Hands the frame to the device's callback when it is registered and started;
  // returns whether it was handed on.
  bool inject(const DeviceId& device, const std::vector<platform::ContactRecord>& contacts);
  bool injectBytes(const DeviceId& device, const std::vector<std::byte>& bytes, int count);

  // "list", "register <id>", "start <id>", "unregister <id>", "stop <id>", in call order.
  std::vector<std::string> calls() const;
  void clearCalls();

 private:
  struct Device {
    FrameCallback callback;
    bool started = false;
    bool fingersDown = false;
  };
  void endStream(Device& device);

  mutable std::mutex mutex_;  // held while a frame is handed on
  bool available_ = true;
  std::vector<DeviceId> listed_;
  std::map<DeviceId, Device> devices_;
  std::function<void()> changed_;
  std::vector<std::string> calls_;
};

}  // namespace testsupport

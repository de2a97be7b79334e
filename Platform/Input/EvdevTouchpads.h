#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/Input/InputPoller.h"
#include "Platform/Input/MultitouchDecoder.h"
#include "Platform/Input/MultitouchDevices.h"

namespace platform {

// The touchpads among the input devices (/dev/input/event*), read with libevdev on the input
// poller's thread. Devices are never grabbed: the desktop keeps receiving every touch. Reading
// needs read access to the device nodes (membership of the `input` group); devices that cannot be
// opened are simply not listed. The folder is watched, so touchpads that come and go are noticed.
class EvdevTouchpads final : public MultitouchDevices {
 public:
  explicit EvdevTouchpads(InputPoller& poller, std::string inputFolder = "/dev/input");
  ~EvdevTouchpads() override;
  EvdevTouchpads(const EvdevTouchpads&) = delete;
  EvdevTouchpads& operator=(const EvdevTouchpads&) = delete;

  bool isAvailable() const override;
  std::vector<DeviceId> deviceList() override;
  void registerContactFrameCallback(const DeviceId& device, FrameCallback callback) override;
  void unregisterContactFrameCallback(const DeviceId& device) override;
  void startDevice(const DeviceId& device) override;
  void stopDevice(const DeviceId& device) override;
  void setDevicesChangedCallback(std::function<void()> callback) override;

 private:
  struct Device {
    FrameCallback callback;
    int descriptor = -1;  // -1 while not reading
    struct libevdev* evdev = nullptr;
    std::optional<MultitouchDecoder> decoder;
    InputPoller::Id reading = 0;  // its registration with the poller while reading
  };

  void followFolderChanges(const std::vector<InputPoller::FolderChange>& changes);
  bool readDevice(const DeviceId& id, int descriptor);
  void handOn(Device& device);
  void endStream(Device& device);
  void close(Device& device);
  void announceChange();
  bool isTouchpad(const std::string& path) const;

  InputPoller& poller_;
  std::string folder_;
  InputPoller::Id folderWatch_ = 0;

  std::mutex mutex_;  // guards devices_; held while a frame is handed on
  std::map<DeviceId, Device> devices_;

  std::mutex changedMutex_;  // held while the change callback runs
  std::function<void()> devicesChanged_;
};

}  // namespace platform

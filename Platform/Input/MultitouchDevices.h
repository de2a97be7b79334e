#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// One contact as the touchpad readers hand it on: 80 bytes, identifier at 16, state at 20,
// position at 32 and 36, all in host byte order; every other byte is zero.
struct ContactRecord {
  std::byte reserved0[16] = {};
  std::int32_t identifier = 0;  // small and stable while the finger rests (the slot)
  std::int32_t state = 0;       // 4 while touching
  std::byte reserved1[8] = {};
  float x = 0;  // 0 at the pad's left edge, 1 at its right edge
  float y = 0;  // 0 at the pad's top edge, 1 at its bottom edge
  std::byte reserved2[40] = {};

  static constexpr std::int32_t touching = 4;
};
static_assert(sizeof(ContactRecord) == 80);
static_assert(offsetof(ContactRecord, identifier) == 16 && offsetof(ContactRecord, state) == 20);
static_assert(offsetof(ContactRecord, x) == 32 && offsetof(ContactRecord, y) == 36);

// The machine's multitouch pads: listed, then registered for contact frames and started. A frame
// lists the fingers on the pad at one moment; a stream of frames always ends with one without
// contacts (when the fingers leave, the device is stopped or unregistered, or it is lost).
class MultitouchDevices {
 public:
  using DeviceId = std::string;
  // Called on the reader's thread (or, for the closing empty frame, on the thread that stops
  // the device): `count` records, `byteLength` bytes in all, valid only during the call.
  using FrameCallback =
      std::function<void(const std::byte* records, int count, std::size_t byteLength)>;

  virtual ~MultitouchDevices() = default;

  // False when the machine offers no way to read touchpads at all.
  virtual bool isAvailable() const = 0;
  virtual std::vector<DeviceId> deviceList() = 0;

  virtual void registerContactFrameCallback(const DeviceId& device, FrameCallback callback) = 0;
  // Once this returns the callback is not called again for the device.
  virtual void unregisterContactFrameCallback(const DeviceId& device) = 0;
  virtual void startDevice(const DeviceId& device) = 0;
  virtual void stopDevice(const DeviceId& device) = 0;

  // Called (on the reader's thread) when touchpads may have come or gone; the list is then read
  // again. Set it before starting devices; an empty function stops the calls.
  virtual void setDevicesChangedCallback(std::function<void()> callback) = 0;
};

}  // namespace platform

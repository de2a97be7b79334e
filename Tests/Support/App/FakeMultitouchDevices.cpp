/*
 * Tracks each device's callback, started flag and fingers-down flag in a map, keeps a separate
 * list for deviceList(), and logs calls. inject() hands contact bytes to a device's callback only
 * while it is registered and started. endStream() sends an empty frame (null, 0, 0) to end a touch
 * that is still down when the device is stopped, unregistered or lost. Every callback runs with
 * the mutex held.
 */
#include "Tests/Support/App/FakeMultitouchDevices.h"

#include <algorithm>
#include <cstring>

namespace testsupport {

bool FakeMultitouchDevices::isAvailable() const {
  std::lock_guard lock(mutex_);
  return available_;
}

std::vector<platform::MultitouchDevices::DeviceId> FakeMultitouchDevices::deviceList() {
  std::lock_guard lock(mutex_);
  // Only list, register, unregister, start and stop go into the call log.
  calls_.push_back("list");
  return listed_;
}

void FakeMultitouchDevices::registerContactFrameCallback(const DeviceId& device,
                                                         FrameCallback callback) {
  std::lock_guard lock(mutex_);
  calls_.push_back("register " + device);
  // operator[] creates the entry on first use, so register and start may come in either order.
  devices_[device].callback = std::move(callback);
}

void FakeMultitouchDevices::unregisterContactFrameCallback(const DeviceId& device) {
  std::lock_guard lock(mutex_);
  calls_.push_back("unregister " + device);
  // The stream is ended before the callback is cleared, so the callback still receives the closing
  // frame.
  endStream(devices_[device]);
  devices_[device].callback = nullptr;
}

void FakeMultitouchDevices::startDevice(const DeviceId& device) {
  std::lock_guard lock(mutex_);
  calls_.push_back("start " + device);
  devices_[device].started = true;
}

void FakeMultitouchDevices::stopDevice(const DeviceId& device) {
  std::lock_guard lock(mutex_);
  calls_.push_back("stop " + device);
  // endStream() sends only while started, so it must run before started is cleared.
  endStream(devices_[device]);
  devices_[device].started = false;
}

void FakeMultitouchDevices::setDevicesChangedCallback(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  changed_ = std::move(callback);
}

void FakeMultitouchDevices::setAvailable(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

void FakeMultitouchDevices::setDevices(std::vector<DeviceId> devices) {
  std::lock_guard lock(mutex_);
  listed_ = std::move(devices);
}

void FakeMultitouchDevices::announce() {
  std::lock_guard lock(mutex_);
  // The callback runs under the lock and must not call back into methods that lock mutex_.
  if (changed_) changed_();
}

void FakeMultitouchDevices::lose(const DeviceId& device) {
  {
    std::lock_guard lock(mutex_);
    // The device leaves the list, but its callback stays registered.
    listed_.erase(std::remove(listed_.begin(), listed_.end(), device), listed_.end());
    auto it = devices_.find(device);
    if (it != devices_.end()) {
      endStream(it->second);
      it->second.started = false;
    }
  }
  // announce() takes the lock itself, so it is called after the block releases it.
  announce();
}

bool FakeMultitouchDevices::inject(const DeviceId& device,
                                   const std::vector<platform::ContactRecord>& contacts) {
  std::vector<std::byte> bytes(contacts.size() * sizeof(platform::ContactRecord));
  // memcpy is skipped for no contacts, where data() may be null.
  if (!bytes.empty()) std::memcpy(bytes.data(), contacts.data(), bytes.size());
  return injectBytes(device, bytes, static_cast<int>(contacts.size()));
}

bool FakeMultitouchDevices::injectBytes(const DeviceId& device, const std::vector<std::byte>& bytes,
                                        int count) {
  std::lock_guard lock(mutex_);
  auto it = devices_.find(device);
  // Returns false for an unknown device, a stopped device or one with no callback.
  if (it == devices_.end() || !it->second.started || !it->second.callback) return false;
  // A frame with contacts marks fingers down, and a zero-count frame lifts them, so a later stop
  // sends no extra empty frame.
  it->second.fingersDown = count > 0;
  it->second.callback(bytes.data(), count, bytes.size());
  return true;
}

std::vector<std::string> FakeMultitouchDevices::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeMultitouchDevices::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

void FakeMultitouchDevices::endStream(Device& device) {
  // Without fingers down nothing is sent, so a repeated stop or unregister never sends a second
  // empty frame.
  if (!device.fingersDown) return;
  device.fingersDown = false;
  // When the callback is gone or the device is stopped, the flag is cleared without sending a
  // frame.
  if (device.callback && device.started) device.callback(nullptr, 0, 0);
}

}  // namespace testsupport

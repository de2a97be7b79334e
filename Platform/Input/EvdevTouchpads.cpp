/*
 * Finds touchpads among the event nodes of an input folder and streams their contact frames to
 * callbacks. devices_, keyed by node path and guarded by mutex_, holds for each node a callback,
 * an open libevdev handle with its decoder and poller registration, or both; an entry is erased
 * once it has neither. startDevice opens a node and registers it, and the poller's thread then
 * runs readDevice, which feeds events to the decoder and hands each finished frame on. Folder
 * changes and lost devices only announce a change through devicesChanged_, guarded by its own
 * changedMutex_, so the receiver calls deviceList again.
 */
#include "Platform/Input/EvdevTouchpads.h"

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace platform {

namespace {

constexpr std::string_view eventPrefix = "event";

int eventNumber(const std::string& name) {
  try {
    // stoi throws when no number follows the prefix or it is out of range; that becomes -1 so
    // deviceList skips the node.
    return std::stoi(name.substr(eventPrefix.size()));
  } catch (const std::exception&) {
    return -1;
  }
}

int openDevice(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

EvdevTouchpads::EvdevTouchpads(InputPoller& poller, std::string inputFolder)
    : poller_(poller), folder_(std::move(inputFolder)) {
  folderWatch_ =
      poller_.watchFolder(folder_, [this](const auto& changes) { followFolderChanges(changes); });
}

EvdevTouchpads::~EvdevTouchpads() {
  // The folder watch goes first so no change arrives during teardown; registrations are removed
  // outside mutex_, since a read that is running holds it.
  poller_.remove(folderWatch_);
  std::vector<InputPoller::Id> reading;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, device] : devices_) reading.push_back(device.reading);
  }
  for (InputPoller::Id id : reading) poller_.remove(id);
  // Each receiver whose last frame had contacts gets a closing empty frame before its device is
  // closed.
  for (auto& [id, device] : devices_) {
    endStream(device);
    close(device);
  }
}

bool EvdevTouchpads::isAvailable() const {
  std::error_code error;
  return std::filesystem::is_directory(folder_, error) &&
         ::access(folder_.c_str(), R_OK | X_OK) == 0;
}

std::vector<MultitouchDevices::DeviceId> EvdevTouchpads::deviceList() {
  std::vector<std::pair<int, std::string>> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with(eventPrefix) || eventNumber(name) < 0) continue;
    std::string path = entry.path().string();
    bool reading;
    {
      std::lock_guard lock(mutex_);
      auto it = devices_.find(path);
      // A device already being read counts without its node being opened again.
      reading = it != devices_.end() && it->second.descriptor >= 0;
    }
    if (reading || isTouchpad(path)) found.emplace_back(eventNumber(name), path);
  }
  // Sorts by event number rather than by name, so event2 comes before event10.
  std::sort(found.begin(), found.end());
  std::vector<DeviceId> result;
  for (auto& [number, path] : found) result.push_back(std::move(path));
  return result;
}

bool EvdevTouchpads::isTouchpad(const std::string& path) const {
  int descriptor = openDevice(path);
  if (descriptor < 0) return false;
  libevdev* evdev = nullptr;
  bool touchpad = libevdev_new_from_fd(descriptor, &evdev) == 0 && describeTouchpad(evdev);
  libevdev_free(evdev);
  ::close(descriptor);
  return touchpad;
}

void EvdevTouchpads::registerContactFrameCallback(const DeviceId& device, FrameCallback callback) {
  std::lock_guard lock(mutex_);
  // operator[] creates the entry, so a callback can be set before startDevice.
  devices_[device].callback = std::move(callback);
}

void EvdevTouchpads::unregisterContactFrameCallback(const DeviceId& device) {
  std::lock_guard lock(mutex_);
  auto it = devices_.find(device);
  if (it == devices_.end()) return;
  // The stream ends while the callback is still set, so that callback receives the closing empty
  // frame.
  endStream(it->second);
  it->second.callback = nullptr;
  if (it->second.descriptor < 0) devices_.erase(it);
}

void EvdevTouchpads::startDevice(const DeviceId& id) {
  std::lock_guard lock(mutex_);
  Device& device = devices_[id];
  // Already open: a second start keeps the running stream.
  if (device.descriptor >= 0) return;
  int descriptor = openDevice(id);
  if (descriptor < 0) return;
  libevdev* evdev = nullptr;
  std::optional<TouchpadDescription> description;
  if (libevdev_new_from_fd(descriptor, &evdev) == 0) description = describeTouchpad(evdev);
  if (!description) {
    libevdev_free(evdev);
    ::close(descriptor);
    return;
  }
  device.descriptor = descriptor;
  device.evdev = evdev;
  device.decoder.emplace(*description);
  // The decoder starts from the device's current state rather than an empty one.
  device.decoder->loadState(evdev);
  device.reading =
      poller_.add(descriptor, [this, id, descriptor](short) { return readDevice(id, descriptor); });
}

void EvdevTouchpads::stopDevice(const DeviceId& id) {
  InputPoller::Id reading;
  {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(id);
    if (it == devices_.end()) return;
    reading = std::exchange(it->second.reading, 0);
  }
  // Outside the lock, which a read that is running holds until it ends.
  poller_.remove(reading);
  std::lock_guard lock(mutex_);
  // Looked up again, since the map may have changed while unlocked.
  auto it = devices_.find(id);
  if (it == devices_.end()) return;
  endStream(it->second);
  close(it->second);
  if (!it->second.callback) devices_.erase(it);
}

void EvdevTouchpads::setDevicesChangedCallback(std::function<void()> callback) {
  std::lock_guard lock(changedMutex_);
  devicesChanged_ = std::move(callback);
}

// Callers hold mutex_, and the device's registration is gone, or ends as its read returns.
void EvdevTouchpads::close(Device& device) {
  if (device.descriptor < 0) return;
  libevdev_free(device.evdev);
  device.evdev = nullptr;
  ::close(device.descriptor);
  device.descriptor = -1;
  device.reading = 0;
  device.decoder.reset();
}

// A stream of frames ends without contacts, so that no finger stays down for the receiver.
void EvdevTouchpads::endStream(Device& device) {
  // Nothing to end when there is no decoder or the last frame was already empty, so repeated calls
  // send at most one empty frame.
  if (!device.decoder || !device.decoder->lastFrameHadContacts()) return;
  device.decoder->markStreamEnded();
  // A null frame with zero contacts and zero bytes is the empty frame.
  if (device.callback) device.callback(nullptr, 0, 0);
}

void EvdevTouchpads::handOn(Device& device) {
  if (!device.callback) return;
  const std::vector<ContactRecord>& frame = device.decoder->frame();
  // Passes the contact records as raw bytes, with their count and their total size in bytes.
  device.callback(reinterpret_cast<const std::byte*>(frame.data()), static_cast<int>(frame.size()),
                  frame.size() * sizeof(ContactRecord));
}

void EvdevTouchpads::announceChange() {
  std::lock_guard lock(changedMutex_);
  if (devicesChanged_) devicesChanged_();
}

void EvdevTouchpads::followFolderChanges(const std::vector<InputPoller::FolderChange>& changes) {
  // An event node added, removed or with changed access may be a touchpad come or gone.
  bool relevant = std::any_of(changes.begin(), changes.end(), [](const auto& change) {
    return change.name.starts_with(eventPrefix);
  });
  if (relevant) announceChange();
}

bool EvdevTouchpads::readDevice(const DeviceId& id, int descriptor) {
  bool lost = false;
  {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(id);
    // Stopped (and perhaps started again) meanwhile: not this descriptor any more.
    if (it == devices_.end() || it->second.descriptor != descriptor) return false;
    Device& device = it->second;
    // Drains the nonblocking node until libevdev reports -EAGAIN, meaning nothing more is ready to
    // read.
    for (;;) {
      input_event event;
      int status = libevdev_next_event(device.evdev, LIBEVDEV_READ_FLAG_NORMAL, &event);
      if (status == LIBEVDEV_READ_STATUS_SYNC) {
        // Events were dropped; libevdev hands over the device's current state instead.
        while (libevdev_next_event(device.evdev, LIBEVDEV_READ_FLAG_SYNC, &event) ==
               LIBEVDEV_READ_STATUS_SYNC) {
          if (device.decoder->feed(event)) handOn(device);
        }
        // After the resync, normal reading resumes.
        continue;
      }
      if (status == LIBEVDEV_READ_STATUS_SUCCESS) {
        if (device.decoder->feed(event)) handOn(device);
        continue;
      }
      if (status == -EAGAIN) break;
      // Any other status ends the stream and closes the device; returning false then makes the
      // poller drop its registration.
      endStream(device);
      close(device);
      lost = true;
      break;
    }
  }
  // Announced after mutex_ is released, so the receiver may call back into deviceList or
  // stopDevice.
  if (lost) announceChange();
  return !lost;
}

}  // namespace platform

#include "Platform/Input/EvdevTouchpads.h"

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace platform {

namespace {

constexpr std::string_view eventPrefix = "event";

int eventNumber(const std::string& name) {
  try {
    return std::stoi(name.substr(eventPrefix.size()));
  } catch (const std::exception&) {
    return -1;
  }
}

int openDevice(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

EvdevTouchpads::EvdevTouchpads(std::string inputFolder) : folder_(std::move(inputFolder)) {
  wakeDescriptor_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  watchDescriptor_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watchDescriptor_ >= 0 &&
      ::inotify_add_watch(watchDescriptor_, folder_.c_str(),
                          IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM) < 0) {
    ::close(watchDescriptor_);
    watchDescriptor_ = -1;
  }
  reader_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

EvdevTouchpads::~EvdevTouchpads() {
  reader_.request_stop();
  wake();
  reader_.join();
  for (auto& [id, device] : devices_) {
    endStream(device);
    close(device);
  }
  for (int descriptor : closing_) ::close(descriptor);
  if (watchDescriptor_ >= 0) ::close(watchDescriptor_);
  if (wakeDescriptor_ >= 0) ::close(wakeDescriptor_);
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
      reading = it != devices_.end() && it->second.descriptor >= 0;
    }
    if (reading || isTouchpad(path)) found.emplace_back(eventNumber(name), path);
  }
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
  devices_[device].callback = std::move(callback);
}

void EvdevTouchpads::unregisterContactFrameCallback(const DeviceId& device) {
  std::lock_guard lock(mutex_);
  auto it = devices_.find(device);
  if (it == devices_.end()) return;
  endStream(it->second);
  it->second.callback = nullptr;
  if (it->second.descriptor < 0) devices_.erase(it);
}

void EvdevTouchpads::startDevice(const DeviceId& id) {
  std::lock_guard lock(mutex_);
  Device& device = devices_[id];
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
  device.decoder->loadState(evdev);
  wake();
}

void EvdevTouchpads::stopDevice(const DeviceId& id) {
  std::lock_guard lock(mutex_);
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

// Callers hold mutex_. The descriptor may still be in the reader's poll set: it is closed there,
// so that its number is not reused by another device while the reader waits on it.
void EvdevTouchpads::close(Device& device) {
  if (device.descriptor < 0) return;
  libevdev_free(device.evdev);
  device.evdev = nullptr;
  closing_.push_back(device.descriptor);
  device.descriptor = -1;
  device.decoder.reset();
  wake();
}

// A stream of frames ends without contacts, so that no finger stays down for the receiver.
void EvdevTouchpads::endStream(Device& device) {
  if (!device.decoder || !device.decoder->lastFrameHadContacts()) return;
  device.decoder->markStreamEnded();
  if (device.callback) device.callback(nullptr, 0, 0);
}

void EvdevTouchpads::handOn(Device& device) {
  if (!device.callback) return;
  const std::vector<ContactRecord>& frame = device.decoder->frame();
  device.callback(reinterpret_cast<const std::byte*>(frame.data()), static_cast<int>(frame.size()),
                  frame.size() * sizeof(ContactRecord));
}

void EvdevTouchpads::wake() {
  if (wakeDescriptor_ < 0) return;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wakeDescriptor_, &one, sizeof one);
}

void EvdevTouchpads::announceChange() {
  std::lock_guard lock(changedMutex_);
  if (devicesChanged_) devicesChanged_();
}

void EvdevTouchpads::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::vector<pollfd> waits{{wakeDescriptor_, POLLIN, 0}, {watchDescriptor_, POLLIN, 0}};
    std::vector<DeviceId> ids{{}, {}};
    {
      std::lock_guard lock(mutex_);
      for (int descriptor : closing_) ::close(descriptor);
      closing_.clear();
      for (const auto& [id, device] : devices_) {
        if (device.descriptor < 0) continue;
        waits.push_back({device.descriptor, POLLIN, 0});
        ids.push_back(id);
      }
    }
    // Without a wake descriptor, look at the stop request now and then instead.
    int timeout = wakeDescriptor_ < 0 ? 100 : -1;
    if (::poll(waits.data(), waits.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waits[0].revents & POLLIN) {
      std::uint64_t count;
      [[maybe_unused]] auto read = ::read(wakeDescriptor_, &count, sizeof count);
    }
    if ((waits[1].revents & POLLIN) && readWatch()) announceChange();
    for (size_t i = 2; i < waits.size(); ++i) {
      if (waits[i].revents) readDevice(ids[i], waits[i].fd);
    }
  }
}

// True when an event node was added, removed or changed its access.
bool EvdevTouchpads::readWatch() {
  alignas(inotify_event) char buffer[4096];
  bool relevant = false;
  for (;;) {
    ssize_t length = ::read(watchDescriptor_, buffer, sizeof buffer);
    if (length <= 0) return relevant;
    for (ssize_t offset = 0; offset < length;) {
      auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      if (event->len > 0 && std::string_view(event->name).starts_with(eventPrefix)) {
        relevant = true;
      }
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

void EvdevTouchpads::readDevice(const DeviceId& id, int descriptor) {
  bool lost = false;
  {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(id);
    // Stopped (and perhaps started again) since the poll: not this descriptor any more.
    if (it == devices_.end() || it->second.descriptor != descriptor) return;
    Device& device = it->second;
    for (;;) {
      input_event event;
      int status = libevdev_next_event(device.evdev, LIBEVDEV_READ_FLAG_NORMAL, &event);
      if (status == LIBEVDEV_READ_STATUS_SYNC) {
        // Events were dropped; libevdev hands over the device's current state instead.
        while (libevdev_next_event(device.evdev, LIBEVDEV_READ_FLAG_SYNC, &event) ==
               LIBEVDEV_READ_STATUS_SYNC) {
          if (device.decoder->feed(event)) handOn(device);
        }
        continue;
      }
      if (status == LIBEVDEV_READ_STATUS_SUCCESS) {
        if (device.decoder->feed(event)) handOn(device);
        continue;
      }
      if (status == -EAGAIN) break;
      endStream(device);
      close(device);
      lost = true;
      break;
    }
  }
  if (lost) announceChange();
}

}  // namespace platform

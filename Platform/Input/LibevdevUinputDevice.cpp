/*
 * Creates a virtual keyboard. It opens the uinput node, describes a device with the key codes from
 * KEY_ESC to KEY_MICMUTE, and has libevdev create the device on that descriptor. Events are then
 * written through the device until the object is destroyed. The descriptor and the libevdev handle
 * are kept and released together.
 */
#include "Platform/Input/LibevdevUinputDevice.h"

#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

std::variant<std::unique_ptr<LibevdevUinputDevice>, std::string> LibevdevUinputDevice::create(
    const std::filesystem::path& node) {
  int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return node.string() + ": " + std::strerror(errno);
  libevdev* description = libevdev_new();
  libevdev_set_name(description, deviceName);
  libevdev_enable_event_type(description, EV_KEY);
  // The range is inclusive, so KEY_MICMUTE itself is enabled too.
  for (unsigned code = KEY_ESC; code <= KEY_MICMUTE; ++code) {
    libevdev_enable_event_code(description, EV_KEY, code, nullptr);
  }
  libevdev_uinput* device = nullptr;
  int result = libevdev_uinput_create_from_device(description, fd, &device);
  // The description is only a template for the device, so it is freed right away whether creation
  // succeeded or not.
  libevdev_free(description);
  if (result != 0) {
    ::close(fd);
    // libevdev reports failure as a negative errno, hence the negation.
    return node.string() + ": " + std::strerror(-result);
  }
  return std::unique_ptr<LibevdevUinputDevice>(new LibevdevUinputDevice(fd, device));
}

// The device is destroyed before the descriptor it was created on is closed.
LibevdevUinputDevice::~LibevdevUinputDevice() {
  libevdev_uinput_destroy(device_);
  ::close(fd_);
}

bool LibevdevUinputDevice::write(unsigned type, unsigned code, int value) {
  return libevdev_uinput_write_event(device_, type, code, value) == 0;
}

std::string LibevdevUinputDevice::eventNode() const {
  const char* node = libevdev_uinput_get_devnode(device_);
  return node ? node : "";
}

}  // namespace platform

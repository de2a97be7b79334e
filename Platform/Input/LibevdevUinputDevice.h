#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "Platform/Input/UinputDevice.h"

struct libevdev_uinput;

namespace platform {

// A keyboard of our own made through /dev/uinput with libevdev: it has every key of a standard
// keyboard, so that whichever key the desktop's layout puts a symbol on can be pressed.
class LibevdevUinputDevice final : public UinputDevice {
 public:
  static constexpr const char* deviceName = "murmel virtual keyboard";

  // The device, or why it could not be made (no such node, no write access...).
  static std::variant<std::unique_ptr<LibevdevUinputDevice>, std::string> create(
      const std::filesystem::path& node = "/dev/uinput");
  ~LibevdevUinputDevice() override;
  LibevdevUinputDevice(const LibevdevUinputDevice&) = delete;
  LibevdevUinputDevice& operator=(const LibevdevUinputDevice&) = delete;

  bool write(unsigned type, unsigned code, int value) override;
  // The event node the kernel made for the device (/dev/input/eventN).
  std::string eventNode() const;

 private:
  LibevdevUinputDevice(int fd, libevdev_uinput* device) : fd_(fd), device_(device) {}
  int fd_;
  libevdev_uinput* device_;
};

}  // namespace platform

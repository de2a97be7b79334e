#pragma once

#include <sys/types.h>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// A private session D-Bus with the accessibility bus on it (at-spi-bus-launcher), accessibility
// switched on, all in a temporary folder of its own and stopped again by pid. Where it cannot
// start, failure() says why, for a skip message.
class PrivateAccessibilityBus {
 public:
  // `display` is the X display the launcher announces the bus on.
  explicit PrivateAccessibilityBus(const std::string& display);
  ~PrivateAccessibilityBus();
  PrivateAccessibilityBus(const PrivateAccessibilityBus&) = delete;
  PrivateAccessibilityBus& operator=(const PrivateAccessibilityBus&) = delete;

  bool isRunning() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }
  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }
  const std::string& runtimeFolder() const { return folder_; }

 private:
  bool call(const std::vector<std::string>& arguments);
  std::map<std::string, std::string> environment() const;

  std::string display_;
  std::string folder_;
  std::string address_;
  std::string failure_;
  pid_t busPid_ = -1;
  pid_t launcherPid_ = -1;
};

}  // namespace testsupport

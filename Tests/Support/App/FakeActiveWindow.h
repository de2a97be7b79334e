#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Desktop/Windows/ActiveWindow.h"

namespace testsupport {

// Windows held in memory: the test opens and closes them and says which one is active.
class FakeActiveWindow final : public platform::ActiveWindow {
 public:
  std::optional<platform::WindowRef> current() override { return active_; }
  bool isActive(const platform::WindowRef& window) override { return active_ == window; }
  bool activate(const platform::WindowRef& window) override;
  std::vector<std::string> classNames(const platform::WindowRef& window) override;

  // A window of that class (WM_CLASS's names), until it is closed.
  void open(const platform::WindowRef& window, std::vector<std::string> classNames = {});
  void close(const platform::WindowRef& window);
  void setActive(std::optional<platform::WindowRef> window) { active_ = window; }
  const std::vector<platform::WindowRef>& activations() const { return activations_; }

 private:
  std::vector<platform::WindowRef> open_;
  std::map<quint64, std::vector<std::string>> classNames_;
  std::optional<platform::WindowRef> active_;
  std::vector<platform::WindowRef> activations_;
};

}  // namespace testsupport

#include "Tests/Support/App/FakeActiveWindow.h"

#include <algorithm>

namespace testsupport {

bool FakeActiveWindow::activate(const platform::WindowRef& window) {
  if (std::find(open_.begin(), open_.end(), window) == open_.end()) return false;
  activations_.push_back(window);
  active_ = window;
  return true;
}

void FakeActiveWindow::open(const platform::WindowRef& window) {
  open_.push_back(window);
}

void FakeActiveWindow::close(const platform::WindowRef& window) {
  open_.erase(std::remove(open_.begin(), open_.end(), window), open_.end());
  if (active_ == window) active_.reset();
}

}  // namespace testsupport

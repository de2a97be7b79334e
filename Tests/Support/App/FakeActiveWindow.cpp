/*
 * Keeps the open windows in a list and their class names in a map keyed by window id. activate()
 * succeeds only for an open window and records every success in order, and close() drops the
 * window from both containers and clears it if active.
 */
#include "Tests/Support/App/FakeActiveWindow.h"

#include <algorithm>

namespace testsupport {

bool FakeActiveWindow::activate(const platform::WindowRef& window) {
  // For a window that is not open, the active window and the activations list stay unchanged.
  if (std::find(open_.begin(), open_.end(), window) == open_.end()) return false;
  activations_.push_back(window);
  active_ = window;
  return true;
}

std::vector<std::string> FakeActiveWindow::classNames(const platform::WindowRef& window) {
  auto found = classNames_.find(window.id);
  // An unknown id gives an empty list.
  return found == classNames_.end() ? std::vector<std::string>{} : found->second;
}

void FakeActiveWindow::open(const platform::WindowRef& window,
                            std::vector<std::string> classNames) {
  open_.push_back(window);
  classNames_[window.id] = std::move(classNames);
}

void FakeActiveWindow::close(const platform::WindowRef& window) {
  open_.erase(std::remove(open_.begin(), open_.end(), window), open_.end());
  classNames_.erase(window.id);
  if (active_ == window) active_.reset();
}

}  // namespace testsupport

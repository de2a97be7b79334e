/*
 * A condition variable guarding two things: whether the gate is open and how many threads wait in
 * pass(). The single notification serves both the passers and waitForWaiter().
 */
#include "Tests/Support/App/Gate.h"

namespace testsupport {

void Gate::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
}

void Gate::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  // Closing needs no notification, because nobody waits for the gate to close.
  changed_.notify_all();
}

void Gate::pass() {
  std::unique_lock lock(mutex_);
  ++waiting_;
  // Wakes waitForWaiter() before this thread blocks.
  changed_.notify_all();
  changed_.wait(lock, [this] { return open_; });
  --waiting_;
}

bool Gate::hasWaiter() {
  std::lock_guard lock(mutex_);
  return waiting_ > 0;
}

bool Gate::waitForWaiter(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return waiting_ > 0; });
}

}  // namespace testsupport

#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testsupport {

// Holds worker threads at a point until the test opens it: a double's engine call waits in
// pass() while the gate is closed, so that a test can look at the state "while it runs".
class Gate {
 public:
  void close();
  void open();
  // Waits while the gate is closed.
  void pass();
  // Whether a thread is waiting in pass().
  bool hasWaiter();
  // Waits (for real, up to the timeout) until a thread waits in pass(); false on time-out.
  bool waitForWaiter(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int waiting_ = 0;
};

}  // namespace testsupport

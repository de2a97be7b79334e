#pragma once

#include <chrono>
#include <functional>

namespace testsupport {

// Waits for real (what is awaited happens in another process or on another thread) until the
// condition holds, asking it again at every interval; false when the time-out came first.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(30),
               std::chrono::milliseconds interval = std::chrono::milliseconds(20));

}  // namespace testsupport

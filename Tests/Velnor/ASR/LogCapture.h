#pragma once

#include <mutex>
#include <string>

#include "Velnor/Shared/LogConsole.h"

namespace testsupport {

// Collects the engine's log lines instead of writing them to standard error while it lives.
class LogCapture {
 public:
  LogCapture() {
    velnor::LogConsole::shared().setSinks(
        [this](std::string_view text) {
          std::lock_guard lock(mutex_);
          text_.append(text);
        },
        [](std::string_view) {});
  }
  ~LogCapture() {
    velnor::LogConsole::shared().waitUntilIdle();
    velnor::LogConsole::shared().setSinks({}, {});
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() {
    velnor::LogConsole::shared().waitUntilIdle();
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

}  // namespace testsupport

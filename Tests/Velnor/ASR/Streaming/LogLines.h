#pragma once

#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Velnor/Shared/LogConsole.h"

namespace testsupport {

// Collects the engine's log lines of one category while it lives, without the time and level
// prefix: each entry is "<LEVEL> <message>".
class LogLines {
 public:
  explicit LogLines(std::string category) : tag_("] [Velnor." + std::move(category) + "] ") {
    // Lines logged before belong to someone else.
    velnor::LogConsole::shared().waitUntilIdle();
    velnor::LogConsole::shared().setSinks([this](std::string_view text) { collect(text); },
                                          [](std::string_view) {});
  }
  ~LogLines() {
    velnor::LogConsole::shared().waitUntilIdle();
    velnor::LogConsole::shared().setSinks({}, {});
  }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::vector<std::string> lines() {
    velnor::LogConsole::shared().waitUntilIdle();
    std::lock_guard lock(mutex_);
    return lines_;
  }

  // Lines whose message starts with the prefix.
  std::vector<std::string> matching(std::string_view prefix) {
    std::vector<std::string> found;
    for (const auto& line : lines()) {
      const auto space = line.find(' ');
      if (std::string_view(line).substr(space + 1).starts_with(prefix)) found.push_back(line);
    }
    return found;
  }

 private:
  // Lines look like "[12:00:00.000] [INFO] [Velnor.StreamingASR] message\n".
  void collect(std::string_view text) {
    std::istringstream input{std::string(text)};
    std::string line;
    while (std::getline(input, line)) {
      const auto tag = line.find(tag_);
      if (tag == std::string::npos) continue;
      const auto levelStart = line.find("] [") + 3;
      const auto levelEnd = line.find(']', levelStart);
      std::lock_guard lock(mutex_);
      lines_.push_back(line.substr(levelStart, levelEnd - levelStart) + " " +
                       line.substr(tag + tag_.size()));
    }
  }

  std::string tag_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace testsupport

#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Platform/Desktop/Logging/ConsoleLog.h"

namespace testsupport {

// Collects the application's log lines while it exists, in the order they were written.
class CapturedConsole {
 public:
  CapturedConsole();
  ~CapturedConsole();
  CapturedConsole(const CapturedConsole&) = delete;
  CapturedConsole& operator=(const CapturedConsole&) = delete;

  std::vector<std::string> outLines() const;  // standard output
  std::vector<std::string> errLines() const;  // standard error
  // How many lines of either stream equal the text, or (contains) hold it.
  size_t count(const std::string& line) const;
  bool contains(const std::string& fragment) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<platform::ConsoleLog::Stream, std::string>> lines_;
  platform::ConsoleLog::Sink previous_;
};

}  // namespace testsupport

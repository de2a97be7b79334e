/*
 * Captures the console log for as long as the object exists, storing each line with its stream,
 * and restores the sink it replaced when destroyed. Writers and the queries share one mutex, and
 * each query copies or scans the stored lines under that lock.
 */
#include "Tests/Support/App/CapturedConsole.h"

namespace testsupport {

using platform::ConsoleLog;

CapturedConsole::CapturedConsole() {
  // The lambda captures this, so the destructor must put the previous sink back before the members
  // go away.
  previous_ = ConsoleLog::setSink([this](ConsoleLog::Stream stream, const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(stream, line);
  });
}

CapturedConsole::~CapturedConsole() {
  ConsoleLog::setSink(std::move(previous_));
}

std::vector<std::string> CapturedConsole::outLines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> result;
  for (const auto& [stream, line] : lines_) {
    if (stream == ConsoleLog::Stream::out) result.push_back(line);
  }
  return result;
}

std::vector<std::string> CapturedConsole::errLines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> result;
  for (const auto& [stream, line] : lines_) {
    if (stream == ConsoleLog::Stream::err) result.push_back(line);
  }
  return result;
}

size_t CapturedConsole::count(const std::string& wanted) const {
  std::lock_guard lock(mutex_);
  size_t found = 0;
  // Only exact matches count, from either stream.
  for (const auto& entry : lines_) found += entry.second == wanted ? 1 : 0;
  return found;
}

bool CapturedConsole::contains(const std::string& fragment) const {
  std::lock_guard lock(mutex_);
  for (const auto& entry : lines_) {
    if (entry.second.find(fragment) != std::string::npos) return true;
  }
  return false;
}

void CapturedConsole::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace testsupport

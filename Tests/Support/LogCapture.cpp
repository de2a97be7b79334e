/*
 * Redirects the shared engine log console into two in-memory strings for as long as the capture
 * lives, and parses what was written back into level, category and message. Every reader first
 * waits for the console to go idle, so lines already logged are present, then copies or takes the
 * text under the mutex. The parsed views all come from lines(), which splits the raw text at line
 * feeds and drops any line that does not have the expected shape.
 */
#include "Tests/Support/LogCapture.h"

#include <stdexcept>

#include "Velnor/Shared/LogConsole.h"

namespace testsupport {
namespace {

velnor::LogConsole& console() {
  return velnor::LogConsole::shared();
}

// "[HH:mm:ss.SSS] [LEVEL] [Velnor.Category] message"; false for anything else.
bool parse(const std::string& line, LogLine& parsed) {
  // The first "] [" ends the timestamp, whose own format is not checked.
  const size_t levelStart = line.find("] [");
  if (levelStart == std::string::npos) return false;
  const size_t levelEnd = line.find("] [Velnor.", levelStart + 3);
  if (levelEnd == std::string::npos) return false;
  // The category starts 10 characters after levelEnd, the length of "] [Velnor."; e.g.
  // "[12:00:00.000] [INFO] [Velnor.Store] hi" yields level "INFO", category "Store" and message
  // "hi".
  const size_t categoryStart = levelEnd + 10;
  const size_t categoryEnd = line.find("] ", categoryStart);
  if (categoryEnd == std::string::npos) return false;
  parsed = {line.substr(levelStart + 3, levelEnd - levelStart - 3),
            line.substr(categoryStart, categoryEnd - categoryStart), line.substr(categoryEnd + 2)};
  return true;
}

}  // namespace

LogCapture::LogCapture() {
  // Lines logged before belong to someone else.
  console().waitUntilIdle();
  // The first sink takes the normal output and can be made to throw through failWrites; the second
  // takes the fallback output. Both lock mutex_ because readers touch the same strings.
  console().setSinks(
      [this](std::string_view text) {
        std::lock_guard lock(mutex_);
        if (failing_) throw std::runtime_error("Bad file descriptor");
        text_.append(text);
      },
      [this](std::string_view text) {
        std::lock_guard lock(mutex_);
        fallback_.append(text);
      });
}

LogCapture::~LogCapture() {
  // Drains pending lines before detaching the sinks, since both lambdas capture this and must not
  // run once the capture is gone.
  console().waitUntilIdle();
  console().setSinks({}, {});
}

std::string LogCapture::text() {
  console().waitUntilIdle();
  std::lock_guard lock(mutex_);
  return text_;
}

std::string LogCapture::takeText() {
  console().waitUntilIdle();
  std::lock_guard lock(mutex_);
  std::string taken;
  // Swapping hands back the text and leaves text_ empty in one step under the lock.
  taken.swap(text_);
  return taken;
}

std::vector<std::string> LogCapture::writtenLines() {
  const std::string written = text();
  std::vector<std::string> result;
  // Cuts just after each line feed and keeps it; a final piece without one is kept as it is, so
  // "a\nb" gives "a\n" and "b".
  for (size_t start = 0; start < written.size();) {
    size_t end = written.find('\n', start);
    end = end == std::string::npos ? written.size() : end + 1;
    result.push_back(written.substr(start, end - start));
    start = end;
  }
  return result;
}

std::string LogCapture::fallbackText() {
  console().waitUntilIdle();
  std::lock_guard lock(mutex_);
  return fallback_;
}

void LogCapture::clear() {
  console().waitUntilIdle();
  std::lock_guard lock(mutex_);
  text_.clear();
}

void LogCapture::failWrites(bool fail) {
  console().waitUntilIdle();
  std::lock_guard lock(mutex_);
  failing_ = fail;
}

std::vector<LogLine> LogCapture::lines() {
  std::vector<LogLine> result;
  for (const auto& written : writtenLines()) {
    LogLine line;
    const std::string withoutBreak =
        written.ends_with('\n') ? written.substr(0, written.size() - 1) : written;
    if (parse(withoutBreak, line)) result.push_back(std::move(line));
  }
  return result;
}

std::vector<std::string> LogCapture::untimedLines() {
  std::vector<std::string> result;
  for (const auto& line : lines()) {
    result.push_back("[" + line.level + "] [Velnor." + line.category + "] " + line.message);
  }
  return result;
}

std::vector<std::string> LogCapture::untimedLinesOf(const std::string& category) {
  std::vector<std::string> result;
  for (const auto& line : lines()) {
    if (line.category != category) continue;
    result.push_back("[" + line.level + "] [Velnor." + line.category + "] " + line.message);
  }
  return result;
}

std::vector<std::string> LogCapture::messages(const std::string& category) {
  std::vector<std::string> result;
  for (const auto& line : lines()) {
    if (line.category == category) result.push_back(line.message);
  }
  return result;
}

std::vector<std::string> LogCapture::entries(const std::string& category) {
  std::vector<std::string> result;
  for (const auto& line : lines()) {
    if (line.category == category) result.push_back(line.level + " " + line.message);
  }
  return result;
}

std::vector<std::string> LogCapture::matching(const std::string& category,
                                              std::string_view prefix) {
  std::vector<std::string> result;
  for (const auto& line : lines()) {
    if (line.category == category && std::string_view(line.message).starts_with(prefix)) {
      result.push_back(line.level + " " + line.message);
    }
  }
  return result;
}

// Counts messages that contain the text anywhere, not only whole-message matches.
int LogCapture::count(const std::string& category, const std::string& text) {
  int result = 0;
  for (const auto& message : messages(category)) {
    if (message.find(text) != std::string::npos) ++result;
  }
  return result;
}

}  // namespace testsupport

#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// One engine log line as written: "[time] [LEVEL] [Velnor.<category>] <message>".
struct LogLine {
  std::string level;
  std::string category;
  std::string message;
};

// Collects what the engine's log console writes, in place of standard error (and of standard
// output, where a failed write is reported), for as long as the value lives. Lines logged before
// it was made are not collected. Every read waits for the lines already logged.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The text written so far, as written.
  std::string text();
  // The same, forgetting it.
  std::string takeText();
  // Each line written so far with its line feed.
  std::vector<std::string> writtenLines();
  // What went to the fallback output.
  std::string fallbackText();
  // Forgets the lines written so far.
  void clear();
  // While set, every write to the error output fails with "Bad file descriptor".
  void failWrites(bool fail);

  // Every line so far, taken apart.
  std::vector<LogLine> lines();
  // "[LEVEL] [Velnor.<category>] message": every line without its time, or those of a category.
  std::vector<std::string> untimedLines();
  std::vector<std::string> untimedLinesOf(const std::string& category);
  // The messages of one category, in order; "<LEVEL> <message>" with entries().
  std::vector<std::string> messages(const std::string& category);
  std::vector<std::string> entries(const std::string& category);
  // The entries of a category whose message starts with the prefix.
  std::vector<std::string> matching(const std::string& category, std::string_view prefix);
  // How many lines of the category hold the text.
  int count(const std::string& category, const std::string& text);

 private:
  std::mutex mutex_;
  std::string text_;
  std::string fallback_;
  bool failing_ = false;
};

}  // namespace testsupport

/*
 * Joins the last non-empty lines of a log file with " | ", keeping a sliding window of at most
 * count lines.
 */
#include "Tests/Support/App/ServiceLog.h"

#include <deque>
#include <fstream>

namespace testsupport {

std::string lastLines(const std::filesystem::path& log, size_t count) {
  std::ifstream file(log);
  std::deque<std::string> kept;
  for (std::string line; std::getline(file, line);) {
    if (line.empty()) continue;
    kept.push_back(line);
    if (kept.size() > count) kept.pop_front();
  }
  // A file that cannot be opened, or a count of 0, also ends here.
  if (kept.empty()) return "(empty log)";
  std::string text;
  for (const auto& line : kept) text += (text.empty() ? "" : " | ") + line;
  return text;
}

}  // namespace testsupport

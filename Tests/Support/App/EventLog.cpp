#include "Tests/Support/App/EventLog.h"

#include <QString>

namespace testsupport {

EventLog::EventLog(platform::MainLoop& loop) : loop_(loop) {
  // The application's own lines join the doubles' entries; lines meant for standard error
  // (the key monitor's) stay out.
  previousSink_ = platform::ConsoleLog::setSink(
      [this](platform::ConsoleLog::Stream stream, const std::string& line) {
        if (stream == platform::ConsoleLog::Stream::out) add(line);
      });
}

EventLog::~EventLog() {
  platform::ConsoleLog::setSink(previousSink_);
}

void EventLog::add(const std::string& event) {
  entries_.push_back(QString::number(loop_.now(), 'f', 2).toStdString() + " " + event);
}

std::vector<std::string> EventLog::matching(const std::string& fragment) const {
  std::vector<std::string> found;
  for (const std::string& entry : entries_) {
    if (entry.find(fragment) != std::string::npos) found.push_back(entry);
  }
  return found;
}

}  // namespace testsupport

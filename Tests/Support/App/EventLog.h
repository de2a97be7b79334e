#pragma once

#include <string>
#include <vector>

#include "Platform/Desktop/Logging/ConsoleLog.h"
#include "Platform/MainLoop/MainLoop.h"

namespace testsupport {

// What happened, in order, with the time of each entry.
class EventLog {
 public:
  explicit EventLog(platform::MainLoop& loop);
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  void add(const std::string& event);
  // "0.40 event"
  std::vector<std::string> entries() const { return entries_; }
  // The entries that contain the fragment.
  std::vector<std::string> matching(const std::string& fragment) const;
  bool contains(const std::string& fragment) const { return !matching(fragment).empty(); }
  void clear() { entries_.clear(); }

 private:
  platform::MainLoop& loop_;
  std::vector<std::string> entries_;
  platform::ConsoleLog::Sink previousSink_;
};

}  // namespace testsupport

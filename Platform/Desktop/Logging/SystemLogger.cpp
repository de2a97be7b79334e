#include "Platform/Desktop/Logging/SystemLogger.h"

#include <syslog.h>

#include <mutex>
#include <utility>

namespace platform {

namespace {

std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}

SystemLogger::Sink& currentSink() {
  static SystemLogger::Sink sink;
  return sink;
}

}  // namespace

SystemLogger::Sink SystemLogger::setSink(Sink sink) {
  std::lock_guard lock(sinkMutex());
  return std::exchange(currentSink(), std::move(sink));
}

void SystemLogger::write(Level level, std::string_view text) const {
  std::lock_guard lock(sinkMutex());
  if (currentSink()) {
    currentSink()(Message{subsystem_, category_, level, std::string(text)});
    return;
  }
  // No openlog(): the identifier stays the program's name, and no other part of the program has
  // its syslog settings changed under it.
  std::string line = "[" + subsystem_ + ":" + category_ + "] " + std::string(text);
  ::syslog(LOG_USER | (level == Level::error ? LOG_ERR : LOG_NOTICE), "%s", line.c_str());
}

}  // namespace platform

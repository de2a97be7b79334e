#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "Velnor/Shared/AppLogger.h"

namespace velnor {

// The single writer of engine log lines. Log calls enqueue; one background thread formats each
// line with the time of the write and puts it out with a single write, so lines never interleave.
// The instance is made on first use and never destroyed (log calls may still come from other
// static destructors); its writer thread is stopped and joined when the process exits, after the
// line it is writing. Lines still queued then are not written.
class LogConsole {
 public:
  // Writes one finished line; throws std::system_error when the output cannot take it.
  using Sink = std::function<void(std::string_view text)>;

  static LogConsole& shared();

  // Returns at once; the line is written later by the writer thread.
  void enqueue(AppLogger::Level level, std::string category, std::string message);

  // Replaces standard error (and standard output, used for the failure line) with other sinks;
  // an empty function restores the default. For tests, and for commands that send the engine's
  // lines elsewhere than their own output (the model import: to the system log).
  void setSinks(Sink errorSink, Sink fallbackSink);

  // Blocks until every line enqueued before the call has been written. Meant for tests.
  void waitUntilIdle();

  static std::string_view label(AppLogger::Level level);
  static std::string formatLine(AppLogger::Level level, std::string_view category,
                                std::string_view message,
                                std::chrono::system_clock::time_point time);

 private:
  struct Entry {
    AppLogger::Level level;
    std::string category;
    std::string message;
  };

  LogConsole();
  void run(const std::stop_token& stop);
  void write(const Entry& entry);
  void stopWriter();

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable idle_;
  std::deque<Entry> queue_;
  bool writing_ = false;
  Sink errorSink_;
  Sink fallbackSink_;
  pid_t writerProcess_;
  // Declared last: started once everything above exists.
  std::jthread writer_;
};

}  // namespace velnor

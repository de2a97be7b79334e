/*
 * Queues log lines from any thread and writes them from one background thread to standard error or
 * a replacement sink. enqueue appends under the mutex and wakes the writer. run takes one entry at
 * a time and releases the lock while write formats and outputs it. Once the queue is empty and
 * nothing is being written, run signals idle, which is what waitUntilIdle waits for. A failed
 * write is reported once on standard output or the fallback sink, and otherwise swallowed.
 */
#include "Velnor/Shared/LogConsole.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

namespace velnor {
namespace {

// write may take only part of the text or be interrupted by a signal. The loop therefore resumes
// after what was written and retries on EINTR; any other error throws.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category());
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
}

std::string formatTime(std::chrono::system_clock::time_point time) {
  const auto seconds = std::chrono::system_clock::to_time_t(time);
  // Milliseconds within the current second: a time ending in 12.345 s gives 345.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                local.tm_sec, static_cast<int>(millis));
  return buffer;
}

}  // namespace

LogConsole& LogConsole::shared() {
  // Never destroyed: log calls may come from other static destructors. Only the writer goes,
  // when the process exits.
  static LogConsole* const instance = new LogConsole();
  // Static destructors run at exit, so this object's destructor stops and joins the writer while
  // the console itself stays allocated.
  struct WriterStop {
    ~WriterStop() { instance->stopWriter(); }
  };
  static const WriterStop stopAtExit;
  return *instance;
}

LogConsole::LogConsole()
    : writerProcess_(::getpid()), writer_([this](std::stop_token stop) { run(stop); }) {}

void LogConsole::stopWriter() {
  // A forked child has no writer thread: there is nothing to stop or wait for.
  if (::getpid() != writerProcess_) return;
  writer_.request_stop();
  if (writer_.joinable()) writer_.join();
}

void LogConsole::enqueue(AppLogger::Level level, std::string category, std::string message) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({level, std::move(category), std::move(message)});
  }
  wake_.notify_one();
}

void LogConsole::setSinks(Sink errorSink, Sink fallbackSink) {
  std::lock_guard lock(mutex_);
  errorSink_ = std::move(errorSink);
  fallbackSink_ = std::move(fallbackSink);
}

void LogConsole::waitUntilIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && !writing_; });
}

std::string_view LogConsole::label(AppLogger::Level level) {
  switch (level) {
    case AppLogger::Level::debug:
      return "DEBUG";
    case AppLogger::Level::info:
      return "INFO";
    case AppLogger::Level::notice:
      return "NOTICE";
    case AppLogger::Level::warning:
      return "WARN";
    case AppLogger::Level::error:
      return "ERROR";
    case AppLogger::Level::fault:
      return "FAULT";
  }
  return "INFO";
}

std::string LogConsole::formatLine(AppLogger::Level level, std::string_view category,
                                   std::string_view message,
                                   std::chrono::system_clock::time_point time) {
  std::string line;
  line.reserve(32 + category.size() + message.size());
  line.append("[").append(formatTime(time)).append("] [").append(label(level));
  line.append("] [Velnor.").append(category).append("] ").append(message).append("\n");
  return line;
}

void LogConsole::run(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, stop, [this] { return !queue_.empty(); });
    // Lines still queued when the process ends are not written.
    if (stop.stop_requested()) return;
    Entry entry = std::move(queue_.front());
    queue_.pop_front();
    // writing_ keeps waitUntilIdle blocked after the last entry has been taken off the queue,
    // until its write has finished.
    writing_ = true;
    // The lock is released during output, so enqueue and setSinks never wait on a slow write.
    lock.unlock();
    write(entry);
    lock.lock();
    writing_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
}

void LogConsole::write(const Entry& entry) {
  // The sinks are copied under the lock and the copies are called, so a setSinks during a write
  // takes effect from the next line.
  Sink errorSink, fallbackSink;
  {
    std::lock_guard lock(mutex_);
    errorSink = errorSink_;
    fallbackSink = fallbackSink_;
  }
  const std::string line =
      formatLine(entry.level, entry.category, entry.message, std::chrono::system_clock::now());
  try {
    if (errorSink) {
      errorSink(line);
    } else {
      writeAll(STDERR_FILENO, line);
    }
  } catch (const std::exception& failure) {
    const std::string fatal =
        std::string("Fatal: Failed to write to standard error. Underlying error: ") +
        failure.what() + "\n";
    try {
      if (fallbackSink) {
        fallbackSink(fatal);
      } else {
        writeAll(STDOUT_FILENO, fatal);
      }
    } catch (const std::exception&) {
      // Both outputs are gone; there is nowhere left to report to.
    }
  }
}

}  // namespace velnor

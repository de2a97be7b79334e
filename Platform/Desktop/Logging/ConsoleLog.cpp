/*
 * Sends log lines either to a replaceable sink or straight to standard output and standard error,
 * under one mutex so that lines from several threads neither interleave nor race with setSink. The
 * terminal check returns an answer forced by tests, stored atomically, before it asks isatty.
 */
#include "Platform/Desktop/Logging/ConsoleLog.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

namespace platform {

namespace {

std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}

ConsoleLog::Sink& currentSink() {
  static ConsoleLog::Sink sink;
  return sink;
}

// -1 means isatty decides; 0 and 1 are answers forced by tests.
std::atomic<int> forcedTerminal{-1};  // -1: ask the system

void writeWhole(int descriptor, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    ssize_t count = ::write(descriptor, text.data() + written, text.size() - written);
    // A write interrupted by a signal is retried, and a partial write continues from where it
    // stopped.
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;  // nowhere left to report a failed log write
    written += static_cast<size_t>(count);
  }
}

void emit(ConsoleLog::Stream stream, std::string_view line) {
  std::string text(line);
  std::lock_guard lock(sinkMutex());
  if (currentSink()) {
    // The sink gets the line without a newline; only the standard streams get one appended.
    currentSink()(stream, text);
    return;
  }
  text.push_back('\n');
  writeWhole(stream == ConsoleLog::Stream::out ? STDOUT_FILENO : STDERR_FILENO, text);
}

}  // namespace

void ConsoleLog::out(std::string_view line) {
  emit(Stream::out, line);
}

void ConsoleLog::err(std::string_view line) {
  emit(Stream::err, line);
}

ConsoleLog::Sink ConsoleLog::setSink(Sink sink) {
  std::lock_guard lock(sinkMutex());
  return std::exchange(currentSink(), std::move(sink));
}

bool ConsoleLog::outputIsTerminal() {
  int forced = forcedTerminal.load();
  if (forced >= 0) return forced == 1;
  return ::isatty(STDOUT_FILENO) == 1;
}

void ConsoleLog::forceOutputIsTerminal(std::optional<bool> answer) {
  forcedTerminal.store(answer ? (*answer ? 1 : 0) : -1);
}

}  // namespace platform

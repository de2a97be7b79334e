/*
 * Installs handlers for SIGTERM and SIGINT that only write the signal's number into a non-blocking
 * pipe, and watches the pipe's read end with a socket notifier so the numbers are read on the main
 * thread and passed to the callback. The pipe and the earlier handlers live at file scope, so only
 * the first living instance installs anything; a later one finds the pipe open and stays
 * uninstalled.
 */
#include "Platform/Desktop/Session/TerminationSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstring>

namespace platform {

namespace {

constexpr std::array<int, 2> handledSignals{SIGTERM, SIGINT};

int signalPipe[2] = {-1, -1};
struct sigaction previousActions[handledSignals.size()];

// Runs inside the signal: only what is async-signal-safe.
void writeSignal(int signal) {
  // write may change errno, and the interrupted code could be about to read it.
  int savedErrno = errno;
  unsigned char number = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t written = ::write(signalPipe[1], &number, 1);
  errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
  if (signalPipe[0] >= 0) return;  // another instance holds the signals
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    signalPipe[0] = signalPipe[1] = -1;
    return;
  }
  struct sigaction action {};
  action.sa_handler = writeSignal;
  sigemptyset(&action.sa_mask);
  // With SA_RESTART, a system call the signal interrupts resumes instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < handledSignals.size(); ++i) {
    ::sigaction(handledSignals[i], &action, &previousActions[i]);
  }
  notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readSignals(); });
}

TerminationSignals::~TerminationSignals() {
  if (!notifier_) return;
  notifier_.reset();
  for (size_t i = 0; i < handledSignals.size(); ++i) {
    ::sigaction(handledSignals[i], &previousActions[i], nullptr);
  }
  ::close(signalPipe[0]);
  ::close(signalPipe[1]);
  signalPipe[0] = signalPipe[1] = -1;
}

void TerminationSignals::readSignals() {
  unsigned char number = 0;
  // The read end is non-blocking, so the loop stops once the pipe is empty; several signals caught
  // before one wakeup each reach the callback.
  while (::read(signalPipe[0], &number, 1) == 1) {
    if (onSignal_) onSignal_(number);
  }
}

}  // namespace platform

#include "Sources/App/StopSignals.h"

#include <atomic>

namespace murmel {
namespace {

std::atomic<int> firstSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void noteSignal(int signal) {
  int none = 0;
  firstSignal.compare_exchange_strong(none, signal);
}

}  // namespace

StopSignals::StopSignals() {
  firstSignal.store(0);
  struct sigaction action {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted reads and writes go on: the command stops between its steps, not inside them.
  action.sa_flags = SA_RESTART;
  for (int index = 0; index < 3; ++index) {
    ::sigaction(kSignals[index], &action, &previous_[index]);
  }
}

StopSignals::~StopSignals() {
  for (int index = 0; index < 3; ++index) ::sigaction(kSignals[index], &previous_[index], nullptr);
}

int StopSignals::received() const {
  return firstSignal.load();
}

}  // namespace murmel

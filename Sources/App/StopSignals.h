#pragma once

#include <csignal>

namespace murmel {

// SIGINT (Ctrl+C), SIGTERM and SIGHUP (the terminal closed) turned into a request to stop, for a
// command that must clean up before it ends instead of being killed halfway. The handler only
// notes the signal; the command asks whenever it can stop. One instance at a time; the handlers
// that were there before come back when it goes.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The signal that came first; 0 while none has.
  int received() const;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction previous_[3] = {};
};

}  // namespace murmel

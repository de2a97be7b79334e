#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace platform {

// A cancellable reference to a timer of the main loop. Copies refer to the same timer; letting
// every copy go does not cancel it, so a one-shot timer may be fired and forgotten.
class TimerHandle {
 public:
  TimerHandle() = default;

  // Stops the timer: its work never runs again. Harmless on a fired or empty handle.
  void cancel() const {
    if (!state_ || state_->cancelled) return;
    state_->cancelled = true;
    if (state_->onCancel) std::exchange(state_->onCancel, nullptr)();
  }
  // True while the timer may still fire (a repeating timer until it is cancelled).
  bool isActive() const { return state_ && !state_->cancelled && !state_->finished; }

  // For the loops that create timers.
  struct State {
    bool cancelled = false;
    bool finished = false;
    std::function<void()> onCancel;  // frees what the backend holds for the timer
  };
  explicit TimerHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform

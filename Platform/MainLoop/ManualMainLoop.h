#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "Platform/MainLoop/MainLoop.h"

namespace platform {

// A main loop for tests: time stands still until advance() moves it. The thread that creates the
// loop is its main thread.
class ManualMainLoop final : public MainLoop {
 public:
  explicit ManualMainLoop(std::chrono::system_clock::time_point wallStart = {});
  ~ManualMainLoop() override { closePosting(); }
  ManualMainLoop(const ManualMainLoop&) = delete;
  ManualMainLoop& operator=(const ManualMainLoop&) = delete;

  // Callable from any thread, like the Qt loop's clock.
  double now() const override { return now_.load(); }
  std::chrono::system_clock::time_point wallNow() const override;
  void post(std::function<void()> work) override;
  TimerHandle after(double seconds, std::function<void()> work) override;
  TimerHandle every(double seconds, std::function<void()> work) override;
  bool isMainThread() const override { return std::this_thread::get_id() == mainThread_; }

  // Moves the clock on by the given seconds. Work already posted runs first; then each timer due
  // by the end fires in time order (ties in the order they were set), with the clock at its due
  // time, and the work it posts runs before the next timer. The clock ends at now + seconds.
  void advance(double seconds);
  // Runs the posted work without moving the clock.
  void runPosted();
  // Waits (for real, up to the timeout) until work has been posted from another thread, then runs
  // it. Returns false on time-out. For code that finishes work on a worker thread.
  bool waitForPosted(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Runs posted work, waiting for workers, until the condition holds or the timeout passes. The
  // timeout only stops a test that hangs: recognition under a sanitizer on a busy machine can
  // need minutes.
  bool runUntil(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(180));

  size_t pendingTimerCount() const;

 private:
  struct Timer {
    std::function<void()> work;
    double interval = 0;  // 0 for a one-shot timer
    std::shared_ptr<TimerHandle::State> state;
  };
  using TimerKey = std::pair<double, unsigned long long>;  // due time, order of setting

  TimerHandle schedule(double seconds, double interval, std::function<void()> work);
  bool fireNextDueBy(double limit);

  std::thread::id mainThread_;
  std::chrono::system_clock::time_point wallStart_;
  std::atomic<double> now_ = 0;
  unsigned long long nextOrder_ = 0;
  std::map<TimerKey, Timer> timers_;

  mutable std::mutex postedMutex_;
  std::condition_variable postedChanged_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace platform

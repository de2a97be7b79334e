#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "Platform/MainLoop/EngineWorker.h"
#include "Platform/MainLoop/OwnedThreads.h"
#include "Platform/MainLoop/TimerHandle.h"

namespace platform {

class MainLoop;

// A way to post work to a main loop that may be gone: work posted after the loop has been
// destroyed is dropped. Worker threads hold this, never the loop itself.
class PostTarget {
 public:
  explicit PostTarget(MainLoop* loop) : loop_(loop) {}
  // Posts the work to the loop; returns false (dropping the work) when the loop is gone.
  bool post(std::function<void()> work);
  // Called by the loop as it goes away; waits for a post that is running.
  void close();

 private:
  std::mutex mutex_;
  MainLoop* loop_;
};

// The application's main thread: its clocks, work handed to it, and its timers. All application
// state lives on this thread; every wait of the application goes through this port, so that a
// manual loop can drive whole timelines in tests without sleeping.
class MainLoop {
 public:
  virtual ~MainLoop() = default;

  // Monotonic seconds since some fixed point. Callable from any thread.
  virtual double now() const = 0;
  // The wall clock, for texts and stored times.
  virtual std::chrono::system_clock::time_point wallNow() const = 0;

  // Runs the work on the main thread soon, after work posted earlier. Callable from any thread.
  virtual void post(std::function<void()> work) = 0;
  // Runs the work once, on the main thread, after the given seconds. Main thread only.
  virtual TimerHandle after(double seconds, std::function<void()> work) = 0;
  // Runs the work every given seconds until the handle is cancelled. Main thread only.
  virtual TimerHandle every(double seconds, std::function<void()> work) = 0;

  // True when called on the thread that runs the loop's work.
  virtual bool isMainThread() const = 0;

  // For worker threads that must post back but may outlive the loop.
  const std::shared_ptr<PostTarget>& postTarget() const { return postTarget_; }

  // The thread that runs offMain's work, one item at a time in order.
  EngineWorker& engineWorker() { return engineWorker_; }
  // The threads of offMainOnOwnThread's work.
  OwnedThreads& ownedThreads() { return ownedThreads_; }
  // Ends the engine work for good: running work is asked to stop and waited for, queued work is
  // dropped; work offered later is dropped, and the coroutines waiting for any of it never
  // resume. The program calls this as it ends, before the objects that engine work uses go. Main
  // thread only.
  void stopEngineWork() {
    ownedThreads_.shutDown();
    engineWorker_.shutDown();
  }

 protected:
  // Each loop calls this first in its destructor: results of engine work still running are
  // dropped, and the loop waits for that work to end.
  void closePosting() {
    postTarget_->close();
    stopEngineWork();
  }

 private:
  std::shared_ptr<PostTarget> postTarget_ = std::make_shared<PostTarget>(this);
  EngineWorker engineWorker_;
  OwnedThreads ownedThreads_;
};

}  // namespace platform

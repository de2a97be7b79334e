#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <atomic>
#include <thread>

#include "Platform/MainLoop/MainLoop.h"

namespace platform {

// The main loop of the running program: Qt's event loop on the thread that creates this object
// (the thread of the QApplication).
class QtMainLoop final : public MainLoop {
 public:
  QtMainLoop();
  ~QtMainLoop() override;
  QtMainLoop(const QtMainLoop&) = delete;
  QtMainLoop& operator=(const QtMainLoop&) = delete;

  double now() const override;
  std::chrono::system_clock::time_point wallNow() const override;
  void post(std::function<void()> work) override;
  TimerHandle after(double seconds, std::function<void()> work) override;
  TimerHandle every(double seconds, std::function<void()> work) override;
  bool isMainThread() const override { return std::this_thread::get_id() == mainThread_; }

  // Runs the work posted so far, and what that work posts in turn, now and outside the event loop.
  // For the end of the program: coroutines that awaited engine work which was stopped resume with
  // its error and end while the objects they use still exist, instead of staying suspended for
  // good. Main thread only.
  void runPostedWork();

 private:
  TimerHandle schedule(double seconds, bool repeating, std::function<void()> work);

  QObject context_;  // lives on the main thread; posted work and timers run in its thread
  QElapsedTimer clock_;
  std::thread::id mainThread_;
  std::atomic<int> pending_{0};  // posted work not yet run
};

}  // namespace platform

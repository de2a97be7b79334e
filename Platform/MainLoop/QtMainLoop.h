#pragma once

#include <QElapsedTimer>
#include <QObject>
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

 private:
  TimerHandle schedule(double seconds, bool repeating, std::function<void()> work);

  QObject context_;  // lives on the main thread; posted work and timers run in its thread
  QElapsedTimer clock_;
  std::thread::id mainThread_;
};

}  // namespace platform

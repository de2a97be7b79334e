/*
 * Runs posted work and timers through Qt's event loop, with every callback executed on the thread
 * of context_, which is the thread that built this object. post queues a call through a queued
 * invocation and counts it in pending_; runPostedWork uses that count to drain the queue directly
 * at the program's end. after and every create a QTimer owned by context_. The timer's timeout
 * consults the shared TimerHandle::State before running the work, and cancelling goes through
 * State::onCancel, which schedules the timer's deletion.
 */
#include "Platform/MainLoop/QtMainLoop.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <cmath>
#include <stdexcept>

namespace platform {

QtMainLoop::QtMainLoop() : mainThread_(std::this_thread::get_id()) {
  clock_.start();
}

QtMainLoop::~QtMainLoop() {
  closePosting();
}

double QtMainLoop::now() const {
  // Seconds since construction, from a monotonic clock, so changes to the wall clock never move
  // it.
  return static_cast<double>(clock_.nsecsElapsed()) / 1e9;
}

std::chrono::system_clock::time_point QtMainLoop::wallNow() const {
  return std::chrono::system_clock::now();
}

void QtMainLoop::post(std::function<void()> work) {
  // Counted before queueing, so runPostedWork cannot see zero while this call still waits in the
  // queue.
  ++pending_;
  auto run = [this, work = std::move(work)] {
    --pending_;
    work();
  };
  QMetaObject::invokeMethod(&context_, std::move(run), Qt::QueuedConnection);
}

void QtMainLoop::runPostedWork() {
  // Bounded: work that posts itself again must not hold the program's end for ever.
  for (int round = 0; round < 100 && pending_ > 0; ++round) {
    QCoreApplication::sendPostedEvents(&context_, QEvent::MetaCall);
  }
}

TimerHandle QtMainLoop::after(double seconds, std::function<void()> work) {
  return schedule(seconds, false, std::move(work));
}

TimerHandle QtMainLoop::every(double seconds, std::function<void()> work) {
  if (!(seconds > 0)) throw std::invalid_argument("A repeating timer needs a positive interval");
  return schedule(seconds, true, std::move(work));
}

TimerHandle QtMainLoop::schedule(double seconds, bool repeating, std::function<void()> work) {
  auto state = std::make_shared<TimerHandle::State>();
  auto* timer = new QTimer(&context_);
  timer->setTimerType(Qt::PreciseTimer);
  timer->setSingleShot(!repeating);
  // NaN, infinite or negative delays fire at the next turn of the loop.
  double delay = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
  // For example, 0.25 s becomes 250 ms; the cap of 2e6 s keeps the millisecond count within an
  // int.
  timer->setInterval(static_cast<int>(std::lround(std::min(delay, 2.0e6) * 1000)));
  QPointer<QTimer> guard(timer);
  // The QPointer becomes null once the timer is deleted, so cancelling an already-deleted timer
  // touches nothing.
  state->onCancel = [guard] {
    if (guard) guard->deleteLater();
  };
  QObject::connect(timer, &QTimer::timeout, &context_,
                   [state, timer, repeating, work = std::move(work)] {
                     if (state->cancelled) return;
                     // A one-shot marks itself finished and drops onCancel before running the
                     // work, so a cancel from inside the work finds nothing to delete.
                     if (!repeating) {
                       state->finished = true;
                       state->onCancel = nullptr;
                       timer->deleteLater();
                     }
                     work();
                   });
  timer->start();
  return TimerHandle(state);
}

}  // namespace platform

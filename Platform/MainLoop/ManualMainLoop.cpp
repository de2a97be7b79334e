/*
 * A test main loop whose clock moves only when advance() moves it. Posted work sits in a
 * mutex-guarded queue that any thread may fill; timers sit in a map keyed by due time and a
 * setting counter, so equal due times fire in setting order. advance, runPosted, waitForPosted and
 * runUntil drain the queue on the calling thread, and advance fires due timers one at a time with
 * posted work run between them.
 */
#include "Platform/MainLoop/ManualMainLoop.h"

#include <cmath>
#include <stdexcept>

namespace platform {

ManualMainLoop::ManualMainLoop(std::chrono::system_clock::time_point wallStart)
    : mainThread_(std::this_thread::get_id()), wallStart_(wallStart) {}

std::chrono::system_clock::time_point ManualMainLoop::wallNow() const {
  // Wall time is wallStart_ plus the manual clock, so a clock of 1.5 gives wallStart_ plus 1.5
  // seconds.
  return wallStart_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                          std::chrono::duration<double>(now_.load()));
}

void ManualMainLoop::post(std::function<void()> work) {
  {
    std::lock_guard lock(postedMutex_);
    posted_.push_back(std::move(work));
  }
  postedChanged_.notify_all();
}

TimerHandle ManualMainLoop::after(double seconds, std::function<void()> work) {
  return schedule(seconds, 0, std::move(work));
}

TimerHandle ManualMainLoop::every(double seconds, std::function<void()> work) {
  // The negated test also rejects NaN.
  if (!(seconds > 0)) throw std::invalid_argument("A repeating timer needs a positive interval");
  return schedule(seconds, seconds, std::move(work));
}

TimerHandle ManualMainLoop::schedule(double seconds, double interval, std::function<void()> work) {
  auto state = std::make_shared<TimerHandle::State>();
  // Negative, NaN or infinite delays become 0, so the timer fires at the next advance, even
  // advance(0).
  double delay = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
  TimerKey key{now_ + delay, nextOrder_++};
  timers_.emplace(key, Timer{std::move(work), interval, state});
  // A cancelled timer stays in the map until its time comes; firing skips it.
  return TimerHandle(state);
}

void ManualMainLoop::runPosted() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(postedMutex_);
      // The lock is dropped before the work runs, so work may post more, and this loop runs that
      // too.
      if (posted_.empty()) return;
      work = std::move(posted_.front());
      posted_.pop_front();
    }
    work();
  }
}

bool ManualMainLoop::fireNextDueBy(double limit) {
  while (!timers_.empty()) {
    auto first = timers_.begin();
    if (first->first.first > limit) return false;
    Timer timer = std::move(first->second);
    double due = first->first.first;
    timers_.erase(first);
    // A cancelled timer is discarded here and the search goes on.
    if (timer.state->cancelled) continue;
    // max keeps the clock from moving backwards when a timer's due time is earlier than now.
    now_ = std::max(now_.load(), due);
    if (timer.interval > 0) {
      // A repeating timer is put back before its work runs: every(0.5) set at 0 fires at 0.5, 1.0,
      // 1.5 and 2.0 in advance(2).
      timers_.emplace(TimerKey{due + timer.interval, nextOrder_++}, timer);
    } else {
      timer.state->finished = true;
    }
    timer.work();
    return true;
  }
  return false;
}

void ManualMainLoop::advance(double seconds) {
  // A negative step leaves the clock where it is.
  double end = now_ + (seconds > 0 ? seconds : 0);
  runPosted();
  while (fireNextDueBy(end)) runPosted();
  now_ = end;
  runPosted();
}

bool ManualMainLoop::waitForPosted(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(postedMutex_);
    if (!postedChanged_.wait_for(lock, timeout, [this] { return !posted_.empty(); })) return false;
  }
  runPosted();
  return true;
}

bool ManualMainLoop::runUntil(const std::function<bool()>& condition,
                              std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  runPosted();
  while (!condition()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // On time-out the condition is checked a last time.
    if (left.count() <= 0 || !waitForPosted(left)) return condition();
  }
  return true;
}

size_t ManualMainLoop::pendingTimerCount() const {
  size_t count = 0;
  // Cancelled timers stay in the map until due, so they are left out of the count.
  for (const auto& [key, timer] : timers_) count += timer.state->cancelled ? 0 : 1;
  return count;
}

}  // namespace platform

#include "Platform/MainLoop/EngineWorker.h"

#include <utility>

namespace platform {

bool EngineWorker::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      queue_.push_back(std::move(work));
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
      changed_.notify_one();
      return true;
    }
  }
  // Refused: what the work holds is released here, outside the lock.
  work = nullptr;
  return false;
}

void EngineWorker::shutDown() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    stop_.request_stop();
    dropped.swap(queue_);
    changed_.notify_one();
  }
  dropped.clear();  // on this thread, outside the lock: their captures may post or lock
  if (thread_.joinable()) thread_.join();
}

void EngineWorker::run() {
  while (true) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and shutDown has taken what was queued
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

}  // namespace platform

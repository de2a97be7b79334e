#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace platform {

// The one thread that runs the program's engine work (offMain): one item at a time, in the order
// the items were posted. It belongs to the main loop, which shuts it down as it goes; shutting
// down asks the running item to stop (its stop token), drops the queued items and waits for the
// running one, so no engine work outlives the objects it uses.
//
// An item must not wait for an item posted after it: with one thread, that wait would never end.
// An item must not throw; offMain's items catch what the work throws.
class EngineWorker {
 public:
  EngineWorker() = default;
  ~EngineWorker() { shutDown(); }
  EngineWorker(const EngineWorker&) = delete;
  EngineWorker& operator=(const EngineWorker&) = delete;

  // Queues the work behind the items posted before it; the thread starts with the first item.
  // Callable from any thread, the worker's own too. Once shut down, returns false and destroys the
  // work at once on the calling thread, without running it.
  bool post(std::function<void()> work);

  // Refuses new work, requests a stop on stopToken(), destroys the queued items on the calling
  // thread without running them, then waits until the running item has ended. Later calls return
  // at once. Never called from an item.
  void shutDown();

  // Stopped when the worker shuts down: long items (a model download) end early through it.
  std::stop_token stopToken() const { return stop_.get_token(); }

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::stop_source stop_;
  std::thread thread_;
};

}  // namespace platform

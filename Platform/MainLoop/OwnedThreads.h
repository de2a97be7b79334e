#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace platform {

// Threads for engine work that may take minutes and must not hold back the engine worker's
// queue (a model download beside a dictation on the model already loaded): each item gets a
// thread of its own, owned here and never detached. Shutting down asks every running item to stop
// (its stop token) and waits for all of them, so none outlives the objects it uses.
class OwnedThreads {
 public:
  OwnedThreads() = default;
  ~OwnedThreads() { shutDown(); }
  OwnedThreads(const OwnedThreads&) = delete;
  OwnedThreads& operator=(const OwnedThreads&) = delete;

  // Runs the work on a new thread; threads whose work has ended are joined here. Once shut down,
  // returns false and destroys the work on the calling thread without running it. Never called
  // from an item.
  bool start(std::function<void(std::stop_token)> work);

  // Refuses new work, requests a stop on every running item and waits until all have ended.
  // Later calls return at once. Never called from an item.
  void shutDown();

 private:
  struct Running {
    std::shared_ptr<std::atomic<bool>> ended;
    std::jthread thread;
  };

  std::mutex mutex_;
  bool stopping_ = false;
  std::list<Running> running_;
};

}  // namespace platform

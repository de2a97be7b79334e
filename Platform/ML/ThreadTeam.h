#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mlrt::linalg {

// The helper threads a calling thread runs its parallel work on. Tasks are claimed one at a time
// from a shared counter and the caller works too; it waits only for tasks a helper has actually
// claimed. A helper that the system schedules late (a busy machine) therefore finds nothing left
// and costs nothing, where a fork-join team would make every region wait for its slowest thread.
class ThreadTeam {
 public:
  // The calling thread's team (created on first use, helpers started on demand).
  static ThreadTeam& current();

  ThreadTeam() = default;
  ~ThreadTeam();
  ThreadTeam(const ThreadTeam&) = delete;
  ThreadTeam& operator=(const ThreadTeam&) = delete;

  // Runs task(i) for every i in [0, count) on the caller and up to threads − 1 helpers, and
  // returns when all are done. The first exception a task throws is rethrown here (tasks already
  // claimed still run). Called from inside a task, runs every task inline.
  void run(int64_t count, int threads, const std::function<void(int64_t)>& task);

  // True on a thread that is running a task of some team.
  static bool insideTask();

 private:
  struct Job;
  void ensureHelpers(int count);
  void helperLoop();
  static void work(Job& job);

  std::shared_ptr<Job> currentJob();

  std::vector<std::thread> helpers_;
  std::mutex jobMutex_;
  std::shared_ptr<Job> job_;             // the job being run, published before generation_ moves
  std::atomic<uint64_t> generation_{0};  // bumped per job; helpers wait on it
  std::atomic<bool> stopping_{false};
};

}  // namespace mlrt::linalg

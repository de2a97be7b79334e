/*
 * Runs indexed tasks in parallel on a per-thread team of helper threads. run() publishes a Job
 * under jobMutex_, bumps generation_ to wake the helpers, then claims tasks itself from the job's
 * next counter; each helper that takes a seat claims tasks from the same counter. The caller waits
 * until done reaches count, spinning first and then blocking on the atomic, and rethrows the first
 * stored failure. runningTask marks a thread inside a task, so a nested run executes inline
 * instead of waiting on a team.
 */
#include "Platform/ML/ThreadTeam.h"

#include <immintrin.h>

#include <algorithm>
#include <exception>

namespace mlrt::linalg {

namespace {

// Per thread: true only while work() is claiming and running tasks.
thread_local bool runningTask = false;

// Spinning briefly before sleeping keeps back-to-back regions (a layer runs about twenty) from
// paying a wake-up each; the limit bounds what an idle helper burns on a busy machine.
constexpr int kSpinIterations = 4000;

// Polls ready up to kSpinIterations times with a pause hint, then once more; false tells the
// caller to block.
template <typename Ready>
bool spinUntil(const Ready& ready) {
  for (int i = 0; i < kSpinIterations; ++i) {
    if (ready()) return true;
    _mm_pause();
  }
  return ready();
}

}  // namespace

struct ThreadTeam::Job {
  const std::function<void(int64_t)>* task = nullptr;
  int64_t count = 0;
  std::atomic<int64_t> next{0};
  std::atomic<int64_t> done{0};
  std::atomic<int> seats{0};  // helpers still allowed to join
  std::atomic<bool> failed{false};
  std::mutex errorMutex;
  std::exception_ptr error;  // the first failure, set once under errorMutex
};

ThreadTeam& ThreadTeam::current() {
  thread_local ThreadTeam team;
  return team;
}

bool ThreadTeam::insideTask() {
  return runningTask;
}

// stopping_ is set before the bump, so every helper that sees the new generation returns; join
// then waits for each.
ThreadTeam::~ThreadTeam() {
  stopping_ = true;
  generation_.fetch_add(1);
  generation_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

void ThreadTeam::ensureHelpers(int count) {
  while (static_cast<int>(helpers_.size()) < count) {
    helpers_.emplace_back([this] { helperLoop(); });
  }
}

void ThreadTeam::run(int64_t count, int threads, const std::function<void(int64_t)>& task) {
  if (count <= 0) return;
  // With one thread, one task or a call from inside a task, every task runs in order on the
  // caller.
  if (threads <= 1 || count == 1 || runningTask) {
    for (int64_t i = 0; i < count; ++i) task(i);
    return;
  }
  auto job = std::make_shared<Job>();
  job->task = &task;
  job->count = count;
  // At most min(threads, count) − 1 helpers join: threads 8 and count 3 give 2 seats, and later
  // helpers find none left.
  job->seats = static_cast<int>(std::min<int64_t>(threads, count)) - 1;
  ensureHelpers(threads - 1);
  {
    const std::lock_guard lock(jobMutex_);
    job_ = job;
  }
  // The job is published before the bump, so a helper that sees the new generation reads this job.
  generation_.fetch_add(1);
  generation_.notify_all();

  work(*job);
  // Only tasks claimed by a helper can still be running.
  auto finished = [&] { return job->done.load() == count; };
  // done also counts skipped and failed tasks, so the wait always ends once every index is
  // claimed.
  if (!spinUntil(finished)) {
    for (int64_t seen = job->done.load(); seen != count; seen = job->done.load()) {
      job->done.wait(seen);
    }
  }
  {
    const std::lock_guard lock(jobMutex_);
    // Clearing job_ keeps later helpers out; one still holding the job finds next past count.
    job_.reset();
  }
  if (job->failed) std::rethrow_exception(job->error);
}

void ThreadTeam::work(Job& job) {
  runningTask = true;
  // fetch_add hands out each index to exactly one thread.
  for (int64_t i = job.next.fetch_add(1); i < job.count; i = job.next.fetch_add(1)) {
    try {
      // After a failure the remaining claimed indices are skipped but still counted in done.
      if (!job.failed) (*job.task)(i);
    } catch (...) {
      const std::lock_guard lock(job.errorMutex);
      if (!job.failed) job.error = std::current_exception();
      job.failed = true;
    }
    // Only the completion that makes done equal count wakes the waiter.
    if (job.done.fetch_add(1) + 1 == job.count) job.done.notify_all();
  }
  runningTask = false;
}

std::shared_ptr<ThreadTeam::Job> ThreadTeam::currentJob() {
  const std::lock_guard lock(jobMutex_);
  return job_;
}

void ThreadTeam::helperLoop() {
  uint64_t seen = 0;
  while (true) {
    if (!spinUntil([&] { return generation_.load() != seen; })) {
      generation_.wait(seen);
      continue;
    }
    seen = generation_.load();
    if (stopping_) return;
    const std::shared_ptr<Job> job = currentJob();
    // fetch_sub returns the previous value, so only a helper that saw a positive seat count joins.
    if (job && job->seats.fetch_sub(1) > 0) work(*job);
  }
}

}  // namespace mlrt::linalg

/*
 * Tests `EngineWorker`: items run in posting order on one dedicated thread, and an item posted
 * from within an item queues behind those already waiting. `shutDown` drops the queued items on
 * the calling thread, requests a stop through the worker's stop token, waits for the running item
 * and refuses later posts. `Journal` and `Releases` are mutex-guarded records with condition
 * variables, so the test thread can wait for progress with a 30-second limit.
 */
#include "Platform/MainLoop/EngineWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Tests/Support/App/Gate.h"

namespace {

using platform::EngineWorker;

// What the items did, in the order they did it, and on which threads.
class Journal {
 public:
  // Notifies under the lock so that a waiter rechecks its count after every run.
  void ran(int item) {
    std::lock_guard lock(mutex_);
    order_.push_back(item);
    threads_.insert(std::this_thread::get_id());
    changed_.notify_all();
  }
  // Waits (for real, up to 30 s) until the number of items have run.
  bool waitForRuns(size_t count) {
    // Returns false on timeout, so a stuck worker fails the assertion instead of hanging the test.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return order_.size() >= count; });
  }
  // Returns copies taken under the lock, so callers read a consistent snapshot.
  std::vector<int> order() {
    std::lock_guard lock(mutex_);
    return order_;
  }
  std::set<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> order_;
  std::set<std::thread::id> threads_;
};

// An item posted from an item (100) runs after the items already queued.
TEST(EngineWorkerTest, RunsTheItemsInOrderOnOneThreadOfItsOwn) {
  EngineWorker worker;
  Journal journal;
  testsupport::Gate gate;
  // The gate is closed before the first post, so item 0 is held at `pass()` until items 1 to 19
  // are queued.
  gate.close();
  worker.post([&] {
    gate.pass();
    journal.ran(0);
    // This post comes from the worker thread after items 1 to 19 are already queued.
    worker.post([&] { journal.ran(100); });
  });
  std::vector<int> expected = {0};
  for (int item = 1; item < 20; ++item) {
    worker.post([&journal, item] { journal.ran(item); });
    expected.push_back(item);
  }
  expected.push_back(100);
  gate.open();

  ASSERT_TRUE(journal.waitForRuns(expected.size()));
  EXPECT_EQ(journal.order(), expected);
  const auto threads = journal.threads();
  EXPECT_EQ(threads.size(), 1u);
  // All items ran on a single thread, and it was not the test thread.
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

// Tells on which thread what an item holds was released.
class Releases {
 public:
  // The deleter records the thread that dropped the last owner; it captures `this`, so `Releases`
  // must outlive every pointer it hands out.
  std::shared_ptr<int> held() {
    return std::shared_ptr<int>(new int(0), [this](int* value) {
      delete value;
      std::lock_guard lock(mutex_);
      threads_.push_back(std::this_thread::get_id());
      changed_.notify_all();
    });
  }
  bool waitFor(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return threads_.size() >= count; });
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread::id> threads_;
};

TEST(EngineWorkerTest, ShutDownDropsTheQueuedItemsAndWaitsForTheRunningOne) {
  EngineWorker worker;
  testsupport::Gate gate;
  gate.close();
  std::atomic<bool> runningEnded = false;
  std::atomic<int> queuedRuns = 0;
  Releases releases;
  worker.post([&] {
    gate.pass();
    runningEnded = true;
  });
  // Waits until item 0 is inside the gate, so the next two items are certainly queued and not
  // running.
  ASSERT_TRUE(gate.waitForWaiter());
  for (int item = 0; item < 2; ++item) {
    // Each queued item owns a `held()` pointer, so destroying the item is visible in `releases`.
    worker.post([held = releases.held(), &queuedRuns] { ++queuedRuns; });
  }

  // The token is taken before `shutDown` so the test can see the stop request from outside.
  const std::stop_token stop = worker.stopToken();
  EXPECT_FALSE(stop.stop_requested());
  std::atomic<bool> shutDownReturned = false;
  std::thread::id quittingThread;
  // `shutDown` runs on its own thread because it blocks until the running item ends.
  std::thread quitting([&] {
    quittingThread = std::this_thread::get_id();
    worker.shutDown();
    shutDownReturned = true;
  });
  // The queued items are released while item 0 is still blocked.
  EXPECT_TRUE(releases.waitFor(2)) << "the queued items are dropped before the wait";
  EXPECT_TRUE(stop.stop_requested()) << "the running item is asked to stop";
  EXPECT_FALSE(shutDownReturned) << "the running item has not ended";
  const auto refused = std::make_shared<int>(0);
  EXPECT_FALSE(worker.post([refused] {}));
  // A refused item is destroyed inside `post`, dropping its copy of `refused`.
  EXPECT_EQ(refused.use_count(), 1) << "a refused item is released at once";
  gate.open();
  quitting.join();

  EXPECT_TRUE(runningEnded);
  EXPECT_EQ(queuedRuns, 0);
  // Both dropped items were released on the thread that called `shutDown`.
  EXPECT_EQ(releases.threads(), (std::vector<std::thread::id>(2, quittingThread)));
  worker.shutDown();  // a second call returns at once
}

// A worker with nothing posted shuts down at once, and afterwards `post` refuses and never runs
// the item.
TEST(EngineWorkerTest, AWorkerThatNeverRanShutsDownAtOnce) {
  EngineWorker worker;
  worker.shutDown();
  bool ran = false;
  EXPECT_FALSE(worker.post([&ran] { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace

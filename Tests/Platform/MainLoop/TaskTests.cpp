#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/MainLoop/Await.h"
#include "Platform/MainLoop/Task.h"
#include "Tests/Support/App/Gate.h"
#include "Tests/Support/App/ManualLoopFixture.h"

namespace {

using platform::after;
using platform::offMain;
using platform::Task;
using TaskTest = testsupport::ManualLoopTest;

Task<> waitTwice(platform::MainLoop& loop, std::vector<double>& resumedAt) {
  co_await after(loop, 0.3);
  resumedAt.push_back(loop.now());
  co_await after(loop, 0.1);
  resumedAt.push_back(loop.now());
}

TEST_F(TaskTest, ResumesAfterEachWaitAtTheRightVirtualTime) {
  std::vector<double> resumedAt;
  auto task = waitTwice(loop, resumedAt);
  EXPECT_TRUE(resumedAt.empty());
  loop.advance(0.29);
  EXPECT_TRUE(resumedAt.empty());
  loop.advance(1.0);
  ASSERT_EQ(resumedAt.size(), 2u);
  EXPECT_DOUBLE_EQ(resumedAt[0], 0.3);
  EXPECT_DOUBLE_EQ(resumedAt[1], 0.4);
  EXPECT_TRUE(task.isDone());
}

TEST_F(TaskTest, RunsToItsEndWhenNobodyKeepsIt) {
  std::vector<double> resumedAt;
  { auto dropped = waitTwice(loop, resumedAt); }
  loop.advance(1.0);
  EXPECT_EQ(resumedAt.size(), 2u);
}

Task<int> answerLater(platform::MainLoop& loop) {
  co_await after(loop, 0.5);
  co_return 42;
}

Task<> awaitAnswer(platform::MainLoop& loop, int& answer) {
  answer = co_await answerLater(loop);
}

TEST_F(TaskTest, AwaitingATaskGivesItsResult) {
  int answer = 0;
  auto task = awaitAnswer(loop, answer);
  loop.advance(0.5);
  EXPECT_EQ(answer, 42);
}

struct OffMainOutcome {
  std::thread::id workThread;
  bool resumedOnMain = false;
  std::string result;
  std::string error;
};

Task<> runOffMain(platform::MainLoop& loop, OffMainOutcome& outcome, bool fail) {
  try {
    outcome.result = co_await offMain(loop, [&outcome, fail] {
      outcome.workThread = std::this_thread::get_id();
      if (fail) throw std::runtime_error("model missing");
      return std::string("text");
    });
  } catch (const std::runtime_error& error) {
    outcome.error = error.what();
  }
  outcome.resumedOnMain = loop.isMainThread();
}

TEST_F(TaskTest, OffMainRunsOnAWorkerAndResumesOnTheMainThreadWithTheResultOrError) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failing work" : "work with a result");
    OffMainOutcome outcome;
    auto task = runOffMain(loop, outcome, fail);
    ASSERT_TRUE(loop.runUntil([&] { return task.isDone(); }));
    EXPECT_NE(outcome.workThread, std::this_thread::get_id());
    EXPECT_TRUE(outcome.resumedOnMain);
    EXPECT_EQ(outcome.result, fail ? "" : "text");
    EXPECT_EQ(outcome.error, fail ? "model missing" : "");
  }
}

// When the awaiting coroutine resumes and when the work's captures are released.
class ReleaseOrder {
 public:
  void resumed() {
    std::lock_guard lock(mutex_);
    resumed_ = true;
    changed_.notify_all();
  }
  // On the worker, as the captures go: waits a little for a resumption that would come first.
  void released() {
    std::unique_lock lock(mutex_);
    afterResume_ =
        changed_.wait_for(lock, std::chrono::milliseconds(100), [&] { return resumed_; });
    released_ = true;
    changed_.notify_all();
  }
  // Whether the captures outlived the resumption; waits for their release.
  bool releasedAfterResume() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return released_; });
    return afterResume_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool resumed_ = false;
  bool released_ = false;
  bool afterResume_ = false;
};

Task<> releaseOffMain(platform::MainLoop& loop, std::shared_ptr<int> held, ReleaseOrder& order) {
  // Named first: GCC 12 destroys a lambda temporary inside a co_await operand twice.
  auto work = [held = std::move(held)] {};
  co_await offMain(loop, std::move(work));
  order.resumed();
}

TEST_F(TaskTest, WhatTheWorkCapturesIsReleasedBeforeTheCoroutineResumes) {
  auto order = std::make_shared<ReleaseOrder>();
  std::shared_ptr<int> captured(new int(0), [order](int* value) {
    order->released();
    delete value;
  });
  auto task = releaseOffMain(loop, std::move(captured), *order);
  ASSERT_TRUE(loop.runUntil([&] { return task.isDone(); }));
  EXPECT_FALSE(order->releasedAfterResume());
}

// Where and in which order the works of several waiting coroutines ran, and the order in which
// the coroutines resumed. Only the worker writes `ran` and `threads` while the coroutines wait.
struct WorkOrder {
  std::vector<int> ran;
  std::set<std::thread::id> threads;
  std::vector<int> resumed;
};

Task<> recordOffMain(platform::MainLoop& loop, int index, WorkOrder& order) {
  co_await offMain(loop, [&order, index] {
    order.ran.push_back(index);
    order.threads.insert(std::this_thread::get_id());
  });
  order.resumed.push_back(index);
}

TEST_F(TaskTest, OffMainRunsEveryWorkOnTheLoopsOneWorkerInTheOrderAwaited) {
  WorkOrder order;
  std::vector<Task<>> tasks;
  std::vector<int> expected;
  for (int index = 0; index < 12; ++index) {
    tasks.push_back(recordOffMain(loop, index, order));
    expected.push_back(index);
  }
  ASSERT_TRUE(loop.runUntil([&] { return order.resumed.size() == tasks.size(); }));
  EXPECT_EQ(order.ran, expected);
  EXPECT_EQ(order.resumed, expected);
  ASSERT_EQ(order.threads.size(), 1u);
  EXPECT_NE(*order.threads.begin(), std::this_thread::get_id());
}

// A loop that goes away while engine work runs waits for that work, and drops (releases without
// running) the work queued behind it; neither resumes its waiter. The waiters here are stand-ins
// that resuming would not harm.
TEST(OffMainShutdownTest, ALoopGoingAwayDropsQueuedWorkAndWaitsForTheRunningWork) {
  auto loop = std::make_unique<platform::ManualMainLoop>();
  testsupport::Gate gate;
  gate.close();
  std::atomic<bool> runningEnded = false;
  std::atomic<bool> queuedRan = false;
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  std::shared_ptr<int> held(new int(0), [&](int* value) {
    delete value;
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  });

  auto running = offMain(*loop, [&] {
    gate.pass();
    runningEnded = true;
  });
  running.await_suspend(std::noop_coroutine());
  ASSERT_TRUE(gate.waitForWaiter());
  auto queued = offMain(*loop, [held = std::move(held), &queuedRan] { queuedRan = true; });
  queued.await_suspend(std::noop_coroutine());

  std::thread quitting([&] { loop.reset(); });
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return released; }));
  }
  EXPECT_FALSE(runningEnded);
  gate.open();
  quitting.join();
  EXPECT_TRUE(runningEnded);
  EXPECT_FALSE(queuedRan);
}

// Work of its own thread resumes its waiter while the engine worker is still busy: a model
// download never holds back a dictation on the model already loaded, nor the other way round.
Task<> runOnOwnThread(platform::MainLoop& loop, std::thread::id& thread) {
  thread = co_await platform::offMainOnOwnThread(loop, [] { return std::this_thread::get_id(); });
}

TEST_F(TaskTest, WorkOnItsOwnThreadDoesNotWaitBehindTheEngineWorker) {
  testsupport::Gate gate;
  gate.close();
  auto busy = offMain(loop, [&gate] { gate.pass(); });
  busy.await_suspend(std::noop_coroutine());
  ASSERT_TRUE(gate.waitForWaiter());

  std::thread::id ownThread;
  auto task = runOnOwnThread(loop, ownThread);
  EXPECT_TRUE(loop.runUntil([&] { return task.isDone(); }));
  EXPECT_NE(ownThread, std::thread::id());
  EXPECT_NE(ownThread, std::this_thread::get_id());
  EXPECT_TRUE(gate.hasWaiter()) << "the engine worker's item is still running";
  gate.open();
  // The worker leaves the gate before the gate goes.
  loop.stopEngineWork();
}

// Stopping the engine work asks the running work that takes a stop token to end (a download as
// the program quits), on the engine worker and on threads of their own alike, and waits for it.
TEST(OffMainShutdownTest, StoppingTheEngineWorkStopsTheRunningWorkThroughItsStopToken) {
  for (bool ownThread : {false, true}) {
    SCOPED_TRACE(ownThread ? "own thread" : "engine worker");
    platform::ManualMainLoop loop;
    std::mutex mutex;
    std::condition_variable_any changed;
    bool started = false;
    std::atomic<bool> sawStop = false;
    const auto untilStopped = [&](std::stop_token stop) {
      std::unique_lock lock(mutex);
      started = true;
      changed.notify_all();
      // Waits until the stop is requested, however long that takes.
      changed.wait(lock, stop, [] { return false; });
      sawStop = stop.stop_requested();
    };
    auto running = ownThread ? std::function<void()>([&] {
      platform::offMainOnOwnThread(loop, untilStopped).await_suspend(std::noop_coroutine());
    })
                             : std::function<void()>([&] {
                                 offMain(loop, untilStopped).await_suspend(std::noop_coroutine());
                               });
    running();
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return started; }));
    }
    loop.stopEngineWork();
    EXPECT_TRUE(sawStop);
  }
}

Task<> failAfterWait(platform::MainLoop& loop) {
  co_await after(loop, 0.1);
  throw std::logic_error("broken");
}

Task<> catchFailure(platform::MainLoop& loop, std::string& caught) {
  try {
    co_await failAfterWait(loop);
  } catch (const std::logic_error& error) {
    caught = error.what();
  }
}

TEST_F(TaskTest, AnErrorPassesToTheAwaitingTask) {
  std::string caught;
  auto task = catchFailure(loop, caught);
  loop.advance(0.1);
  EXPECT_EQ(caught, "broken");
}

}  // namespace

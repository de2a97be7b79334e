/*
 * Tests for OwnedThreads, which runs each started item on its own thread with a stop token.
 * shutDown requests a stop on every item and returns only after each has finished. A second
 * shutDown call returns at once. Work offered after shutDown is refused and destroyed without
 * running.
 */
#include "Platform/MainLoop/OwnedThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace {

using platform::OwnedThreads;

// Items that run until they are asked to stop, side by side on threads of their own.
TEST(OwnedThreadsTest, ItemsRunSideBySideAndShuttingDownStopsAndWaitsForEach) {
  OwnedThreads threads;
  std::mutex mutex;
  std::condition_variable_any changed;
  std::set<std::thread::id> running;
  std::atomic<int> stopped = 0;
  for (int item = 0; item < 3; ++item) {
    ASSERT_TRUE(threads.start([&](std::stop_token stop) {
      std::unique_lock lock(mutex);
      running.insert(std::this_thread::get_id());
      changed.notify_all();
      // With a predicate that is always false, this wait ends only when a stop is requested.
      changed.wait(lock, stop, [] { return false; });
      if (stop.stop_requested()) ++stopped;
    }));
  }
  {
    std::unique_lock lock(mutex);
    // Bounded at 30 seconds so that a broken start fails the test instead of hanging it.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] {
      return running.size() == 3;
    })) << "the three items run at the same time";
  }
  threads.shutDown();
  // All three having seen the stop by the time shutDown returns shows it waited for each item.
  EXPECT_EQ(stopped, 3);
  // No item ran on the test's own thread.
  EXPECT_EQ(running.count(std::this_thread::get_id()), 0u);
  threads.shutDown();  // a second call returns at once
}

TEST(OwnedThreadsTest, WorkOfferedAfterShutDownIsReleasedWithoutRunning) {
  OwnedThreads threads;
  threads.shutDown();
  auto held = std::make_shared<int>(0);
  bool ran = false;
  EXPECT_FALSE(threads.start([held, &ran](std::stop_token) { ran = true; }));
  // A use count back at 1 shows the refused callable, and its copy of held, was destroyed.
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_FALSE(ran);
}

}  // namespace

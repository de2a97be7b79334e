/*
 * Tests for a loop whose clock moves only when advance is called. Each test sets timers or posts
 * work on the fixture's loop, then advances the clock or waits for posted work. It checks the
 * firing order, the clock reading inside each callback, how cancellation behaves, and on which
 * thread posted work runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Tests/Support/App/ManualLoopFixture.h"

namespace {

using ManualMainLoopTest = testsupport::ManualLoopTest;

TEST_F(ManualMainLoopTest, FiresDueTimersInTimeOrderWithTheClockAtTheirTime) {
  std::vector<std::pair<std::string, double>> fired;
  auto record = [&](std::string name) {
    // name is captured by value because record's parameter is gone once record returns; fired and
    // the loop are captured by reference.
    return [&, name] { fired.emplace_back(name, loop.now()); };
  };
  loop.after(0.5, record("b"));
  loop.after(0.2, record("a"));
  loop.after(0.5, record("c"));  // same time as b: order of setting
  loop.after(2.0, record("late"));
  // Advancing from 0 to 1.0 fires the timers at 0.2 and 0.5, but not the one at 2.0.
  loop.advance(1.0);
  EXPECT_EQ(fired,
            (std::vector<std::pair<std::string, double>>{{"a", 0.2}, {"b", 0.5}, {"c", 0.5}}));
  EXPECT_DOUBLE_EQ(loop.now(), 1.0);
  // This reaches 2.0, so "late" fires with the clock reading exactly its own time.
  loop.advance(1.0);
  EXPECT_EQ(fired.back(), (std::pair<std::string, double>{"late", 2.0}));
}

TEST_F(ManualMainLoopTest, CancelledTimersNeverFire) {
  int fired = 0;
  auto once = loop.after(0.1, [&] { ++fired; });
  auto repeating = loop.every(0.1, [&] { ++fired; });
  once.cancel();
  repeating.cancel();
  loop.advance(1.0);
  EXPECT_EQ(fired, 0);
  EXPECT_FALSE(once.isActive());
  // A count of zero shows that cancelled timers leave the queue rather than lingering there.
  EXPECT_EQ(loop.pendingTimerCount(), 0u);
}

TEST_F(ManualMainLoopTest, RepeatingTimerFiresEveryIntervalUntilCancelledFromItsOwnWork) {
  std::vector<double> times;
  // The handle is declared before every() so the callback can capture it by reference and cancel
  // itself.
  platform::TimerHandle handle;
  handle = loop.every(0.25, [&] {
    times.push_back(loop.now());
    if (times.size() == 3) handle.cancel();
  });
  // Without the cancel, 2.0 at 0.25 a tick would give eight ticks; the third tick cancels, at
  // 0.75.
  loop.advance(2.0);
  EXPECT_EQ(times, (std::vector<double>{0.25, 0.5, 0.75}));
}

TEST_F(ManualMainLoopTest, WorkPostedByATimerRunsBeforeTheNextTimer) {
  std::vector<std::string> order;
  loop.after(0.1, [&] {
    order.push_back("timer 1");
    loop.post([&] { order.push_back("posted"); });
  });
  loop.after(0.2, [&] { order.push_back("timer 2"); });
  loop.advance(0.3);
  EXPECT_EQ(order, (std::vector<std::string>{"timer 1", "posted", "timer 2"}));
}

TEST_F(ManualMainLoopTest, TimerSetByATimerFiresWithinTheSameAdvanceWhenDue) {
  std::vector<double> times;
  loop.after(0.1, [&] {
    times.push_back(loop.now());
    loop.after(0.1, [&] { times.push_back(loop.now()); });
  });
  // 0.25 covers the first timer at 0.1 and the one it sets, due at 0.2.
  loop.advance(0.25);
  ASSERT_EQ(times.size(), 2u);
  EXPECT_DOUBLE_EQ(times[1], 0.2);
}

TEST_F(ManualMainLoopTest, WorkPostedFromAnotherThreadRunsOnTheMainThread) {
  bool ranOnMain = false;
  std::thread worker([&] { loop.post([&] { ranOnMain = loop.isMainThread(); }); });
  worker.join();
  EXPECT_TRUE(loop.waitForPosted(std::chrono::seconds(5)));
  EXPECT_TRUE(ranOnMain);
}

TEST(PostTargetTest, DropsWorkOnceTheLoopIsGone) {
  std::shared_ptr<platform::PostTarget> target;
  {
    platform::ManualMainLoop loop;
    // The target is shared and outlives the loop; post reports true while the loop lives and false
    // once it is gone, and the FAIL would trip if the work ran anyway.
    target = loop.postTarget();
    EXPECT_TRUE(target->post([] {}));
  }
  EXPECT_FALSE(target->post([] { FAIL() << "work ran after its loop was destroyed"; }));
}

}  // namespace

/*
 * Tests for QtMainLoop against real time on Qt's event loop: timer order, cancellation, repeating
 * ticks and the clock, and posted work reaching the main thread. The fixture creates a
 * QCoreApplication the first time if none exists. QTest waits pump events until a condition holds.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <thread>
#include <vector>

#include "Platform/MainLoop/QtMainLoop.h"

namespace {

// The real loop fires timers from Qt's event loop; these tests wait for a few milliseconds of
// real time, which is what the backend is for.
class QtMainLoopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // These are static because QCoreApplication keeps referring to argc and argv for its whole
    // life.
    static int argc = 1;
    static char name[] = "QtMainLoopTests";
    static char* argv[] = {name, nullptr};
    // The application is never deleted; it stays alive for the remaining suites in the process.
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }
  platform::QtMainLoop loop;
};

TEST_F(QtMainLoopTest, TimersFireInOrderAndCancelledOnesNever) {
  std::vector<int> fired;
  loop.after(0.03, [&] { fired.push_back(2); });
  loop.after(0.01, [&] { fired.push_back(1); });
  auto cancelled = loop.after(0.02, [&] { fired.push_back(99); });
  cancelled.cancel();
  EXPECT_TRUE(QTest::qWaitFor([&] { return fired.size() == 2; }, 5000));
  // The extra 40 ms gives a late firing of the cancelled timer a chance to show up before the
  // check.
  QTest::qWait(40);
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
}

TEST_F(QtMainLoopTest, RepeatingTimerAndClockMoveOn) {
  int ticks = 0;
  double start = loop.now();
  auto handle = loop.every(0.005, [&] { ++ticks; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 5000));
  handle.cancel();
  // Three ticks 5 ms apart need at least 15 ms on the loop's clock.
  EXPECT_GE(loop.now() - start, 0.015);
  int stopped = ticks;
  // If the count is unchanged 30 ms after cancel, the repeating timer has stopped.
  QTest::qWait(30);
  EXPECT_EQ(ticks, stopped);
}

TEST_F(QtMainLoopTest, WorkPostedFromAWorkerRunsOnTheMainThread) {
  bool onMain = false;
  std::thread worker([&] { loop.post([&] { onMain = loop.isMainThread(); }); });
  worker.join();
  EXPECT_TRUE(QTest::qWaitFor([&] { return onMain; }, 5000));
}

TEST_F(QtMainLoopTest, PostedWorkRunsOutsideTheEventLoopWithWhatItPostsInTurn) {
  std::vector<int> ran;
  std::thread worker([&] {
    loop.post([&] {
      ran.push_back(1);
      loop.post([&] { ran.push_back(2); });
    });
  });
  worker.join();
  // runPostedWork runs the worker's item and also the item that one posts, within one call and
  // without the event loop.
  loop.runPostedWork();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

}  // namespace

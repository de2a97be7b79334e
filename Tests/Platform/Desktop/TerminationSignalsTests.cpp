// SIGTERM and SIGINT reach the main thread as calls, and the earlier handlers come back.

#include <gtest/gtest.h>

#include <QTest>
#include <csignal>
#include <vector>

#include "Platform/Desktop/Session/TerminationSignals.h"
#include "Tests/Support/App/GuiApplication.h"

namespace {

// Counts calls to the handler installed before TerminationSignals. It must stay at zero while the
// instance holds the signals and rise once they have been handed back.
int previousHandlerCalls = 0;
void previousHandler(int) {
  ++previousHandlerCalls;
}

TEST(TerminationSignalsTest, SignalsBecomeCallsAndTheEarlierHandlersComeBack) {
  testsupport::guiApplication();
  std::signal(SIGTERM, previousHandler);
  std::signal(SIGINT, previousHandler);
  {
    std::vector<int> received;
    platform::TerminationSignals handler([&](int signal) { received.push_back(signal); });
    ASSERT_TRUE(handler.isInstalled());
    // Only one instance can hold the signals at a time, so a second one made while the first lives
    // installs nothing.
    platform::TerminationSignals second([](int) {});
    EXPECT_FALSE(second.isInstalled()) << "one instance holds the signals";

    std::raise(SIGTERM);
    std::raise(SIGINT);
    // The calls come through the event loop, so events are processed until both have arrived, in
    // the order the signals were raised.
    EXPECT_TRUE(QTest::qWaitFor([&] { return received.size() == 2; }, 5000));
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT}));
    EXPECT_EQ(previousHandlerCalls, 0);
  }
  // The first instance has been destroyed by now, so SIGTERM reaches the earlier handler again.
  std::raise(SIGTERM);
  EXPECT_EQ(previousHandlerCalls, 1);
  // Restoring the defaults keeps the counting handler out of later tests.
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
}

}  // namespace

#include "Sources/App/StopSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

namespace {

std::atomic<int> earlierHandlerCalls{0};

void earlierHandler(int) {
  earlierHandlerCalls.fetch_add(1);
}

// Ctrl+C, SIGTERM and SIGHUP are noted instead of ending the process, the first one counts, and
// whatever handled them before comes back afterwards.
TEST(StopSignalsTest, SignalsAreNotedAndTheEarlierHandlersComeBack) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    struct sigaction earlier {
    }, original{};
    earlier.sa_handler = earlierHandler;
    sigemptyset(&earlier.sa_mask);
    ASSERT_EQ(::sigaction(signal, &earlier, &original), 0);
    earlierHandlerCalls = 0;
    {
      const murmel::StopSignals stopSignals;
      EXPECT_EQ(stopSignals.received(), 0);
      ASSERT_EQ(::raise(signal), 0);
      EXPECT_EQ(stopSignals.received(), signal);
      ASSERT_EQ(::raise(signal == SIGTERM ? SIGINT : SIGTERM), 0);
      EXPECT_EQ(stopSignals.received(), signal) << "the first signal counts";
    }
    EXPECT_EQ(earlierHandlerCalls, 0);
    ASSERT_EQ(::raise(signal), 0);
    EXPECT_EQ(earlierHandlerCalls, 1);
    ::sigaction(signal, &original, nullptr);
  }
}

}  // namespace

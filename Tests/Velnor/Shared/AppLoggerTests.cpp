/*
 * Tests AppLogger through LogCapture, which collects what the log console writes. Each call is
 * expected to produce one line of the form "[hh:mm:ss.mmm] [LABEL] [Velnor.category] message"
 * followed by a newline. The tests cover the label for each level and messages written exactly as
 * given. They also check that the subsystem never appears in the output, that raw level values map
 * to levels, that lines from concurrent threads stay whole, and that a failed write is reported on
 * the fallback stream without stopping later logging.
 */
#include "Velnor/Shared/AppLogger.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Tests/Support/LogCapture.h"
#include "Velnor/Shared/LogConsole.h"

namespace velnor {
namespace {

// Captures what the console writes instead of standard error and standard output.
class AppLoggerTest : public ::testing::Test {
 protected:
  // Returns all text captured since the last log.clear(), so a test can search or match the whole
  // output at once.
  std::string written() { return log.text(); }

  testsupport::LogCapture log;
};

TEST_F(AppLoggerTest, LineHasTimeLabelCategoryAndMessage) {
  AppLogger("DownloadUtils").info("abc");
  EXPECT_TRUE(std::regex_match(
      written(),
      std::regex(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] \[INFO\] \[Velnor\.DownloadUtils\] abc\n)")));
}

TEST_F(AppLoggerTest, EveryLevelHasItsLabel) {
  // Each entry pairs a member-function pointer with the label it must print. The warning level
  // prints "WARN", not the method's name.
  const std::vector<std::pair<void (AppLogger::*)(std::string_view) const, std::string>> levels = {
      {&AppLogger::debug, "DEBUG"},  {&AppLogger::info, "INFO"},   {&AppLogger::notice, "NOTICE"},
      {&AppLogger::warning, "WARN"}, {&AppLogger::error, "ERROR"}, {&AppLogger::fault, "FAULT"}};
  AppLogger logger("ASR");
  for (const auto& [method, label] : levels) {
    // Clearing before each call means the search below can only succeed on the line of the level
    // being tested.
    log.clear();
    (logger.*method)("m");
    EXPECT_NE(written().find("] [" + label + "] [Velnor.ASR] m\n"), std::string::npos) << label;
  }
}

TEST_F(AppLoggerTest, MessagesAreWrittenUnchanged) {
  AppLogger("ASR").info("");
  AppLogger("ASR").info("first\nsecond");
  const std::string text = written();
  // An empty message still gets its full prefix. An embedded newline is kept as it is, so "second"
  // continues the same entry instead of getting a prefix of its own.
  EXPECT_NE(text.find("] [INFO] [Velnor.ASR] \n"), std::string::npos);
  EXPECT_NE(text.find("] [INFO] [Velnor.ASR] first\nsecond\n"), std::string::npos);
}

TEST_F(AppLoggerTest, SubsystemIsNeverPrinted) {
  AppLogger("com.example.other", "ASR").info("x");
  AppLogger("ASR").info("x");
  const std::string text = written();
  EXPECT_EQ(text.find("com.example"), std::string::npos);
  // With two arguments the first is the subsystem and the second the category. The one-argument
  // form still carries a default subsystem, which is not printed either.
  EXPECT_EQ(AppLogger("ASR").subsystem(), "com.brenlow");
}

TEST_F(AppLoggerTest, LevelsExistOnlyForRawValuesZeroToFive) {
  // Raw value 3 maps to warning. Values outside the range, 6 and -1, give an empty optional
  // instead of a level.
  EXPECT_EQ(AppLogger::levelFromRawValue(3), AppLogger::Level::warning);
  EXPECT_FALSE(AppLogger::levelFromRawValue(6).has_value());
  EXPECT_FALSE(AppLogger::levelFromRawValue(-1).has_value());
}

TEST_F(AppLoggerTest, LinesFromManyThreadsArriveWhole) {
  constexpr int threads = 8, perThread = 200;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t] {
      AppLogger logger("StreamingASR");
      for (int i = 0; i < perThread; ++i)
        logger.debug("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (auto& worker : workers) worker.join();
  const std::string text = written();
  const std::regex line(
      R"(\[\d\d:\d\d:\d\d\.\d\d\d\] \[DEBUG\] \[Velnor\.StreamingASR\] thread \d line \d+)");
  size_t count = 0, start = 0;
  // Splits the output at each '\n' and requires every piece to match the whole pattern. A line
  // broken up by another thread's text would fail the match, and the count must reach 8 × 200 =
  // 1600.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++count) {
    ASSERT_TRUE(std::regex_match(text.substr(start, end - start), line))
        << text.substr(start, end - start);
  }
  EXPECT_EQ(count, static_cast<size_t>(threads * perThread));
}

TEST_F(AppLoggerTest, FailedWriteReportsOnFallbackAndKeepsGoing) {
  // While writes fail, each message adds one line to the fallback text, so the two lost messages
  // give exactly two lines. After failWrites(false), logging works again.
  log.failWrites(true);
  AppLogger("ASR").info("lost");
  AppLogger("ASR").info("lost too");
  log.failWrites(false);
  AppLogger("ASR").info("kept");
  EXPECT_NE(written().find("kept"), std::string::npos);
  EXPECT_EQ(log.fallbackText(),
            "Fatal: Failed to write to standard error. Underlying error: Bad file descriptor\n"
            "Fatal: Failed to write to standard error. Underlying error: Bad file descriptor\n");
}

}  // namespace
}  // namespace velnor

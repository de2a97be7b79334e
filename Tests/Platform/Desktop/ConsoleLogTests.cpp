/*
 * Exercises two test helpers: a captured console that collects lines sent through ConsoleLog, kept
 * apart by stream and in write order even when one comes from another thread, and an in-memory
 * preferences store with typed reads and writes that can be made to fail.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Tests/Support/App/CapturedConsole.h"
#include "Tests/Support/App/InMemoryPreferences.h"

namespace {

TEST(ConsoleLogTest, CapturesLinesOfBothStreamsInOrderFromAnyThread) {
  testsupport::CapturedConsole console;
  platform::ConsoleLog::out("🎤 first");
  std::thread worker([] { platform::ConsoleLog::err("from a worker"); });
  worker.join();
  platform::ConsoleLog::out("second");
  EXPECT_EQ(console.outLines(), (std::vector<std::string>{"🎤 first", "second"}));
  EXPECT_EQ(console.errLines(), (std::vector<std::string>{"from a worker"}));
  EXPECT_EQ(console.count("second"), 1u);
  EXPECT_TRUE(console.contains("worker"));
}

TEST(InMemoryPreferencesTest, ReadsAreTypedAndFailedWritesKeepTheOldValue) {
  testsupport::InMemoryPreferences preferences;
  preferences.setInteger("volumeDimMode", 1);
  preferences.setBool("showInDock", true);
  EXPECT_EQ(preferences.integerValue("volumeDimMode"), 1);
  // A key written as an integer reads as absent through the boolean getter, and the reverse holds
  // too, so no type converts into another.
  EXPECT_EQ(preferences.boolValue("volumeDimMode"), std::nullopt);
  EXPECT_EQ(preferences.integerValue("showInDock"), std::nullopt);
  preferences.failWrites(true);
  EXPECT_FALSE(preferences.setInteger("volumeDimMode", 2));
  EXPECT_EQ(preferences.integerValue("volumeDimMode"), 1);
}

}  // namespace

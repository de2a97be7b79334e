// What the real program answers on its command line without a display.

#include <gtest/gtest.h>

#include "Tests/Support/App/ChildProcess.h"

namespace {

using testsupport::ChildProcess;

TEST(CommandLineTest, VersionIsPrintedWithoutADisplay) {
  ChildProcess program;
  ASSERT_TRUE(program.start({.command = {MURMEL_APPLICATION_BINARY, "--version"},
                             .environment = {{"DISPLAY", std::nullopt},
                                             {"WAYLAND_DISPLAY", std::nullopt},
                                             {"QT_QPA_PLATFORM", std::nullopt}}}))
      << program.failure();
  auto exit = program.waitForExit(std::chrono::seconds(20));
  ASSERT_TRUE(exit.has_value());
  EXPECT_TRUE(exit->exitedWith(0)) << exit->describe();
  EXPECT_EQ(program.outputLines(), std::vector<std::string>{"murmel " MURMEL_VERSION});
  EXPECT_TRUE(program.errorLines().empty());
}

}  // namespace

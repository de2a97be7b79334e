#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "Tests/Support/App/ChildProcess.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

const std::string anotherInstanceLine =
    "\xE2\x9A\xA0\xEF\xB8\x8F  Another instance of murmel is already running \xE2\x80\x94 exiting";
const std::string showRequestLine = "Another launch asked for the main window";

// Launches of the real program on the offscreen platform, with a private runtime and config
// folder of their own.
class SingleInstanceTest : public ::testing::Test {
 protected:
  testsupport::TemporaryDirectory home{"murmel-app"};
  std::filesystem::path runtime = home.path() / "runtime";

  void SetUp() override {
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
  }

  std::unique_ptr<ChildProcess> launch() {
    auto program = std::make_unique<ChildProcess>();
    bool started =
        program->start({.command = {MURMEL_APPLICATION_BINARY},
                        .environment = {{"QT_QPA_PLATFORM", "offscreen"},
                                        {"XDG_RUNTIME_DIR", runtime.string()},
                                        {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                        {"XDG_DATA_HOME", (home.path() / "data").string()}}});
    EXPECT_TRUE(started) << program->failure();
    return program;
  }

  // Waits (for real: these are other processes) until the condition holds.
  static bool waitUntil(const std::function<bool()>& condition,
                        std::chrono::milliseconds timeout = 30s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  std::filesystem::path lockFile() const { return runtime / "com.tolvek.murmel.mac.lock"; }
};

TEST_F(SingleInstanceTest, ASecondLaunchPrintsTheLineOnceAsksForTheWindowAndEnds) {
  auto first = launch();
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(lockFile()); }));
  auto second = launch();
  auto ended = second->waitForExit(30s);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->exitedWith(0)) << ended->describe();
  EXPECT_EQ(second->outputLines(), std::vector<std::string>{anotherInstanceLine});

  EXPECT_TRUE(first->waitForOutput(showRequestLine, 30s));
  EXPECT_TRUE(first->isRunning());
  for (const auto& line : first->outputLines()) EXPECT_NE(line, anotherInstanceLine);
}

TEST_F(SingleInstanceTest, LaunchesAtTheSameMomentLeaveExactlyOneRunning) {
  std::vector<std::unique_ptr<ChildProcess>> launches;
  for (int i = 0; i < 4; ++i) launches.push_back(launch());
  auto running = [&] {
    int count = 0;
    for (auto& program : launches) count += program->isRunning() ? 1 : 0;
    return count;
  };
  ASSERT_TRUE(waitUntil([&] { return running() == 1; }));
  int told = 0;
  for (auto& program : launches) {
    if (program->isRunning()) continue;
    auto ended = program->waitForExit(1s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->exitedWith(0)) << ended->describe();
    EXPECT_EQ(program->outputLines(), std::vector<std::string>{anotherInstanceLine});
    ++told;
  }
  EXPECT_EQ(told, 3);
}

TEST_F(SingleInstanceTest, ALockHeldLongerThanHalfAMinuteIsStillHeld) {
  auto first = launch();
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(lockFile()); }));
  utimbuf anHourAgo{};
  anHourAgo.actime = anHourAgo.modtime = std::time(nullptr) - 3600;
  ASSERT_EQ(::utime(lockFile().c_str(), &anHourAgo), 0);

  auto second = launch();
  ASSERT_TRUE(second->waitForExit(30s));
  EXPECT_EQ(second->outputLines(), std::vector<std::string>{anotherInstanceLine});
  EXPECT_TRUE(first->isRunning());
}

TEST_F(SingleInstanceTest, ACrashedInstanceLeavesNothingThatKeepsTheNextOneOut) {
  auto crashed = launch();
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(lockFile()); }));
  ::kill(crashed->pid(), SIGKILL);
  crashed->stop();

  auto next = launch();
  auto later = launch();
  ASSERT_TRUE(later->waitForExit(30s));
  EXPECT_EQ(later->outputLines(), std::vector<std::string>{anotherInstanceLine});
  EXPECT_TRUE(next->waitForOutput(showRequestLine, 30s)) << "the old socket was replaced";
  EXPECT_TRUE(next->isRunning());
}

TEST(ProgramWithoutDisplayTest, EndsAtOnceWithAClearMessage) {
  struct Row {
    const char* name;
    std::optional<std::string> display;
    const char* says;
  };
  const Row rows[] = {
      {"no display at all", std::nullopt, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {"a display nobody serves", ":4711", "cannot connect to the X display \":4711\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ChildProcess program;
    ASSERT_TRUE(program.start({.command = {MURMEL_APPLICATION_BINARY},
                               .environment = {{"QT_QPA_PLATFORM", std::nullopt},
                                               {"WAYLAND_DISPLAY", std::nullopt},
                                               {"DISPLAY", row.display}}}));
    auto ended = program.waitForExit(30s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->exitedWith(1)) << ended->describe();
    ASSERT_EQ(program.errorLines().size(), 1u);
    EXPECT_NE(program.errorLines()[0].find(row.says), std::string::npos) << program.errorLines()[0];
  }
}

}  // namespace

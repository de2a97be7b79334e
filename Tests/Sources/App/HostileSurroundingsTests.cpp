// The real program against hostile files and failing surroundings: a preferences file nested too
// deeply, a settings folder it may not read or that is a file, and a model download killed
// half-way. Each launch must say what is wrong in one line and go on, losing nothing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "Platform/Foundation/Sha256.h"
#include "Tests/Support/App/ChildProcess.h"
#include "Tests/Support/FakeHub.h"
#include "Tests/Support/FileContents.h"
#include "Tests/Support/Polling.h"
#include "Tests/Support/TemporaryDirectory.h"
#include "Tests/Support/ToneModel.h"
#include "Tests/Support/ToneNemo.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::waitUntil;

constexpr uid_t nobody = 65534;

// Launches of the real program on the offscreen platform with private folders of their own and
// no sound server.
class HostileSurroundingsTest : public ::testing::Test {
 protected:
  testsupport::TemporaryDirectory home{"murmel-hostile"};
  fs::path runtime = home.path() / "runtime";
  fs::path config = home.path() / "config";
  fs::path preferences = config / "murmel" / "preferences.json";
  fs::path data = home.path() / "data";
  fs::path temporaries = home.path() / "tmp";
  std::string registry = "http://127.0.0.1:9";  // no model download leaves the machine

  void SetUp() override {
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    fs::create_directories(temporaries);
  }

  // `prefix` runs the program as another user (setpriv).
  std::unique_ptr<ChildProcess> launch(std::vector<std::string> prefix = {},
                                       std::vector<std::pair<int, int>> descriptors = {}) {
    auto program = std::make_unique<ChildProcess>();
    prefix.push_back(MURMEL_APPLICATION_BINARY);
    bool started =
        program->start({.command = prefix,
                        .environment = {{"QT_QPA_PLATFORM", "offscreen"},
                                        {"HOME", home.path().string()},
                                        {"XDG_RUNTIME_DIR", runtime.string()},
                                        {"XDG_CONFIG_HOME", config.string()},
                                        {"XDG_DATA_HOME", data.string()},
                                        {"TMPDIR", temporaries.string()},
                                        {"PULSE_SERVER", "unix:/nonexistent/murmel-test/native"},
                                        {"REGISTRY_URL", registry}},
                        .descriptors = std::move(descriptors)});
    EXPECT_TRUE(started) << program->failure();
    return program;
  }

  static std::string transcript(const ChildProcess& program) {
    std::string all = "murmel's output:\n";
    for (const auto& line : program.outputLines()) all += "  " + line + "\n";
    return all;
  }

  static constexpr const char* repositoryId = "nvidia/parakeet-tdt-0.6b-v2";
  static constexpr const char* checkpoint = "parakeet-tdt-0.6b-v2.nemo";
  std::unique_ptr<testsupport::FakeHub> hub;

  // The v2 tone checkpoint on a fake hub that stops sending part of the way through its body;
  // where the program keeps what arrived of it.
  struct StalledDownload {
    fs::path served;
    std::string path;
    fs::path partial;
  };
  StalledDownload serveStalledCheckpoint() {
    StalledDownload download;
    download.served = home.path() / "hub" / repositoryId / checkpoint;
    fs::create_directories(download.served.parent_path());
    testsupport::writeToneNemo({}, download.served);
    hub = std::make_unique<testsupport::FakeHub>(home.path() / "hub");
    registry = hub->baseURL();
    download.path = testsupport::FakeHub::filePath(repositoryId, checkpoint);
    hub->stallBody(download.path);
    download.partial = data / "Velnor" / "Models" / ".downloads" / "parakeet-tdt-0.6b-v2" /
                       (std::to_string(fs::file_size(download.served)) + "-" +
                        platform::Sha256::ofFile(download.served)) /
                       (std::string(checkpoint) + ".part");
    return download;
  }

  // Up and running after its launch, and still so a moment later.
  static void expectRunning(ChildProcess& program) {
    ASSERT_TRUE(program.waitForOutput("📋 Loaded preferences", 30s)) << transcript(program);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(program.isRunning()) << transcript(program);
  }

  // Ends the program as the desktop does, which it survives in one piece.
  static void expectCleanEnd(ChildProcess& program) {
    testsupport::ProcessExit ended = program.stop(10s);
    EXPECT_TRUE(ended.exitedWith(0)) << ended.describe() << "\n" << transcript(program);
  }
};

TEST_F(HostileSurroundingsTest, APreferencesFileNestedTooDeeplyIsKeptAsideAndNeverWrittenBack) {
  const std::string nested = std::string(100000, '[') + std::string(100000, ']');
  testsupport::writeTextFile(preferences, "{\"unknown\": " + nested + "}");
  auto program = launch();
  ASSERT_TRUE(program->waitForOutput(
      "⚠️  The preferences file was damaged (it nests deeper than 64 levels); kept it as", 30s))
      << transcript(*program);
  expectRunning(*program);
  EXPECT_LT(fs::file_size(preferences), 4096u) << "what is written is the program's own";
  expectCleanEnd(*program);
}

TEST_F(HostileSurroundingsTest, ASettingsFolderThatIsAFileIsSaidAndTheDefaultsApply) {
  testsupport::writeTextFile(config / "murmel", "not a folder");
  auto program = launch();
  ASSERT_TRUE(program->waitForOutput("⚠️  The settings folder " + (config / "murmel").string() +
                                         " is a file, not a folder; using the defaults, and "
                                         "settings will not be saved",
                                     30s))
      << transcript(*program);
  expectRunning(*program);
  EXPECT_EQ(testsupport::contentOf(config / "murmel"), "not a folder");
  expectCleanEnd(*program);
}

// Root reads any folder, so the program runs as the user nobody here (setpriv), with every
// folder of the test its own and the settings folder closed to it.
TEST_F(HostileSurroundingsTest, ASettingsFolderItMayNotReadIsSaidAndTheDefaultsApply) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  const std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups"};
  std::vector<std::string> probe = asNobody;
  probe.insert(probe.end(), {"test", "-x", MURMEL_APPLICATION_BINARY});
  if (!ChildProcess::run({.command = probe})) {
    GTEST_SKIP() << "the user nobody cannot run " << MURMEL_APPLICATION_BINARY;
  }
  testsupport::writeTextFile(preferences, R"({"restoreClipboard": false})");
  for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
    ASSERT_EQ(::chown(entry.path().c_str(), nobody, nobody), 0) << entry.path();
  }
  ASSERT_EQ(::chown(home.path().c_str(), nobody, nobody), 0);
  fs::permissions(preferences.parent_path(), fs::perms::none);

  auto program = launch(asNobody);
  ASSERT_TRUE(program->waitForOutput("⚠️  Could not read the preferences file " +
                                         preferences.string() +
                                         ": Permission denied; using the defaults, and settings "
                                         "will not be saved",
                                     30s))
      << transcript(*program);
  expectRunning(*program);
  EXPECT_TRUE(program->waitForOutput("clipboardRestore=true", 1s)) << "the defaults apply";
  expectCleanEnd(*program);
  fs::permissions(preferences.parent_path(), fs::perms::owner_all);
  EXPECT_EQ(testsupport::contentOf(preferences), R"({"restoreClipboard": false})");
}

// Started from a pipeline whose reader has gone (`murmel | head -1`): its log lines go nowhere, but
// the program runs on and ends cleanly instead of being killed by its first line after that.
TEST_F(HostileSurroundingsTest, AnOutputNobodyReadsAnyMoreDoesNotEndTheProgram) {
  std::array<int, 2> output{};
  ASSERT_EQ(::pipe2(output.data(), O_CLOEXEC), 0);
  auto program = launch({}, {{output[1], STDOUT_FILENO}});
  ::close(output[1]);
  std::string seen;
  std::array<char, 4096> chunk{};
  while (seen.find("📋 Loaded preferences") == std::string::npos) {
    pollfd readable{.fd = output[0], .events = POLLIN, .revents = 0};
    ASSERT_EQ(::poll(&readable, 1, 30000), 1) << "no output within 30 s: " << seen;
    ssize_t got = ::read(output[0], chunk.data(), chunk.size());
    ASSERT_GT(got, 0) << "the output ended: " << seen;
    seen.append(chunk.data(), static_cast<size_t>(got));
  }
  ::close(output[0]);
  // Ending writes its last lines into the broken pipe.
  expectCleanEnd(*program);
}

// A model download killed half-way leaves its partial file beside the model cache, never in the
// temporary folder, and the next launch's download continues it where it stopped and completes.
TEST_F(HostileSurroundingsTest, ADownloadKilledHalfWayIsContinuedByTheNextLaunch) {
  const StalledDownload download = serveStalledCheckpoint();
  testsupport::FakeHub& hub = *this->hub;
  const fs::path models = data / "Velnor" / "Models";
  const fs::path& partial = download.partial;
  const std::string& path = download.path;
  auto killed = launch();
  ASSERT_TRUE(waitUntil([&] { return fs::exists(partial) && fs::file_size(partial) > 0; }))
      << "no partial file at " << partial << "\n"
      << transcript(*killed);
  ASSERT_EQ(::kill(killed->pid(), SIGKILL), 0);
  killed->stop();
  const auto arrived = fs::file_size(partial);
  EXPECT_TRUE(fs::is_empty(temporaries));

  hub.clearScript(path);
  hub.clearRequests();
  auto next = launch();
  ASSERT_TRUE(next->waitForOutput("✅ Model ready: V2 (English)", 120s)) << transcript(*next);
  EXPECT_FALSE(fs::exists(models / ".downloads"));
  EXPECT_TRUE(fs::is_empty(temporaries));
  EXPECT_EQ(testsupport::contentOf(models / "parakeet-tdt-0.6b-v2" / checkpoint),
            testsupport::contentOf(download.served));
  const auto requests = hub.requests();
  const auto transfer = std::find_if(requests.begin(), requests.end(),
                                     [&](const auto& request) { return request.path == path; });
  ASSERT_NE(transfer, requests.end());
  EXPECT_EQ(transfer->header("Range"), "bytes=" + std::to_string(arrived) + "-");
  expectCleanEnd(*next);
}

// Quitting while the model downloads (the hub has stopped sending) ends the program at once, as
// the desktop expects, and keeps what arrived for the next launch to continue.
TEST_F(HostileSurroundingsTest, QuittingDuringADownloadEndsAtOnceAndKeepsWhatArrived) {
  const fs::path partial = serveStalledCheckpoint().partial;
  auto program = launch();
  ASSERT_TRUE(waitUntil([&] { return fs::exists(partial) && fs::file_size(partial) > 0; }))
      << transcript(*program);
  const auto arrived = fs::file_size(partial);
  expectCleanEnd(*program);
  EXPECT_GE(fs::file_size(partial), arrived);
}

}  // namespace

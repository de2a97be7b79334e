// `murmel --import-model FILE.nemo` as a user runs it on a machine without network and without a
// display: the program itself, started as a child.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Tests/Support/App/ChildProcess.h"
#include "Tests/Support/FileContents.h"
#include "Tests/Support/ModelCacheSupport.h"
#include "Tests/Support/TemporaryDirectory.h"
#include "Velnor/ModelStore/AsrModels.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ToneModelVersion;

class ModelImportCommandTest : public ::testing::Test {
 protected:
  // Runs murmel with the arguments, without a display, and waits for its end.
  testsupport::ProcessExit runMurmel(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {MURMEL_APPLICATION_BINARY};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run(command);
  }

  // Runs the command (murmel, or a shell that starts it) without a display, and waits for its
  // end. Descriptors handed over stand in for the child's own.
  testsupport::ProcessExit run(const std::vector<std::string>& command,
                               const std::vector<std::pair<int, int>>& descriptors = {}) {
    start(command, descriptors);
    const auto exit = process->waitForExit(120s);
    EXPECT_TRUE(exit.has_value()) << "murmel did not end";
    return exit.value_or(testsupport::ProcessExit{});
  }

  void start(const std::vector<std::string>& command,
             const std::vector<std::pair<int, int>>& descriptors = {}) {
    process = std::make_unique<ChildProcess>();
    EXPECT_TRUE(process->start({.command = command,
                                .environment = {{"XDG_DATA_HOME", data().string()},
                                                {"DISPLAY", std::nullopt},
                                                {"WAYLAND_DISPLAY", std::nullopt},
                                                {"QT_QPA_PLATFORM", std::nullopt}},
                                .descriptors = descriptors}))
        << process->failure();
  }

  // The user's copy of the tone model of the version, under a name of their own.
  fs::path usersCopy(ToneModelVersion version, const std::string& name) const {
    const fs::path file = home.path() / name;
    fs::create_directories(file.parent_path());
    fs::copy_file(testsupport::toneCheckpoint(version), file);
    return file;
  }

  // The first line murmel prints for the file.
  static std::string importingLine(const fs::path& file, const std::string& model) {
    char gigabytes[32];
    std::snprintf(gigabytes, sizeof gigabytes, "%.2f",
                  static_cast<double>(fs::file_size(file)) / 1e9);
    return "Importing " + file.string() + ": " + model + ", " + gigabytes + " GB";
  }

  std::vector<std::string> modelsFolder() const {
    std::vector<std::string> names;
    std::error_code absent;
    for (const auto& entry : fs::directory_iterator(data() / "Velnor" / "Models", absent)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path data() const { return home.path() / "data"; }
  fs::path repository(const std::string& name) const { return data() / "Velnor" / "Models" / name; }
  std::string output() const {
    std::string text;
    for (const auto& line : process->outputLines()) text += line + "\n";
    for (const auto& line : process->errorLines()) text += line + "\n";
    return text;
  }

  testsupport::TemporaryDirectory home{"murmel-import"};
  std::unique_ptr<ChildProcess> process;
};

TEST_F(ModelImportCommandTest, CheckpointOfEitherVersionGoesIntoItsCacheFolder) {
  struct Case {
    ToneModelVersion version;
    std::string folder;
    std::string model;
  };
  for (const Case& c :
       {Case{ToneModelVersion::v2, "parakeet-tdt-0.6b-v2", "Parakeet TDT 0.6B v2 (English)"},
        Case{ToneModelVersion::v3, "parakeet-tdt-0.6b-v3",
             "Parakeet TDT 0.6B v3 (Multilingual)"}}) {
    SCOPED_TRACE(c.folder);
    // The user's copy, under a name of their own.
    const fs::path file = home.path() / ("copied-" + c.folder + ".nemo");
    fs::copy_file(testsupport::toneCheckpoint(c.version), file);

    const auto exit = runMurmel({"--import-model", file.string()});

    EXPECT_TRUE(exit.exitedWith(0)) << exit.describe() << "\n" << output();
    const auto lines = process->outputLines();
    ASSERT_FALSE(lines.empty());
    // The progress and the result only: the engine's lines go to the system log.
    EXPECT_TRUE(process->errorLines().empty()) << output();
    EXPECT_EQ(output().find("[Velnor."), std::string::npos) << output();
    EXPECT_EQ(lines.front().rfind("Importing " + file.string() + ": " + c.model + ", ", 0), 0u)
        << lines.front();
    EXPECT_NE(output().find("Checking and importing: 100 %"), std::string::npos) << output();
    EXPECT_EQ(lines.back(), "✅ Imported " + c.model + " into " + repository(c.folder).string());
    EXPECT_TRUE(velnor::AsrModels::modelsExist(
        repository(c.folder), c.version == ToneModelVersion::v2 ? velnor::AsrModelVersion::v2
                                                                : velnor::AsrModelVersion::v3));
    // Under the name a download gives it, and the user's file is still theirs.
    EXPECT_TRUE(fs::exists(repository(c.folder) / (c.folder + ".nemo")));
    EXPECT_EQ(testsupport::contentOf(file),
              testsupport::contentOf(testsupport::toneCheckpoint(c.version)));
  }
  // Nothing but the two repository folders beside them.
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(data() / "Velnor" / "Models")) {
    beside.push_back(entry.path().filename().string());
  }
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"parakeet-tdt-0.6b-v2", "parakeet-tdt-0.6b-v3"}));
}

TEST_F(ModelImportCommandTest, OtherFilesAreRefusedWithTheReasonAndTouchNothing) {
  testsupport::writeTextFile(home.path() / "notes.nemo", "not a checkpoint");
  struct Case {
    std::vector<std::string> arguments;
    std::string said;
  };
  const std::vector<Case> cases = {
      {{"--import-model",
        (fs::path(MURMEL_SOURCE_DIR) / "Tests/Velnor/ModelStore/Nemo/tiny_biased.nemo").string()},
       "cannot be imported: the tokenizer has 12 pieces; Parakeet TDT v2 has 1024 and v3 has 8192"},
      {{"--import-model", (home.path() / "notes.nemo").string()}, "cannot be imported: "},
      {{"--import-model", (home.path() / "missing.nemo").string()}, "cannot be imported: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const auto exit = runMurmel(c.arguments);
    EXPECT_TRUE(exit.exitedWith(1)) << exit.describe() << "\n" << output();
    EXPECT_NE(output().find(c.said), std::string::npos) << output();
    EXPECT_EQ(process->errorLines().size(), 1u) << output();
    EXPECT_FALSE(fs::exists(data() / "Velnor")) << "the cache stays as it was";
  }
}

// A link, relative or absolute, named by a path relative to where murmel runs or not, is imported
// as the file it leads to: linked into the cache like the file itself (no copy), whatever
// murmel's own folder is.
TEST_F(ModelImportCommandTest, LinkIsImportedAsTheFileItLeadsTo) {
  const fs::path file = usersCopy(ToneModelVersion::v3, "models/real.nemo");
  fs::create_directories(home.path() / "links");
  fs::create_symlink("../models/real.nemo", home.path() / "links" / "relative.nemo");
  fs::create_symlink(file, home.path() / "links" / "absolute.nemo");
  struct Case {
    std::string name;
    std::vector<std::string> command;
  };
  const std::string murmel = MURMEL_APPLICATION_BINARY;
  const std::vector<Case> cases = {
      {"relative link, relative path",
       {"sh", "-c", "cd \"$1\" && exec \"$2\" --import-model relative.nemo", "sh",
        (home.path() / "links").string(), murmel}},
      {"relative link", {murmel, "--import-model", (home.path() / "links/relative.nemo").string()}},
      {"absolute link", {murmel, "--import-model", (home.path() / "links/absolute.nemo").string()}},
  };
  const fs::path cached = repository("parakeet-tdt-0.6b-v3") / "parakeet-tdt-0.6b-v3.nemo";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data());
    const auto exit = run(c.command);
    EXPECT_TRUE(exit.exitedWith(0)) << exit.describe() << "\n" << output();
    EXPECT_EQ(output().find("Copying"), std::string::npos) << output();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(cached)));
    EXPECT_TRUE(fs::equivalent(cached, file)) << "linked in";
    EXPECT_EQ(modelsFolder(), std::vector<std::string>{"parakeet-tdt-0.6b-v3"});
  }
}

// A disk too small for the model ends the import with one line that says so and how much room the
// model needs, and nothing is left on it. The small disk is a tmpfs in a namespace of its own.
TEST_F(ModelImportCommandTest, FullDiskIsSaidWithTheRoomNeeded) {
  const fs::path file = usersCopy(ToneModelVersion::v3, "mine.nemo");
  fs::create_directories(data());
  const auto exit =
      run({"unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
           "mount -t tmpfs -o size=1m tmpfs \"$1\" || exit 97; exec \"$2\" --import-model \"$3\"",
           "sh", data().string(), MURMEL_APPLICATION_BINARY, file.string()});
  if (exit.exitedWith(97) || (exit.exitedWith(1) && process->outputLines().empty())) {
    GTEST_SKIP() << "no tmpfs in a namespace of its own here: " << output();
  }
  EXPECT_TRUE(exit.exitedWith(1)) << exit.describe() << "\n" << output();
  const auto errors = process->errorLines();
  ASSERT_EQ(errors.size(), 1u) << output();
  const std::string said = "❌ " + file.string() +
                           " cannot be imported: not enough disk space for the model: it needs "
                           "about 70 MB in " +
                           (data() / "Velnor" / "Models").string() + ", where ";
  EXPECT_EQ(errors[0].rfind(said, 0), 0u) << errors[0];
  EXPECT_EQ(fs::hard_link_count(file), 1u);
}

// Ctrl+C or SIGTERM while the import runs ends it within its next step: one line says so, the
// status tells the signal, and nothing of the import is left. The import is held in the middle by
// its own output: murmel's standard output is a pipe with room for its first line only, so it
// waits in the write of its first progress line, with its staging folder made.
TEST_F(ModelImportCommandTest, SignalDuringTheImportEndsItAndLeavesNothing) {
  const fs::path file = usersCopy(ToneModelVersion::v3, "mine.nemo");
  const std::string first = importingLine(file, "Parakeet TDT 0.6B v3 (Multilingual)") + "\n";
  // A pipe of one page that takes the first line and then no more.
  const auto pipeWithRoomFor = [](std::size_t bytes) -> std::array<int, 2> {
    std::array<int, 2> ends{-1, -1};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0 || ::fcntl(ends[1], F_SETPIPE_SZ, 4096) != 4096) {
      return {-1, -1};
    }
    const int flags = ::fcntl(ends[1], F_GETFL);
    ::fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
    const std::string filler(4096 - bytes, 'x');
    const bool filled =
        ::write(ends[1], filler.data(), filler.size()) == static_cast<ssize_t>(filler.size());
    ::fcntl(ends[1], F_SETFL, flags);
    if (!filled) return {-1, -1};
    return ends;
  };
  // The kernel's accounting as the test needs it, tried on a pipe of its own.
  {
    auto probe = pipeWithRoomFor(first.size());
    ASSERT_GE(probe[0], 0);
    ::fcntl(probe[1], F_SETFL, ::fcntl(probe[1], F_GETFL) | O_NONBLOCK);
    const bool fits =
        ::write(probe[1], first.data(), first.size()) == static_cast<ssize_t>(first.size());
    const bool fullAfter = ::write(probe[1], "z", 1) < 0 && errno == EAGAIN;
    ::close(probe[0]);
    ::close(probe[1]);
    if (!fits || !fullAfter) GTEST_SKIP() << "pipes here do not fill as the test needs";
  }
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    fs::remove_all(data());
    auto output = pipeWithRoomFor(first.size());
    ASSERT_GE(output[0], 0);
    start({MURMEL_APPLICATION_BINARY, "--import-model", file.string()}, {{output[1], 1}});
    ::close(output[1]);
    const pid_t pid = process->pid();
    const auto procFile = [pid](const std::string& name) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    };
    // Held in the write of a progress line (system call 1 on standard output), in the import.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (procFile("syscall").rfind("1 0x1 ", 0) != 0 || modelsFolder().empty()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "murmel never waited to write";
      ASSERT_TRUE(process->isRunning());
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(modelsFolder().front().rfind(".parakeet-tdt-0.6b-v3.import-", 0), 0u)
        << "in the middle of the import";

    ASSERT_EQ(::kill(pid, signal), 0);
    // Taken by the program (no longer pending) before the write may go on.
    const auto pending = [&] {
      const std::string status = procFile("status");
      unsigned long long mask = 0;
      for (const char* field : {"\nSigPnd:\t", "\nShdPnd:\t"}) {
        const auto at = status.find(field);
        if (at != std::string::npos) mask |= std::stoull(status.substr(at + 9, 16), nullptr, 16);
      }
      return (mask >> (signal - 1)) & 1;
    };
    while (pending()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the signal was never taken";
      std::this_thread::sleep_for(10ms);
    }
    std::string printed;
    char buffer[4096];
    for (ssize_t got; (got = ::read(output[0], buffer, sizeof buffer)) != 0;) {
      if (got < 0 && errno == EINTR) continue;
      ASSERT_GT(got, 0);
      printed.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(output[0]);
    const auto exit = process->waitForExit(60s);
    ASSERT_TRUE(exit.has_value()) << "murmel did not end";

    EXPECT_TRUE(exit->exitedWith(128 + signal)) << exit->describe();
    EXPECT_NE(printed.find(first + "Checking and importing: "), std::string::npos);
    EXPECT_EQ(process->errorLines(),
              std::vector<std::string>{"❌ The import of " + file.string() + " was stopped by " +
                                       (signal == SIGTERM ? "SIGTERM" : "SIGINT") +
                                       ": nothing was added to the model cache"});
    EXPECT_TRUE(modelsFolder().empty()) << "nothing of the import is left";
    EXPECT_EQ(fs::hard_link_count(file), 1u);
  }
}

}  // namespace

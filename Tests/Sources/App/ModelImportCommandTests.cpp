// `murmel --import-model FILE.nemo` as a user runs it on a machine without network and without a
// display: the program itself, started as a child.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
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
    process = std::make_unique<ChildProcess>();
    EXPECT_TRUE(process->start({.command = command,
                                .environment = {{"XDG_DATA_HOME", data().string()},
                                                {"DISPLAY", std::nullopt},
                                                {"WAYLAND_DISPLAY", std::nullopt},
                                                {"QT_QPA_PLATFORM", std::nullopt}}}))
        << process->failure();
    const auto exit = process->waitForExit(120s);
    EXPECT_TRUE(exit.has_value()) << "murmel did not end";
    return exit.value_or(testsupport::ProcessExit{});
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
      {{"--import-model"}, "usage: murmel --import-model FILE.nemo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const auto exit = runMurmel(c.arguments);
    EXPECT_TRUE(exit.exitedWith(1)) << exit.describe() << "\n" << output();
    EXPECT_NE(output().find(c.said), std::string::npos) << output();
    EXPECT_FALSE(fs::exists(data() / "Velnor")) << "the cache stays as it was";
  }
}

}  // namespace

// Whether the program runs from an installation (a prefix's bin folder beside the application's
// desktop entry) or from anywhere else, such as a build folder.

#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/Desktop/Autostart/InstalledProgram.h"
#include "Tests/Support/FileContents.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace {

namespace fs = std::filesystem;
using platform::InstalledProgram;
using testsupport::writeTextFile;

// Lays out a fake prefix inside a temporary directory and asks InstalledProgram which program a
// given running path stands for.
class InstalledProgramTest : public ::testing::Test {
 protected:
  testsupport::TemporaryDirectory root;

  QString path(const std::string& relative) const {
    return QString::fromStdString((root.path() / relative).string());
  }
  void makeProgram(const std::string& relative) {
    writeTextFile(root.path() / relative, "#!/bin/sh\n");
    // owner_all sets the execute bit; a file written without it, as in the last check below,
    // counts as not runnable.
    fs::permissions(root.path() / relative, fs::perms::owner_all);
  }
  // Only the running path varies; the program name and application id are fixed, matching the
  // desktop entry the tests place under share/applications.
  std::optional<QString> installedFor(const std::string& running) const {
    return InstalledProgram::of({.runningProgram = path(running),
                                 .programName = "murmel",
                                 .applicationId = "com.tolvek.murmel"});
  }
};

TEST_F(InstalledProgramTest, AProgramInAPrefixWithItsDesktopEntryRunsInstalled) {
  makeProgram("usr/bin/murmel");
  writeTextFile(root.path() / "usr/share/applications/com.tolvek.murmel.desktop", "x");
  makeProgram("src/murmel/build/murmel");

  struct Row {
    const char* name;
    std::string running;
    std::optional<QString> installed;
  };
  // A running path ending in " (deleted)", as Linux reports for an executable replaced on disk,
  // still maps to the installed program.
  const Row rows[] = {
      {"the installed program", "usr/bin/murmel", path("usr/bin/murmel")},
      {"replaced by an upgrade while running", "usr/bin/murmel (deleted)", path("usr/bin/murmel")},
      {"a build folder", "src/murmel/build/murmel", std::nullopt},
  };
  // The result is the installed program's path, not the running one, or nothing when the program
  // runs from elsewhere.
  for (const Row& row : rows) EXPECT_EQ(installedFor(row.running), row.installed) << row.name;
}

TEST_F(InstalledProgramTest, WithoutTheDesktopEntryOrTheInstalledProgramItRunsFromWhereItIs) {
  makeProgram("opt/bin/murmel");
  EXPECT_EQ(installedFor("opt/bin/murmel"), std::nullopt) << "no desktop entry beside it";

  writeTextFile(root.path() / "usr/share/applications/com.tolvek.murmel.desktop", "x");
  makeProgram("usr/bin/murmel-old");
  // murmel-old sits beside the desktop entry, but the program looked for is murmel, which does not
  // exist yet.
  EXPECT_EQ(installedFor("usr/bin/murmel-old"), std::nullopt) << "no installed program";

  // Now usr/bin/murmel exists, but without the execute bit.
  writeTextFile(root.path() / "usr/bin/murmel", "not executable");
  EXPECT_EQ(installedFor("usr/bin/murmel-old"), std::nullopt) << "installed program not runnable";
}

}  // namespace

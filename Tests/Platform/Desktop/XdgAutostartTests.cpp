// Launch at login through an autostart entry: the entry's text, its status as desktops write it,
// an entry whose program is gone, the entry of the application's former id, and failures.

#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/Desktop/Autostart/XdgAutostart.h"
#include "Tests/Support/FileContents.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace {

namespace fs = std::filesystem;
using platform::XdgAutostart;
using testsupport::contentOf;
using testsupport::writeTextFile;

// Each test gets its own config home and program folder, so both entries start absent. Members are
// built in declaration order: programs must come before program, and configHome and program before
// autostart, which reads both.
class XdgAutostartTest : public ::testing::Test {
 protected:
  testsupport::TemporaryDirectory configHome;
  // A program that exists: the entry it writes starts something.
  testsupport::TemporaryDirectory programs;
  // The folder name holds a space and a percent sign, so the entry's Exec line must quote the path
  // and write each % as %%, as the first test expects.
  QString program = QString::fromStdString((programs.path() / "My Apps 100%/murmel").string());
  // Entry files are the id plus .desktop under configHome/autostart, for both the current id and
  // the former one, as entry() and formerEntry() spell out.
  XdgAutostart autostart{{.applicationId = "com.tolvek.murmel",
                          .program = program,
                          .configHome = configHome.path(),
                          .formerApplicationIds = {"com.tolvek.murmel.mac"}}};

  void SetUp() override {
    // The program is written as a shell script with owner read, write and execute bits, so a
    // registered entry points at an existing program and missingProgram() stays empty.
    writeTextFile(program.toStdString(), "#!/bin/sh\n");
    fs::permissions(program.toStdString(), fs::perms::owner_all);
  }
  fs::path entry() const { return configHome.path() / "autostart/com.tolvek.murmel.desktop"; }
  fs::path formerEntry() const {
    return configHome.path() / "autostart/com.tolvek.murmel.mac.desktop";
  }
};

TEST_F(XdgAutostartTest, RegisterWritesTheEntryAndUnregisterRemovesIt) {
  EXPECT_FALSE(autostart.isEnabled());
  // An empty optional means success; a failure comes back as a message, as the last test shows.
  EXPECT_EQ(autostart.registerItem(), std::nullopt);
  EXPECT_EQ(autostart.entryPath(), entry());
  // Expected Exec value: the path in double quotes, with "100%" written as "100%%".
  const std::string exec = "\"" + (programs.path() / "My Apps 100%%/murmel").string() + "\"";
  EXPECT_EQ(contentOf(entry()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=murmel\n"
            "Comment=Offline dictation\n"
            "Icon=com.tolvek.murmel\n"
            "Exec=" +
                exec +
                "\n"
                "Terminal=false\n"
                "X-GNOME-Autostart-enabled=true\n");
  EXPECT_TRUE(autostart.isEnabled());
  EXPECT_EQ(autostart.missingProgram(), std::nullopt);

  EXPECT_EQ(autostart.unregisterItem(), std::nullopt);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(autostart.isEnabled());
  EXPECT_EQ(autostart.unregisterItem(), std::nullopt) << "nothing to remove is no failure";
}

// Each row overwrites the same entry file. Only keys in the [Desktop Entry] group count, and
// spaces around = are ignored. An entry without a usable Exec is off. missingProgram() stays empty
// in every row, since each Exec is either sh or absent.
TEST_F(XdgAutostartTest, StatusFollowsWhatDesktopsWriteIntoTheEntry) {
  struct Row {
    const char* name;
    std::string text;
    bool enabled;
  };
  // "sh" is found on the search path, as desktops look a bare name up.
  const Row rows[] = {
      {"Hidden=true", "[Desktop Entry]\nType=Application\nExec=sh\nHidden=true\n", false},
      {"Hidden=false", "[Desktop Entry]\nType=Application\nExec=sh\nHidden=false\n", true},
      {"spaces around =", "[Desktop Entry]\nExec = sh\nHidden = true\n", false},
      {"switched off in GNOME", "[Desktop Entry]\nExec=sh\nX-GNOME-Autostart-enabled=false\n",
       false},
      {"Hidden in another group", "[Desktop Entry]\nExec=sh\n[Desktop Action quit]\nHidden=true\n",
       true},
      {"no Exec", "[Desktop Entry]\nType=Application\n", false},
      {"an empty Exec", "[Desktop Entry]\nExec=\n", false},
      {"not an entry", "hello\n", false},
  };
  for (const Row& row : rows) {
    writeTextFile(entry(), row.text);
    EXPECT_EQ(autostart.isEnabled(), row.enabled) << row.name;
    EXPECT_EQ(autostart.missingProgram(), std::nullopt) << row.name;
  }
}

TEST_F(XdgAutostartTest, AnEntryWhoseProgramIsGoneStartsNothingAndNamesIt) {
  struct Row {
    const char* name;
    std::string exec;
    std::optional<QString> missing;
  };
  // Each row is an Exec naming a program that cannot run: a quoted absolute path that no longer
  // exists, a bare name with arguments, where only the first word is reported, and a folder, which
  // exists but is not a program.
  const Row rows[] = {
      {"deleted build folder", "\"/home/ann/src/murmel 2/build/murmel\"",
       "/home/ann/src/murmel 2/build/murmel"},
      {"name on no search path", "murmel-that-is-nowhere --x", "murmel-that-is-nowhere"},
      {"a folder, not a program", "/tmp", "/tmp"},
  };
  for (const Row& row : rows) {
    writeTextFile(entry(), "[Desktop Entry]\nExec=" + row.exec + "\n");
    EXPECT_FALSE(autostart.isEnabled()) << row.name;
    EXPECT_EQ(autostart.missingProgram(), row.missing) << row.name;
  }

  writeTextFile(entry(), "[Desktop Entry]\nExec=/gone/murmel\nHidden=true\n");
  EXPECT_EQ(autostart.missingProgram(), std::nullopt) << "an entry switched off starts nothing";

  // Registering overwrites the switched-off entry with one for the fixture's program, so the same
  // status check now succeeds.
  EXPECT_EQ(autostart.registerItem(), std::nullopt);
  EXPECT_TRUE(autostart.isEnabled()) << "switching on again writes an entry for this program";
}

TEST_F(XdgAutostartTest, RegisterReplacesAnEntrySwitchedOff) {
  writeTextFile(entry(), "[Desktop Entry]\nExec=/old/murmel\nHidden=true\n");
  EXPECT_EQ(autostart.registerItem(), std::nullopt);
  EXPECT_TRUE(autostart.isEnabled());
  // The rewritten entry has no Hidden key at all, not even Hidden=false.
  EXPECT_EQ(contentOf(entry()).find("Hidden"), std::string::npos);
}

// While our entry is absent, the former id's entry decides status and missing program. Registering
// deletes it, unregistering deletes both, and a former entry written while ours exists is ignored.
TEST_F(XdgAutostartTest, TheFormerIdsEntryStandsInUntilOursReplacesIt) {
  writeTextFile(formerEntry(), "[Desktop Entry]\nExec=sh\n");
  EXPECT_TRUE(autostart.isEnabled());

  EXPECT_EQ(autostart.registerItem(), std::nullopt);
  EXPECT_FALSE(fs::exists(formerEntry())) << "no second entry starts the program";
  EXPECT_TRUE(autostart.isEnabled());

  writeTextFile(formerEntry(), "[Desktop Entry]\nExec=/gone/murmel\n");
  EXPECT_TRUE(autostart.isEnabled()) << "ours decides once it exists";
  EXPECT_EQ(autostart.missingProgram(), std::nullopt);

  EXPECT_EQ(autostart.unregisterItem(), std::nullopt);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(fs::exists(formerEntry()));
  EXPECT_FALSE(autostart.isEnabled());

  writeTextFile(formerEntry(), "[Desktop Entry]\nExec=/gone/murmel\n");
  // With ours gone again, the former entry's program is reported as the unquoted path from its
  // Exec.
  EXPECT_EQ(autostart.missingProgram(), "/gone/murmel");
}

// Each failure is forced through the filesystem: a plain file where the autostart folder must be
// created, then a non-empty folder where the entry file must be removed.
TEST_F(XdgAutostartTest, FailuresSayWhatWentWrong) {
  // A file where the autostart folder should be.
  writeTextFile(configHome.path() / "autostart", "not a folder");
  std::optional<QString> failure = autostart.registerItem();
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(failure->startsWith("Could not create the folder ")) << failure->toStdString();
  EXPECT_FALSE(autostart.isEnabled());

  fs::remove(configHome.path() / "autostart");
  fs::create_directories(entry());  // a folder cannot be removed as the entry
  // A file inside keeps the folder non-empty, so removing the entry path fails.
  writeTextFile(entry() / "inside", "x");
  failure = autostart.unregisterItem();
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(failure->startsWith("Could not remove ")) << failure->toStdString();
}

}  // namespace

// Launch at login through an autostart entry: the entry's text with its quoted Exec line, its
// status as desktops write it, and failures.

#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/Desktop/XdgAutostart.h"
#include "Tests/Support/FileContents.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace {

namespace fs = std::filesystem;
using platform::XdgAutostart;
using testsupport::contentOf;
using testsupport::writeTextFile;

TEST(XdgAutostartExecTest, QuotesAndEscapesByTheDesktopEntryRules) {
  struct Row {
    const char* name;
    QString program;
    QString exec;
  };
  const Row rows[] = {
      {"plain", "/usr/bin/murmel", "/usr/bin/murmel"},
      {"percent outside quotes", "/opt/100%/murmel", "/opt/100%%/murmel"},
      {"spaces and a percent sign", "/home/ann/My Apps/murmel 100%/murmel",
       "\"/home/ann/My Apps/murmel 100%%/murmel\""},
      // Inside quotes $ is escaped with a backslash, which the string escapes double.
      {"dollar", "/opt/$HOME/murmel", "\"/opt/\\\\$HOME/murmel\""},
      {"backslash", "/opt/a\\b/murmel", "\"/opt/a\\\\\\\\b/murmel\""},
      {"double quote", "/opt/say \"hi\"/murmel", "\"/opt/say \\\\\"hi\\\\\"/murmel\""},
      {"backtick", "/opt/`id`/murmel", "\"/opt/\\\\`id\\\\`/murmel\""},
      {"single quote", "/opt/ann's/murmel", "\"/opt/ann's/murmel\""},
      {"line break", "/opt/a\nb/murmel", "\"/opt/a\\nb/murmel\""},
      {"other reserved characters", "/opt/a;b|c&d<e>f~g*h?i#j(k)/murmel",
       "\"/opt/a;b|c&d<e>f~g*h?i#j(k)/murmel\""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(XdgAutostart::execLine({row.program}), row.exec) << row.name;
  }
}

class XdgAutostartTest : public ::testing::Test {
 protected:
  testsupport::TemporaryDirectory configHome;
  XdgAutostart autostart{"com.tolvek.murmel.mac", "/home/ann/My Apps/murmel 100%/murmel",
                         configHome.path()};
  fs::path entry() const { return configHome.path() / "autostart/com.tolvek.murmel.mac.desktop"; }
};

TEST_F(XdgAutostartTest, RegisterWritesTheEntryAndUnregisterRemovesIt) {
  EXPECT_FALSE(autostart.isEnabled());
  EXPECT_EQ(autostart.registerItem(), std::nullopt);
  EXPECT_EQ(autostart.entryPath(), entry());
  EXPECT_EQ(contentOf(entry()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=murmel\n"
            "Comment=Offline dictation\n"
            "Exec=\"/home/ann/My Apps/murmel 100%%/murmel\"\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_TRUE(autostart.isEnabled());

  EXPECT_EQ(autostart.unregisterItem(), std::nullopt);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(autostart.isEnabled());
  EXPECT_EQ(autostart.unregisterItem(), std::nullopt) << "nothing to remove is no failure";
}

TEST_F(XdgAutostartTest, StatusFollowsWhatDesktopsWriteIntoTheEntry) {
  struct Row {
    const char* name;
    std::string text;
    bool enabled;
  };
  const Row rows[] = {
      {"Hidden=true", "[Desktop Entry]\nType=Application\nExec=murmel\nHidden=true\n", false},
      {"Hidden=false", "[Desktop Entry]\nType=Application\nExec=murmel\nHidden=false\n", true},
      {"spaces around =", "[Desktop Entry]\nExec = murmel\nHidden = true\n", false},
      {"switched off in GNOME", "[Desktop Entry]\nExec=murmel\nX-GNOME-Autostart-enabled=false\n",
       false},
      {"Hidden in another group",
       "[Desktop Entry]\nExec=murmel\n[Desktop Action quit]\nHidden=true\n", true},
      {"no Exec", "[Desktop Entry]\nType=Application\n", false},
      {"not an entry", "hello\n", false},
  };
  for (const Row& row : rows) {
    writeTextFile(entry(), row.text);
    EXPECT_EQ(autostart.isEnabled(), row.enabled) << row.name;
  }
}

TEST_F(XdgAutostartTest, RegisterReplacesAnEntrySwitchedOff) {
  writeTextFile(entry(), "[Desktop Entry]\nExec=/old/murmel\nHidden=true\n");
  EXPECT_EQ(autostart.registerItem(), std::nullopt);
  EXPECT_TRUE(autostart.isEnabled());
  EXPECT_EQ(contentOf(entry()).find("Hidden"), std::string::npos);
}

TEST_F(XdgAutostartTest, FailuresSayWhatWentWrong) {
  // A file where the autostart folder should be.
  writeTextFile(configHome.path() / "autostart", "not a folder");
  std::optional<QString> failure = autostart.registerItem();
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(failure->startsWith("Could not create the folder ")) << failure->toStdString();
  EXPECT_FALSE(autostart.isEnabled());

  fs::remove(configHome.path() / "autostart");
  fs::create_directories(entry());  // a folder cannot be removed as the entry
  writeTextFile(entry() / "inside", "x");
  failure = autostart.unregisterItem();
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(failure->startsWith("Could not remove ")) << failure->toStdString();
}

}  // namespace

// The Exec value of a desktop entry: quoting and escaping by the Desktop Entry rules, and reading
// such values back, as desktops and our own autostart entries write them.

#include <gtest/gtest.h>

#include "Platform/Desktop/Autostart/DesktopEntryExec.h"

namespace {

using platform::DesktopEntryExec;

TEST(DesktopEntryExecTest, QuotesAndEscapesByTheDesktopEntryRulesAndReadsItBack) {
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
    EXPECT_EQ(DesktopEntryExec::line({row.program}), row.exec) << row.name;
    EXPECT_EQ(DesktopEntryExec::arguments(row.exec), QStringList{row.program}) << row.name;
  }
}

TEST(DesktopEntryExecTest, ReadsTheValuesDesktopsWrite) {
  struct Row {
    const char* name;
    QString exec;
    QStringList arguments;
  };
  const Row rows[] = {
      {"arguments and a field code", "murmel --hidden %U", {"murmel", "--hidden", "%U"}},
      {"runs of spaces", "  /usr/bin/murmel   -x ", {"/usr/bin/murmel", "-x"}},
      {"quoted program with arguments", "\"/a b/murmel\" --x", {"/a b/murmel", "--x"}},
      // The string value's escapes come first, then the quoting.
      {"escaped space inside quotes", "\"/a\\sb/murmel\"", {"/a b/murmel"}},
      {"escaped space outside quotes separates", "murmel\\s--x", {"murmel", "--x"}},
      {"empty quoted argument", "murmel \"\"", {"murmel", ""}},
      {"unterminated quote", "\"/a b/murmel", {"/a b/murmel"}},
      {"nothing", "", {}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(DesktopEntryExec::arguments(row.exec), row.arguments) << row.name;
  }
}

}  // namespace

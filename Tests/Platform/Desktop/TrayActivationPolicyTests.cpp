// The taskbar entry and the tray icon with its menu, and a desktop without a tray.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QWidget>

#include "Platform/Desktop/Windows/TrayActivationPolicy.h"
#include "Tests/Support/App/CapturedConsole.h"
#include "Tests/Support/App/GuiApplication.h"

namespace {

using platform::ActivationPolicy;
using platform::TrayActivationPolicy;

class TrayActivationPolicyTest : public ::testing::Test {
 protected:
  // Each callback records a word in `requests`, so a test can see which callbacks ran and in what
  // order. Tray availability is fixed by the argument.
  TrayActivationPolicy::Settings settings(bool trayAvailable) {
    return {.icon = QIcon(),
            .toolTip = "murmel",
            .showWindow = [this] { requests.push_back("window"); },
            .showSettings = [this] { requests.push_back("settings"); },
            .quit = [this] { requests.push_back("quit"); },
            .trayAvailable = [trayAvailable] { return trayAvailable; }};
  }

  // A QApplication has to exist before any QWidget is built, and members are built in the order
  // they are declared.
  QApplication& application = testsupport::guiApplication();  // before the window
  // Captures what the policy prints, so tests can check its warnings.
  testsupport::CapturedConsole console;
  QWidget window;
  std::vector<std::string> requests;
};

TEST_F(TrayActivationPolicyTest, AccessoryTradesTheTaskbarEntryForATrayIcon) {
  TrayActivationPolicy policy(settings(true));
  policy.setActivationPolicy(ActivationPolicy::Policy::accessory);
  window.show();
  // The window is already shown when it is added, so this checks that a window already on screen
  // loses its taskbar entry without being hidden.
  policy.addWindow(&window);
  EXPECT_TRUE(policy.isTrayIconVisible());
  EXPECT_FALSE(policy.isWindowInTaskbar());
  EXPECT_TRUE(window.isVisible()) << "a shown window stays shown";

  policy.setActivationPolicy(ActivationPolicy::Policy::regular);
  EXPECT_FALSE(policy.isTrayIconVisible());
  EXPECT_TRUE(policy.isWindowInTaskbar());
  EXPECT_TRUE(window.isVisible());
  // When a tray is available, nothing is printed.
  EXPECT_TRUE(console.outLines().empty());
}

TEST_F(TrayActivationPolicyTest, TrayMenuOpensTheWindowTheSettingsOrQuits) {
  TrayActivationPolicy policy(settings(true));
  policy.addWindow(&window);
  policy.setActivationPolicy(ActivationPolicy::Policy::accessory);

  std::vector<std::string> titles;
  // Separators are skipped. Triggering each remaining action in menu order must call the matching
  // callbacks in that same order.
  for (QAction* action : policy.trayMenu().actions()) {
    if (action->isSeparator()) continue;
    titles.push_back(action->text().toStdString());
    action->trigger();
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Open murmel", "Settings…", "Quit murmel"}));
  EXPECT_EQ(requests, (std::vector<std::string>{"window", "settings", "quit"}));
}

TEST_F(TrayActivationPolicyTest, WithoutATrayTheTaskbarEntryStays) {
  TrayActivationPolicy policy(settings(false));
  policy.addWindow(&window);
  policy.setActivationPolicy(ActivationPolicy::Policy::accessory);
  // Asking for accessory a second time still prints the warning only once, as the single expected
  // line below shows.
  policy.setActivationPolicy(ActivationPolicy::Policy::accessory);
  EXPECT_FALSE(policy.isTrayIconVisible());
  EXPECT_TRUE(policy.isWindowInTaskbar());
  EXPECT_EQ(
      console.outLines(),
      (std::vector<std::string>{"⚠️  No system tray on this desktop: the taskbar icon stays"}));
}

}  // namespace

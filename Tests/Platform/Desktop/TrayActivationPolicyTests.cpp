// The taskbar entry and the tray icon, and a desktop without a tray.

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "Platform/Desktop/TrayActivationPolicy.h"
#include "Tests/Support/App/CapturedConsole.h"
#include "Tests/Support/App/GuiApplication.h"

namespace {

using platform::ActivationPolicy;
using platform::TrayActivationPolicy;

class TrayActivationPolicyTest : public ::testing::Test {
 protected:
  TrayActivationPolicy::Settings settings(bool trayAvailable) {
    return {.icon = QIcon(),
            .toolTip = "murmel",
            .showWindow = [this] { ++windowRequests; },
            .trayAvailable = [trayAvailable] { return trayAvailable; }};
  }

  QApplication& application = testsupport::guiApplication();  // before the window
  testsupport::CapturedConsole console;
  QWidget window;
  int windowRequests = 0;
};

TEST_F(TrayActivationPolicyTest, AccessoryTradesTheTaskbarEntryForATrayIcon) {
  TrayActivationPolicy policy(settings(true));
  policy.setActivationPolicy(ActivationPolicy::Policy::accessory);
  window.show();
  policy.setWindow(&window);
  EXPECT_TRUE(policy.isTrayIconVisible());
  EXPECT_FALSE(policy.isWindowInTaskbar());
  EXPECT_TRUE(window.isVisible()) << "a shown window stays shown";

  policy.setActivationPolicy(ActivationPolicy::Policy::regular);
  EXPECT_FALSE(policy.isTrayIconVisible());
  EXPECT_TRUE(policy.isWindowInTaskbar());
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(console.outLines().empty());
}

TEST_F(TrayActivationPolicyTest, WithoutATrayTheTaskbarEntryStays) {
  TrayActivationPolicy policy(settings(false));
  policy.setWindow(&window);
  policy.setActivationPolicy(ActivationPolicy::Policy::accessory);
  policy.setActivationPolicy(ActivationPolicy::Policy::accessory);
  EXPECT_FALSE(policy.isTrayIconVisible());
  EXPECT_TRUE(policy.isWindowInTaskbar());
  EXPECT_EQ(
      console.outLines(),
      (std::vector<std::string>{"⚠️  No system tray on this desktop: the taskbar icon stays"}));
}

}  // namespace

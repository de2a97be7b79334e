/*
 * Checks that OverlayWindow is a frameless, always-on-top tool window that never takes focus or
 * pointer input, and that it obeys the screen lock reported by FakeSystemEvents. While locked,
 * show() only records the wish (isWanted) and keeps the window invisible. Unlock shows the windows
 * still wanted and leaves those hidden during the lock, or never shown, invisible.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "Sources/Indicators/OverlayWindow.h"
#include "Tests/Support/App/FakeSystemEvents.h"
#include "Tests/Support/App/TestApplication.h"

namespace {

class OverlayWindowTest : public ::testing::Test {
 protected:
  // Runs before each test, so the offscreen application exists before any widget is built.
  void SetUp() override { testsupport::TestApplication::offscreen(); }
  // Shared by every window in a test, so one lock() or unlock() reaches them all.
  testsupport::FakeSystemEvents systemEvents;
};

TEST_F(OverlayWindowTest, IsAFramelessTranslucentWindowThatNeverTakesFocusOrInput) {
  murmel::OverlayWindow window(systemEvents);
  Qt::WindowFlags flags = window.windowFlags();
  for (Qt::WindowType flag : {Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint,
                              Qt::WindowDoesNotAcceptFocus, Qt::WindowTransparentForInput}) {
    // Streaming the flag names the missing one in the failure message.
    EXPECT_TRUE(flags.testFlag(flag)) << flag;
  }
  EXPECT_EQ(window.windowType(), Qt::Tool);  // no taskbar entry
  EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(window.testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(window.focusPolicy(), Qt::NoFocus);
}

TEST_F(OverlayWindowTest, StaysHiddenWhileTheScreenIsLockedAndShowsAtTheUnlock) {
  murmel::OverlayWindow shown(systemEvents);
  murmel::OverlayWindow hiddenDuringLock(systemEvents);
  murmel::OverlayWindow shownDuringLock(systemEvents);
  murmel::OverlayWindow neverShown(systemEvents);
  shown.show();
  hiddenDuringLock.show();
  EXPECT_TRUE(shown.isVisible());

  systemEvents.lock();
  EXPECT_FALSE(shown.isVisible());
  EXPECT_TRUE(shown.isWanted());
  // Hiding while locked clears the wish, so the unlock below must not bring this window back.
  hiddenDuringLock.hide();
  shownDuringLock.show();
  EXPECT_FALSE(shownDuringLock.isVisible());
  EXPECT_TRUE(shownDuringLock.isWanted());

  systemEvents.unlock();
  EXPECT_TRUE(shown.isVisible());
  EXPECT_TRUE(shownDuringLock.isVisible());
  EXPECT_FALSE(hiddenDuringLock.isVisible());
  EXPECT_FALSE(hiddenDuringLock.isWanted());
  EXPECT_FALSE(neverShown.isVisible());
}

}  // namespace

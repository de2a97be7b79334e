// The program's windows under a real window manager (openbox on a private X server), beside
// another program's window: a minimized window brought back to the front, and the keyboard handed
// back to a window when its dialog closes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Desktop/Windows/X11TaskbarEntry.h"
#include "Sources/Windows/Onboarding/PermissionCard.h"
#include "Sources/Windows/UI/WindowFocus.h"
#include "Tests/Support/App/ChildProcess.h"
#include "Tests/Support/App/PagerActivation.h"
#include "Tests/Support/App/RecordingSettingsOpener.h"
#include "Tests/Support/App/TestApplication.h"
#include "Tests/Support/App/XvfbServer.h"

// Xlib last: its macros (None, Bool, Status, KeyPress) would break Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using murmel::ui::WindowFocus;

class WindowFocusOnX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xvfb.start()) GTEST_SKIP() << xvfb.failure();
    testsupport::TestApplication::onDisplay(xvfb.display());
    observer = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(observer, nullptr);
    // Another program, which had the keyboard before ours.
    auto environment = xvfb.environment();
    environment.push_back({"QT_QPA_PLATFORM", "xcb"});
    ASSERT_TRUE(otherProgram.start(
        {.command = {testsupport::testProgram("TextFieldProgram")}, .environment = environment}))
        << otherProgram.failure();
    auto ready = otherProgram.waitForOutput("ready ", std::chrono::seconds(20));
    ASSERT_TRUE(ready) << "the other program did not get the keyboard";
    otherWindow = std::stoul(ready->substr(6));
  }
  void TearDown() override {
    otherProgram.stop();
    if (observer != nullptr) XCloseDisplay(observer);
  }

  // The window the window manager names as the active one.
  unsigned long activeWindow() const {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    unsigned long active = 0;
    if (XGetWindowProperty(observer, DefaultRootWindow(observer),
                           XInternAtom(observer, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data != nullptr && count == 1) {
      active = *reinterpret_cast<unsigned long*>(data);
    }
    if (data != nullptr) XFree(data);
    return active;
  }
  bool isOnScreen(const QWidget& window) const {
    XWindowAttributes attributes{};
    XGetWindowAttributes(observer, window.winId(), &attributes);
    return attributes.map_state == IsViewable;
  }
  static bool waitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, 10000);
  }

  // What the user does: a key typed on the keyboard, into whichever window has it.
  void typeKey(unsigned long keysym) {
    KeyCode code = XKeysymToKeycode(observer, keysym);
    XTestFakeKeyEvent(observer, code, True, CurrentTime);
    XTestFakeKeyEvent(observer, code, False, CurrentTime);
    XFlush(observer);
  }

  // Shown, and made active as the user makes a window active: through the window manager, as a
  // pager asks it to. (An activation of the program's own could reach the window manager late,
  // and undo what the test does next.)
  void showActive(QWidget& window) {
    window.show();
    ASSERT_TRUE(waitFor([&] { return isOnScreen(window); }));
    testsupport::activateAsPager(observer, window.winId());
    ASSERT_TRUE(waitFor([&] {
      return activeWindow() == window.winId() && window.isActiveWindow();
    })) << "the window did not become the active one";
  }

  testsupport::XvfbServer xvfb{testsupport::XvfbServer::Options{.windowManager = true}};
  Display* observer = nullptr;
  testsupport::ChildProcess otherProgram;
  unsigned long otherWindow = 0;
};

TEST_F(WindowFocusOnX11Test, AMinimizedWindowComesBackToTheFront) {
  QWidget window;
  window.setWindowTitle(QStringLiteral("murmel"));
  window.resize(400, 300);
  showActive(window);

  // What a window's minimize button asks of the window manager.
  XIconifyWindow(observer, window.winId(), DefaultScreen(observer));
  XFlush(observer);
  ASSERT_TRUE(waitFor([&] { return !isOnScreen(window) && window.isMinimized(); }))
      << "the window manager did not minimize the window";

  WindowFocus::bringToFront(window);
  EXPECT_TRUE(waitFor([&] { return isOnScreen(window) && activeWindow() == window.winId(); }))
      << "the window stayed minimized";
  EXPECT_FALSE(window.isMinimized());
}

// Our windows are kept out of the taskbar while the tray icon stands for them; the window
// manager then hands the focus of a closed dialog to the other program's window.
TEST_F(WindowFocusOnX11Test, ADialogHandsTheKeyboardBackToItsWindowWhenItCloses) {
  testsupport::RecordingSettingsOpener noSettingsProgram;
  noSettingsProgram.opens = false;
  murmel::PermissionCard card({.icon = QStringLiteral("keyboard"),
                               .title = QStringLiteral("Input Monitoring"),
                               .subtitle = QStringLiteral("Reads the dictation key"),
                               .pane = platform::SettingsPane::inputDevices},
                              noSettingsProgram);
  card.winId();
  platform::X11TaskbarEntry::setShown(card, false);
  showActive(card);

  card.openButton().click();
  QMessageBox* note = nullptr;
  ASSERT_TRUE(waitFor([&] {
    note = card.findChild<QMessageBox*>(QStringLiteral("permissionHelp"));
    return note != nullptr && activeWindow() == note->winId();
  })) << "the note did not come up in front";

  typeKey(XK_Return);
  EXPECT_TRUE(waitFor([&] { return activeWindow() == card.winId(); }))
      << "the keyboard went to window " << activeWindow() << " (the other program's is "
      << otherWindow << ")";
}

}  // namespace

// The taskbar entry on a real X server: the skip-taskbar state written before the window is
// mapped (and kept by Qt when it maps it), asked of the window manager while it is mapped, and
// written again after a window manager dropped it on hiding.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Desktop/Windows/TrayActivationPolicy.h"
#include "Platform/Desktop/Windows/X11TaskbarEntry.h"
#include "Tests/Support/App/CapturedConsole.h"
#include "Tests/Support/App/TestApplication.h"
#include "Tests/Support/App/X11AtomList.h"
#include "Tests/Support/App/XvfbServer.h"

// Xlib after Qt: its macros (Bool, Status, None) break Qt's headers.
#include <X11/Xlib.h>

namespace {

using platform::ActivationPolicy;
using platform::TrayActivationPolicy;

// A state change a client asked of the window manager.
struct StateRequest {
  unsigned long window = 0;
  long action = -1;  // 0 remove, 1 add
  std::string state;
};

// One X server for the suite, and a connection of our own that looks at it the way a window
// manager and a taskbar would: it reads the windows' states and receives the requests sent to
// the root window.
class TaskbarEntryOnX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<testsupport::XvfbServer>();
    if (!server_->start()) return;
    observer_ = XOpenDisplay(server_->display().c_str());
    if (observer_ != nullptr) {
      XSelectInput(observer_, DefaultRootWindow(observer_), SubstructureNotifyMask);
      XSync(observer_, False);
    }
  }
  static void TearDownTestSuite() {
    testsupport::TestApplication::end();
    if (observer_ != nullptr) XCloseDisplay(observer_);
    observer_ = nullptr;
    server_.reset();
  }
  void SetUp() override {
    if (observer_ == nullptr) GTEST_SKIP() << "no X server: " << server_->failure();
    testsupport::TestApplication::onDisplay(server_->display());
    requests();  // nothing left over from an earlier test
    window = std::make_unique<QWidget>();
    window->resize(200, 100);
  }
  void TearDown() override { window.reset(); }

  TrayActivationPolicy::Settings settings() {
    QPixmap icon(16, 16);
    icon.fill(Qt::red);
    return {.icon = QIcon(icon), .toolTip = "murmel", .trayAvailable = [] { return true; }};
  }

  void showAndWait() {
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  void hideAndWait() {
    window->hide();
    QApplication::processEvents();
    ASSERT_TRUE(waitFor([&] { return mapState() == IsUnmapped; }));
  }

  unsigned long native() const { return static_cast<unsigned long>(window->winId()); }

  int mapState() const {
    XWindowAttributes attributes{};
    XGetWindowAttributes(observer_, native(), &attributes);
    return attributes.map_state;
  }

  std::vector<std::string> states() const {
    settle();
    return testsupport::atomNames(observer_, native(), "_NET_WM_STATE");
  }
  bool skipsTaskbar() const {
    auto names = states();
    return std::find(names.begin(), names.end(), "_NET_WM_STATE_SKIP_TASKBAR") != names.end();
  }

  // What a window manager does when a window is withdrawn.
  void forgetStates() {
    XDeleteProperty(observer_, native(), XInternAtom(observer_, "_NET_WM_STATE", False));
    XSync(observer_, False);
  }

  // The X server takes the requests of two connections in no fixed order: what the program sent
  // (its state property, its request to the window manager) is certain to have been processed,
  // and its events queued for the observer, only once a round trip on the program's own
  // connection has returned. Without it a loaded server can answer the observer first.
  static void settle() {
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
      XSync(x11->display(), False);
    }
    XSync(observer_, False);
  }

  // The state requests that reached the root window so far.
  static std::vector<StateRequest> requests() {
    std::vector<StateRequest> seen;
    settle();
    while (XPending(observer_) > 0) {
      XEvent event;
      XNextEvent(observer_, &event);
      if (event.type != ClientMessage ||
          event.xclient.message_type != XInternAtom(observer_, "_NET_WM_STATE", False)) {
        continue;
      }
      char* name = XGetAtomName(observer_, static_cast<Atom>(event.xclient.data.l[1]));
      seen.push_back({.window = event.xclient.window,
                      .action = event.xclient.data.l[0],
                      .state = name != nullptr ? name : ""});
      if (name != nullptr) XFree(name);
    }
    return seen;
  }
  std::optional<StateRequest> nextRequest() {
    std::vector<StateRequest> seen;
    (void)waitFor([&] {
      QApplication::processEvents();
      for (auto& request : requests()) seen.push_back(request);
      return !seen.empty();
    });
    if (seen.size() != 1) return std::nullopt;
    return seen.front();
  }

  static bool waitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, 5000);
  }

  static inline std::unique_ptr<testsupport::XvfbServer> server_;
  static inline Display* observer_ = nullptr;
  testsupport::CapturedConsole console;
  std::unique_ptr<QWidget> window;
};

TEST_F(TaskbarEntryOnX11Test, AccessoryWindowIsMappedWithTheSkipTaskbarState) {
  TrayActivationPolicy policy(settings());
  policy.setActivationPolicy(ActivationPolicy::Policy::accessory);
  policy.addWindow(window.get());
  showAndWait();
  EXPECT_TRUE(skipsTaskbar()) << testing::PrintToString(states());
  EXPECT_FALSE(platform::X11TaskbarEntry::isShown(*window));

  // A window manager drops the states of a hidden window; the next showing writes it again.
  hideAndWait();
  forgetStates();
  showAndWait();
  EXPECT_TRUE(skipsTaskbar()) << testing::PrintToString(states());
}

TEST_F(TaskbarEntryOnX11Test, EveryWindowAddedFollowsThePolicy) {
  TrayActivationPolicy policy(settings());
  policy.addWindow(window.get());
  QWidget settingsWindow;
  settingsWindow.resize(200, 300);
  policy.setActivationPolicy(ActivationPolicy::Policy::accessory);
  policy.addWindow(&settingsWindow);  // made later, on first use
  showAndWait();
  settingsWindow.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&settingsWindow));
  EXPECT_TRUE(skipsTaskbar());
  EXPECT_FALSE(platform::X11TaskbarEntry::isShown(settingsWindow));
}

TEST_F(TaskbarEntryOnX11Test, RegularWindowKeepsItsEntry) {
  TrayActivationPolicy policy(settings());
  policy.addWindow(window.get());
  showAndWait();
  EXPECT_FALSE(skipsTaskbar()) << testing::PrintToString(states());
  EXPECT_TRUE(platform::X11TaskbarEntry::isShown(*window));
  EXPECT_TRUE(requests().empty()) << "nothing to ask";
}

TEST_F(TaskbarEntryOnX11Test, ShownWindowAsksTheWindowManagerToDropAndRestoreTheEntry) {
  TrayActivationPolicy policy(settings());
  policy.addWindow(window.get());
  showAndWait();
  requests();

  policy.setActivationPolicy(ActivationPolicy::Policy::accessory);
  auto added = nextRequest();
  ASSERT_TRUE(added);
  EXPECT_EQ(added->window, native());
  EXPECT_EQ(added->action, 1);
  EXPECT_EQ(added->state, "_NET_WM_STATE_SKIP_TASKBAR");
  EXPECT_TRUE(window->isVisible()) << "the window stays where it is";

  policy.setActivationPolicy(ActivationPolicy::Policy::regular);
  auto removed = nextRequest();
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->window, native());
  EXPECT_EQ(removed->action, 0);
  EXPECT_EQ(removed->state, "_NET_WM_STATE_SKIP_TASKBAR");

  // Hidden meanwhile: the state waits in the property for the next showing.
  hideAndWait();
  policy.setActivationPolicy(ActivationPolicy::Policy::accessory);
  EXPECT_TRUE(skipsTaskbar());
  EXPECT_TRUE(requests().empty());
}

}  // namespace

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
#include <set>
#include <string>
#include <vector>

#include "Platform/Desktop/Windows/TrayActivationPolicy.h"
#include "Platform/Desktop/Windows/X11TaskbarEntry.h"
#include "Tests/Support/App/CapturedConsole.h"
#include "Tests/Support/App/PagerActivation.h"
#include "Tests/Support/App/TestApplication.h"
#include "Tests/Support/App/X11AtomList.h"
#include "Tests/Support/App/XvfbServer.h"

// Xlib after Qt: its macros (Bool, Status, None) break Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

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

// A taskbar as tint2 keeps one: it reads the window manager's list of windows whenever the
// list changes and takes in those that do not ask to be left out at that moment; afterwards it
// follows the state of the windows it took in, and drops one that asks to be left out.
class ListReadingTaskbar {
 public:
  explicit ListReadingTaskbar(Display* display) : display_(display) {
    XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
    readList();
  }

  bool lists(unsigned long window) {
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != PropertyNotify) continue;
      if (event.xproperty.window == DefaultRootWindow(display_) &&
          event.xproperty.atom == atom("_NET_CLIENT_LIST")) {
        readList();
      } else if (event.xproperty.atom == atom("_NET_WM_STATE") && skips(event.xproperty.window)) {
        entries_.erase(event.xproperty.window);
      }
    }
    return entries_.contains(window);
  }

 private:
  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

  bool skips(unsigned long window) const {
    auto names = testsupport::atomNames(display_, window, "_NET_WM_STATE");
    return std::find(names.begin(), names.end(), "_NET_WM_STATE_SKIP_TASKBAR") != names.end();
  }

  void readList() {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::set<unsigned long> listed;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), atom("_NET_CLIENT_LIST"), 0, 1024,
                           False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
      auto* windows = reinterpret_cast<Window*>(data);
      listed.insert(windows, windows + count);
    }
    if (data != nullptr) XFree(data);
    std::erase_if(entries_, [&](unsigned long window) { return !listed.contains(window); });
    for (unsigned long window : listed) {
      if (entries_.contains(window) || skips(window)) continue;
      entries_.insert(window);
      XSelectInput(display_, window, PropertyChangeMask);
    }
  }

  Display* display_;
  std::set<unsigned long> entries_;
};

// Under a window manager (openbox), with such a taskbar: switching the entry on or off shows at
// once, whether the window is on screen or minimized.
class TaskbarUnderAWindowManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server.start()) GTEST_SKIP() << server.failure();
    testsupport::TestApplication::onDisplay(server.display());
    observer = XOpenDisplay(server.display().c_str());
    ASSERT_NE(observer, nullptr);
    taskbar = std::make_unique<ListReadingTaskbar>(observer);
    window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("murmel"));
    window->resize(300, 200);
  }
  void TearDown() override {
    window.reset();
    taskbar.reset();
    if (observer != nullptr) XCloseDisplay(observer);
  }

  TrayActivationPolicy::Settings settings() {
    QPixmap icon(16, 16);
    icon.fill(Qt::red);
    return {.icon = QIcon(icon), .toolTip = "murmel", .trayAvailable = [] { return true; }};
  }
  bool listed() { return taskbar->lists(window->winId()); }
  bool isOnScreen() const {
    XWindowAttributes attributes{};
    XGetWindowAttributes(observer, window->winId(), &attributes);
    return attributes.map_state == IsViewable;
  }
  // Where the window stands on the screen.
  QPoint place() const {
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(observer, window->winId(), DefaultRootWindow(observer), 0, 0, &x, &y,
                          &child);
    return {x, y};
  }
  // The window manager's WM_STATE of the window: 0 while it does not manage it.
  long managedState() const {
    Atom property = XInternAtom(observer, "WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long state = 0;
    if (XGetWindowProperty(observer, window->winId(), property, 0, 1, False, property, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr && count == 1) {
      state = *reinterpret_cast<long*>(data);
    }
    if (data != nullptr) XFree(data);
    return state;
  }
  static bool waitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, 10000);
  }
  // A click of the user's into the window.
  void clickInto() {
    QPoint middle = window->geometry().center();
    XTestFakeMotionEvent(observer, -1, middle.x(), middle.y(), CurrentTime);
    XTestFakeButtonEvent(observer, 1, True, CurrentTime);
    XTestFakeButtonEvent(observer, 1, False, CurrentTime);
    XSync(observer, False);
    QTest::qWait(100);
  }
  // Shown where the user put it, and made active as the user makes a window active: through the
  // window manager, as a pager asks it to. (An activation of the program's own could reach the
  // window manager late, and undo a minimizing that follows.)
  void showAt(QPoint place) {
    window->move(place);
    window->show();
    ASSERT_TRUE(waitFor([&] { return isOnScreen(); }));
    testsupport::activateAsPager(observer, window->winId());
    ASSERT_TRUE(waitFor([&] { return window->isActiveWindow(); }));
  }

  testsupport::XvfbServer server{testsupport::XvfbServer::Options{.windowManager = true}};
  Display* observer = nullptr;
  std::unique_ptr<ListReadingTaskbar> taskbar;
  testsupport::CapturedConsole console;
  std::unique_ptr<QWidget> window;
};

TEST_F(TaskbarUnderAWindowManagerTest, TheEntryComesAndGoesAtOnceWhileTheWindowIsShown) {
  TrayActivationPolicy policy(settings());
  policy.setActivationPolicy(ActivationPolicy::Policy::accessory);
  policy.addWindow(window.get());
  showAt(QPoint(300, 200));
  QPoint before = place();
  ASSERT_FALSE(listed());

  // The user switches the entry on from within the window (the settings page).
  clickInto();
  policy.setActivationPolicy(ActivationPolicy::Policy::regular);
  EXPECT_TRUE(waitFor([&] { return listed(); })) << "the entry came only with a new showing";
  EXPECT_TRUE(waitFor([&] { return isOnScreen() && window->isActiveWindow(); }))
      << "the window the user worked in lost the keyboard";
  EXPECT_EQ(place(), before) << "the window stays where it was";

  policy.setActivationPolicy(ActivationPolicy::Policy::accessory);
  EXPECT_TRUE(waitFor([&] { return !listed(); }));
  EXPECT_TRUE(isOnScreen());
}

TEST_F(TaskbarUnderAWindowManagerTest, AMinimizedWindowGetsItsEntryAndStaysMinimized) {
  TrayActivationPolicy policy(settings());
  policy.setActivationPolicy(ActivationPolicy::Policy::accessory);
  policy.addWindow(window.get());
  showAt(QPoint(300, 200));
  XIconifyWindow(observer, window->winId(), DefaultScreen(observer));
  XFlush(observer);
  ASSERT_TRUE(waitFor([&] { return window->isMinimized() && !isOnScreen(); }));

  policy.setActivationPolicy(ActivationPolicy::Policy::regular);
  EXPECT_TRUE(waitFor([&] { return listed() && managedState() != 0; }))
      << "the entry came only with a new showing";
  constexpr long iconic = 3;
  EXPECT_EQ(managedState(), iconic);
  EXPECT_FALSE(isOnScreen());
}

}  // namespace

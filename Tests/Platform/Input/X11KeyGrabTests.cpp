#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Input/X11KeyGrab.h"
#include "Tests/Support/App/ManualLoopFixture.h"
#include "Tests/Support/App/XvfbServer.h"
#include "Tests/Support/TemporaryDirectory.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using platform::KeyTransition;
using Transitions = std::vector<KeyTransition>;

// Another program on the same display: it types with XTest and sees the keys that reach the
// root window (with no window manager and no windows, the focus follows the pointer to the root).
class OtherProgram {
 public:
  explicit OtherProgram(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    XSelectInput(display_, DefaultRootWindow(display_), KeyPressMask | KeyReleaseMask);
    XSync(display_, False);
  }
  ~OtherProgram() { XCloseDisplay(display_); }
  unsigned int keycodeOf(KeySym symbol) { return XKeysymToKeycode(display_, symbol); }
  void type(unsigned int keycode, bool press) {
    XTestFakeKeyEvent(display_, keycode, press ? True : False, CurrentTime);
    XFlush(display_);
  }
  void tap(unsigned int keycode) {
    type(keycode, true);
    type(keycode, false);
  }
  // The key codes of presses received until `until` arrives (or ten seconds pass).
  std::vector<unsigned int> pressesUntil(unsigned int until) {
    std::vector<unsigned int> presses;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != KeyPress) continue;
        presses.push_back(event.xkey.keycode);
        if (event.xkey.keycode == until) return presses;
      }
      pollfd wait{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&wait, 1, 100);
    }
    return presses;
  }

 private:
  Display* display_;
};

constexpr unsigned int kMicMuteKeycode = 198;  // XF86AudioMicMute in Xvfb's map: KEY_F20 + 8
const platform::DictationKey kF20{.code = KEY_F20, .name = "KEY_F20"};

class X11KeyGrabTest : public testsupport::ManualLoopTest {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<testsupport::XvfbServer>();
    if (!server_->start()) return;
    // Xvfb starts afresh whenever its last client leaves, refusing connections meanwhile: one
    // connection held for the whole suite keeps it from doing so between tests.
    keeper_ = XOpenDisplay(server_->display().c_str());
  }
  static void TearDownTestSuite() {
    if (keeper_ != nullptr) XCloseDisplay(keeper_);
    keeper_ = nullptr;
    server_.reset();
  }

  void SetUp() override {
    if (keeper_ == nullptr) GTEST_SKIP() << "no X11 grab test: " << server_->failure();
    display_.emplace("DISPLAY", server_->display().c_str());
  }

  platform::KeyGrab::Handlers recording() {
    return {.onKey = [this](KeyTransition t) { seen.push_back(t); },
            .onDisabled = [this] { ++disabled; }};
  }
  bool waitFor(size_t count) {
    return loop.runUntil([&] { return seen.size() >= count; }, std::chrono::seconds(10));
  }

  platform::InputPoller poller;
  static inline std::unique_ptr<testsupport::XvfbServer> server_;
  static inline Display* keeper_ = nullptr;
  testsupport::ScopedEnvironment wayland_{"WAYLAND_DISPLAY", nullptr};
  testsupport::ScopedEnvironment session_{"XDG_SESSION_TYPE", nullptr};
  std::optional<testsupport::ScopedEnvironment> display_;
  Transitions seen;
  int disabled = 0;
};

// X11 cannot say which keyboard has which key, but a key its keymap gives no symbol is one no
// keyboard of the session is set up to send.
TEST_F(X11KeyGrabTest, TellsWhetherTheKeymapHasTheKey) {
  platform::X11KeyGrab grab(loop, poller, kF20);
  ASSERT_TRUE(grab.start(recording())) << grab.failureReason();
  EXPECT_TRUE(grab.keymapHasKey());
  grab.stop();

  // A key that Xvfb's keymap leaves without a symbol.
  int least = 0;
  int greatest = 0;
  XDisplayKeycodes(keeper_, &least, &greatest);
  std::optional<int> unmapped;
  for (int code = KEY_ESC; code <= 247 && !unmapped; ++code) {
    int keycode = code + 8;
    if (keycode < least || keycode > greatest) continue;
    if (XkbKeycodeToKeysym(keeper_, static_cast<KeyCode>(keycode), 0, 0) == NoSymbol) {
      unmapped = code;
    }
  }
  if (!unmapped) GTEST_SKIP() << "every key code of this X server's keymap has a symbol";
  platform::X11KeyGrab bare(loop, poller, {.code = *unmapped, .name = "unmapped"});
  ASSERT_TRUE(bare.start(recording())) << bare.failureReason();
  EXPECT_FALSE(bare.keymapHasKey()) << "kernel code " << *unmapped;
}

TEST_F(X11KeyGrabTest, TakesTheKeyFromOtherProgramsAndLetsOtherKeysPass) {
  platform::X11KeyGrab grab(loop, poller, kF20);
  EXPECT_TRUE(grab.canSeeKey());
  ASSERT_TRUE(grab.start(recording())) << grab.failureReason();
  OtherProgram other(server_->display());
  unsigned int a = other.keycodeOf(XK_a);
  unsigned int capsLock = other.keycodeOf(XK_Caps_Lock);
  unsigned int numLock = other.keycodeOf(XK_Num_Lock);

  other.tap(kMicMuteKeycode);
  other.tap(a);
  ASSERT_TRUE(waitFor(2));
  EXPECT_EQ(seen, (Transitions{KeyTransition::down, KeyTransition::up}));
  EXPECT_EQ(other.pressesUntil(a), (std::vector<unsigned int>{a}));

  // With Caps Lock and Num Lock lit the key is still taken.
  other.tap(capsLock);
  other.tap(numLock);
  other.tap(kMicMuteKeycode);
  other.tap(a);
  ASSERT_TRUE(waitFor(4));
  EXPECT_EQ(other.pressesUntil(a), (std::vector<unsigned int>{capsLock, numLock, a}));
  other.tap(capsLock);
  other.tap(numLock);

  // Given back, the key reaches other programs again.
  grab.stop();
  other.tap(kMicMuteKeycode);
  EXPECT_EQ(other.pressesUntil(kMicMuteKeycode),
            (std::vector<unsigned int>{capsLock, numLock, kMicMuteKeycode}));
  loop.runPosted();
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(disabled, 0);
}

// The X server repeats a held key; told to, it sends only further presses, never the releases
// between them that would each end a press.
TEST_F(X11KeyGrabTest, HeldKeyRepeatsAsPressesWithoutReleases) {
  platform::X11KeyGrab grab(loop, poller, kF20);
  ASSERT_TRUE(grab.start(recording())) << grab.failureReason();
  OtherProgram other(server_->display());
  other.type(kMicMuteKeycode, true);
  bool repeated = waitFor(2);  // the server's repeat delay is about 0.6 s
  other.type(kMicMuteKeycode, false);
  ASSERT_TRUE(repeated);
  ASSERT_TRUE(
      loop.runUntil([&] { return seen.back() == KeyTransition::up; }, std::chrono::seconds(10)));
  for (size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i], KeyTransition::down) << i;
}

TEST_F(X11KeyGrabTest, KeyGrabbedByAnotherProgramFailsWithBadAccess) {
  platform::X11KeyGrab first(loop, poller, kF20);
  ASSERT_TRUE(first.start(recording())) << first.failureReason();
  platform::X11KeyGrab second(loop, poller, kF20);
  EXPECT_FALSE(second.start(recording()));
  EXPECT_EQ(second.failureReason(), "BadAccess: another program grabs KEY_F20");
  first.stop();
  EXPECT_TRUE(second.start(recording())) << second.failureReason();
}

TEST_F(X11KeyGrabTest, KeysBeyondX11AndWaylandSessionsCannotBeGrabbed) {
  platform::X11KeyGrab dictate(loop, poller, {.code = KEY_DICTATE, .name = "KEY_DICTATE"});
  EXPECT_FALSE(dictate.canSeeKey());
  EXPECT_FALSE(dictate.start(recording()));
  EXPECT_EQ(dictate.failureReason(), "KEY_DICTATE is beyond the key codes that X11 knows");

  testsupport::ScopedEnvironment wayland("WAYLAND_DISPLAY", "wayland-0");
  platform::X11KeyGrab f20(loop, poller, kF20);
  EXPECT_FALSE(f20.canSeeKey());
  EXPECT_FALSE(f20.start(recording()));
  EXPECT_NE(f20.failureReason().find("Wayland"), std::string::npos);
}

TEST_F(X11KeyGrabTest, WithoutADisplayTheGrabFails) {
  testsupport::ScopedEnvironment noDisplay("DISPLAY", nullptr);
  platform::X11KeyGrab grab(loop, poller, kF20);
  EXPECT_FALSE(grab.canSeeKey());
  EXPECT_FALSE(grab.start(recording()));
  EXPECT_EQ(grab.failureReason(), "no X11 display could be opened");
}

// The X server going away takes the grab with it: that is reported, and the program goes on.
TEST_F(X11KeyGrabTest, LostServerIsReportedAsADisabledGrab) {
  testsupport::XvfbServer own;
  if (!own.start()) GTEST_SKIP() << own.failure();
  testsupport::ScopedEnvironment display("DISPLAY", own.display().c_str());
  platform::X11KeyGrab grab(loop, poller, kF20);
  ASSERT_TRUE(grab.start(recording())) << grab.failureReason();
  own.stop();
  ASSERT_TRUE(loop.runUntil([&] { return disabled == 1; }, std::chrono::seconds(10)));
  // Nothing to connect to any more. (The stopped server's display number is not used again:
  // another test running in parallel may already have a server of its own there.)
  testsupport::ScopedEnvironment gone("DISPLAY", ":65000");
  grab.reenable();
  EXPECT_EQ(grab.failureReason(), "no X11 display could be opened");
  EXPECT_TRUE(seen.empty());
}

}  // namespace

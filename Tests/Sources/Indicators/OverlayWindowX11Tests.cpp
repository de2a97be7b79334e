#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>

#include "Platform/Desktop/Screens/Screens.h"
#include "Platform/MainLoop/QtMainLoop.h"
#include "Sources/Indicators/OverlayWindow.h"
#include "Sources/Indicators/Vignette/ScreenVignetteController.h"
#include "Sources/Indicators/Vignette/VignetteOverlayView.h"
#include "Sources/Indicators/Vignette/VignetteWindow.h"
#include "Tests/Support/App/ChildProcess.h"
#include "Tests/Support/App/FakeScreens.h"
#include "Tests/Support/App/FakeSystemEvents.h"
#include "Tests/Support/App/TestApplication.h"
#include "Tests/Support/App/X11AtomList.h"
#include "Tests/Support/App/XvfbServer.h"

// Xlib after Qt: its macros (Bool, Status, CursorShape) break Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace {

using namespace std::chrono_literals;

// The screen once it shows what the test waits for (for at most ten seconds: a busy machine's
// compositor is slow), else as it is then.
QImage screenShowing(const std::function<bool(const QImage&)>& shows) {
  QImage screen;
  (void)QTest::qWaitFor(
      [&] {
        screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        return shows(screen);
      },
      10000);
  return screen;
}

using testsupport::atomNames;

std::optional<unsigned long> cardinal(Display* display, Window window, const char* property) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::optional<unsigned long> value;
  if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 1, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      count == 1) {
    value = *reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul;  // Xlib widens to long
  }
  if (data != nullptr) XFree(data);
  return value;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// One X server with a compositor for the suite, and a connection of our own that looks at it
// (it also keeps the server from resetting between tests).
class OverlayOnX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<testsupport::XvfbServer>(
        testsupport::XvfbServer::Options{.compositor = true});
    if (!server_->start()) return;
    observer_ = XOpenDisplay(server_->display().c_str());
  }
  static void TearDownTestSuite() {
    testsupport::TestApplication::end();
    if (observer_ != nullptr) XCloseDisplay(observer_);
    observer_ = nullptr;
    server_.reset();
  }
  void SetUp() override {
    if (observer_ == nullptr)
      GTEST_SKIP() << "no X server for overlay windows: " << server_->failure();
    testsupport::TestApplication::onDisplay(server_->display());
  }

  static inline std::unique_ptr<testsupport::XvfbServer> server_;
  static inline Display* observer_ = nullptr;
  testsupport::FakeSystemEvents systemEvents;
};

TEST_F(OverlayOnX11Test, ShowsOnEveryDesktopAboveOthersWithoutTakingFocusOrInput) {
  testsupport::ChildProcess field;
  ASSERT_TRUE(field.start(
      {.command = {testsupport::testProgram("TextFieldProgram").string(), "-platform", "xcb"},
       .environment = server_->environment()}))
      << field.failure();
  ASSERT_TRUE(field.waitForOutput("ready ", 30s)) << testing::PrintToString(field.errorLines());
  Window focused;
  int revert;
  XGetInputFocus(observer_, &focused, &revert);

  murmel::OverlayWindow overlay(systemEvents);
  overlay.setGeometry(100, 100, 200, 120);
  overlay.show();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return overlay.isVisible() && overlay.windowHandle()->isExposed(); }, 5000));
  auto window = static_cast<Window>(overlay.winId());

  std::vector<std::string> states = atomNames(observer_, window, "_NET_WM_STATE");
  for (const char* state : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE",
                            "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
    EXPECT_TRUE(contains(states, state)) << state << " in " << testing::PrintToString(states);
  }
  EXPECT_EQ(cardinal(observer_, window, "_NET_WM_DESKTOP"), 0xFFFFFFFFul);
  XWMHints* hints = XGetWMHints(observer_, window);
  ASSERT_NE(hints, nullptr);
  EXPECT_TRUE((hints->flags & InputHint) && !hints->input);
  XFree(hints);
  int rectangles = -1, ordering;
  XRectangle* input = XShapeGetRectangles(observer_, window, ShapeInput, &rectangles, &ordering);
  EXPECT_EQ(rectangles, 0);  // the pointer goes through to the windows below
  if (input != nullptr) XFree(input);

  Window stillFocused;
  XGetInputFocus(observer_, &stillFocused, &revert);
  EXPECT_EQ(stillFocused, focused);
  EXPECT_TRUE(murmel::OverlayWindow::translucencyAvailable());
}

// The vignette over a light desktop, while the hold nears the lock: written to the build folder to
// be looked at, and checked where it must be clear, tinted and dark.
TEST_F(OverlayOnX11Test, VignetteScreenshot) {
  QWidget desktop;
  desktop.setWindowFlags(Qt::FramelessWindowHint);
  desktop.setStyleSheet("background: #e8e8e4; color: #303030; font-size: 28px;");
  auto* layout = new QVBoxLayout(&desktop);
  layout->addWidget(new QLabel("A document behind the vignette"), 0, Qt::AlignCenter);
  desktop.setGeometry(QGuiApplication::primaryScreen()->geometry());
  desktop.show();

  platform::QtMainLoop loop;
  testsupport::FakeScreens screens;
  screens.add(QGuiApplication::primaryScreen()->geometry(), "main");
  murmel::ScreenVignetteController vignette(loop, screens,
                                            murmel::VignetteWindow::factory(loop, systemEvents));
  vignette.show(0.75f, false, 0.6f);
  // The lock group's entrance runs for a fifth of a second; a busy machine's compositor may take
  // longer to show it.
  QTest::qWait(600);
  QImage shot = screenShowing([](const QImage& screen) {
    QColor corner = screen.pixelColor(4, 4);
    return corner.red() > corner.green() + 20 && screen.pixelColor(30, 756).lightness() < 120;
  });

  std::filesystem::path folder = std::filesystem::path(QT_TESTCASE_BUILDDIR) / "screenshots";
  std::filesystem::create_directories(folder);
  std::string path = (folder / "vignette-approaching-lock.png").string();
  ASSERT_TRUE(shot.save(QString::fromStdString(path)));
  // The pill four times as large, to judge its drawing.
  QImage pillShot = shot.copy(0, 800 - 100, 300, 100)
                        .scaled(1200, 400, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  ASSERT_TRUE(pillShot.save(QString::fromStdString((folder / "vignette-pill-4x.png").string())));
  std::cout << "vignette screenshots: " << folder.string() << "\n";

  QColor background(0xe8, 0xe8, 0xe4);
  QColor centre = shot.pixelColor(640, 200);
  EXPECT_EQ(centre, background);
  QColor corner = shot.pixelColor(4, 4);
  EXPECT_GT(corner.red(), corner.green() + 20) << corner.name().toStdString();
  EXPECT_GT(corner.green(), corner.blue() + 20) << corner.name().toStdString();
  QColor pill = shot.pixelColor(24 + 6, 800 - 24 - 20);
  EXPECT_LT(pill.lightness(), 120) << pill.name().toStdString();

  // Locked: full strength, the closed lock without the ring.
  vignette.show(1, true, 1.0f);
  QTest::qWait(600);
  QImage locked = screenShowing(
      [&](const QImage& screen) { return screen.pixelColor(4, 4).blue() < corner.blue(); });
  ASSERT_TRUE(locked.save(QString::fromStdString((folder / "vignette-locked.png").string())));
  EXPECT_LT(locked.pixelColor(4, 4).blue(), corner.blue());  // stronger at the edge
  vignette.finishFade();
}

// Without a compositor transparent pixels would blacken the screen: the vignette keeps to its pill.
TEST(OverlayWithoutCompositorTest, VignetteShrinksToThePill) {
  testsupport::XvfbServer plain;
  if (!plain.start()) GTEST_SKIP() << plain.failure();
  testsupport::TestApplication::onDisplay(plain.display());
  EXPECT_FALSE(murmel::OverlayWindow::translucencyAvailable());
  platform::QtMainLoop loop;
  testsupport::FakeSystemEvents systemEvents;
  murmel::VignetteState state;
  murmel::VignetteWindow window(state, loop, systemEvents);
  window.setFrame(QRect(0, 0, 1280, 800));
  EXPECT_TRUE(window.view().isPillOnly());
  QSize pill = window.view().pillSize();
  EXPECT_EQ(window.geometry(), QRect(24, 800 - 24 - pill.height(), pill.width(), pill.height()));
  testsupport::TestApplication::end();
}

}  // namespace

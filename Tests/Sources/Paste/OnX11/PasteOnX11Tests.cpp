// The paste with the real backends on a private X server: XTest keys, the Qt clipboard on xcb,
// the active window, the AT-SPI caret of a line edit in another process, and a real xterm.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "Platform/Accessibility/AtspiFocusedElement.h"
#include "Platform/Desktop/Clipboard/QtClipboard.h"
#include "Platform/Desktop/Screens/QtScreens.h"
#include "Platform/Desktop/Windows/X11ActiveWindow.h"
#include "Platform/Input/KeyEventPoster.h"
#include "Platform/Input/XTestSyntheticKeys.h"
#include "Platform/MainLoop/QtMainLoop.h"
#include "Sources/Paste/AccessibilityHelper.h"
#include "Sources/Paste/ClipboardHandoff.h"
#include "Tests/Support/App/ChildProcess.h"
#include "Tests/Support/App/FakeFocusedElement.h"
#include "Tests/Support/App/FakeWindowManager.h"
#include "Tests/Support/App/PasteTarget.h"
#include "Tests/Support/App/SessionBus.h"
#include "Tests/Support/App/TestApplication.h"
#include "Tests/Support/App/XtermReader.h"
#include "Tests/Support/App/XvfbServer.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace {

template <typename T>
bool finish(platform::Task<T>& task, int milliseconds = 10000) {
  return QTest::qWaitFor([&] { return task.isDone(); }, milliseconds);
}

// Reads the clipboard as another program does, running our event loop so that we can answer.
QByteArray readClipboardElsewhere(const std::string& display, const QString& target = {}) {
  QProcess xclip;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("DISPLAY", QString::fromStdString(display));
  xclip.setProcessEnvironment(environment);
  QStringList arguments{"-selection", "clipboard", "-o"};
  if (!target.isEmpty()) arguments << "-t" << target;
  xclip.start("xclip", arguments);
  if (!xclip.waitForStarted(5000)) return "(xclip did not start)";
  (void)QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 10000);
  return xclip.readAllStandardOutput();
}

// Reads a selection ("clipboard" or "primary") as another program does.
QByteArray readSelectionElsewhere(const std::string& display, const QString& selection) {
  QProcess xclip;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("DISPLAY", QString::fromStdString(display));
  xclip.setProcessEnvironment(environment);
  xclip.start("xclip", {"-selection", selection, "-o"});
  if (!xclip.waitForStarted(5000)) return "(xclip did not start)";
  (void)QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 10000);
  return xclip.readAllStandardOutput();
}

class PasteOnX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xvfb.start()) GTEST_SKIP() << xvfb.failure();
    testsupport::TestApplication::onDisplay(xvfb.display());
    display = platform::X11Display::open(xvfb.display().c_str());
    ASSERT_TRUE(display) << "cannot connect to " << xvfb.display();
    screens = std::make_unique<platform::QtScreens>();
    keys = std::make_unique<platform::XTestSyntheticKeys>(display);
    poster = std::make_unique<platform::KeyEventPoster>(*keys, loop);
    clipboard = std::make_unique<platform::QtClipboard>(display);
    primary =
        std::make_unique<platform::QtClipboard>(display, platform::QtClipboard::Selection::primary);
    windows = std::make_unique<platform::X11ActiveWindow>(display);
  }

  // The target program on our X server; `extra` adds to its environment.
  std::unique_ptr<testsupport::PasteTarget> startTarget(
      const std::vector<std::pair<std::string, std::optional<std::string>>>& extra = {}) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", QString::fromStdString(xvfb.display()));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    for (const auto& [name, value] : extra) {
      environment.insert(QString::fromStdString(name), QString::fromStdString(value.value_or("")));
    }
    return std::make_unique<testsupport::PasteTarget>(QCoreApplication::applicationFilePath(),
                                                      environment);
  }

  QByteArray clipboardElsewhere(const QString& target = {}) {
    return readClipboardElsewhere(xvfb.display(), target);
  }

  murmel::AccessibilityHelper helper(platform::FocusedElement& focused) {
    return murmel::AccessibilityHelper({.keys = *poster,
                                        .focusedElement = focused,
                                        .screens = *screens,
                                        .activeWindow = windows.get(),
                                        .primarySelection = primary.get(),
                                        .loop = &loop});
  }

  // Puts the text on the clipboard, presses Ctrl+V, and waits for the target to show it.
  bool paste(murmel::ClipboardHandoff& handoff, testsupport::PasteTarget& target,
             const QString& expectedText) {
    testsupport::FakeFocusedElement noFocus;
    auto accessibility = helper(noFocus);
    handoff.expectPaste();
    auto pasting = accessibility.pasteText(expectedText);
    EXPECT_TRUE(finish(pasting));
    EXPECT_TRUE(pasting.await_resume());
    return target.waitForText(expectedText);
  }

  // The server goes last: our connections to it end first.
  testsupport::XvfbServer xvfb;
  platform::QtMainLoop loop;
  std::shared_ptr<platform::X11Display> display;
  std::unique_ptr<platform::QtScreens> screens;
  std::unique_ptr<platform::XTestSyntheticKeys> keys;
  std::unique_ptr<platform::KeyEventPoster> poster;
  std::unique_ptr<platform::QtClipboard> clipboard;
  std::unique_ptr<platform::QtClipboard> primary;
  std::unique_ptr<platform::X11ActiveWindow> windows;
};

// First in the file: libdbus reads the session bus's address once per process, so this test must
// run before anything else in the process (Qt showing a window) has used D-Bus without one.
TEST_F(PasteOnX11Test, FindsTheCaretOfTheFocusedFieldOverAtspi) {
  testsupport::SessionBus bus;
  if (!bus.start()) GTEST_SKIP() << "no accessibility bus: " << bus.failure();
  // Before the lookup first connects: AT-SPI finds its bus through the session bus.
  testsupport::ScopedEnvironment busAddress("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
  auto target = startTarget(bus.environment());
  ASSERT_TRUE(target->isReady()) << target->failure().toStdString();
  platform::AtspiFocusedElement focused(*windows);
  auto accessibility = helper(focused);
  const double screenHeight = QGuiApplication::screens().first()->geometry().height();

  struct Case {
    const char* name;
    const char* command;   // the field's text, "|", the caret's offset
    bool pastTheLeftEdge;  // the caret stands well inside the field
  };
  const Case cases[] = {
      {"caret at the start", "caret hello world|0", false},
      {"caret in the middle of the text", "caret hello world|5", true},
      // After the last character there is no character to take the extents of.
      {"caret after the last character", "caret hello world|11", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    target->send(c.command);
    auto reported = target->waitForLine("caret ");
    ASSERT_TRUE(reported);
    auto numbers = reported->split(' ');
    ASSERT_EQ(numbers.size(), 4);
    QRectF cursor(numbers[0].toDouble(), numbers[1].toDouble(), numbers[2].toDouble(),
                  numbers[3].toDouble());

    std::optional<platform::FocusedElementGeometry> geometry;
    // The target registers with the accessibility registry a moment after it starts.
    (void)QTest::qWaitFor(
        [&] {
          geometry = focused.geometry();
          return geometry && geometry->caret && std::abs(geometry->caret->x() - cursor.x()) <= 3;
        },
        10000);
    ASSERT_TRUE(geometry && geometry->caret) << "the focused field's caret was not found";
    // The caret's x matches the field's cursor; its bottom lies on the cursor's line.
    EXPECT_NEAR(geometry->caret->x(), cursor.x(), 3);
    EXPECT_NEAR(geometry->caret->bottom(), cursor.bottom(), 12);
    EXPECT_GT(geometry->caret->height(), 0);
    ASSERT_TRUE(geometry->frame);
    EXPECT_TRUE(geometry->frame->contains(geometry->caret->center()));

    // The bubble's point is the caret's, not the field's left edge.
    auto point = accessibility.getCaretScreenPosition();
    ASSERT_TRUE(point);
    EXPECT_NEAR(point->x(), cursor.x(), 3);
    EXPECT_NEAR(point->y(), screenHeight - cursor.bottom(), 12);
    if (c.pastTheLeftEdge) {
      EXPECT_GT(point->x(), geometry->frame->x() + 20) << "the point is at the field's left edge";
    }
  }
}

TEST_F(PasteOnX11Test, PastesIntoAnotherProgramAndGivesTheWholeClipboardBack) {
  auto target = startTarget();
  ASSERT_TRUE(target->isReady()) << target->failure().toStdString();
  target->send("copy-rich previous text");
  ASSERT_TRUE(target->waitForLine("copied"));

  murmel::ClipboardHandoff handoff(*clipboard, loop, "hello from murmel");
  EXPECT_EQ(handoff.saved().text(), "previous text");
  EXPECT_EQ(handoff.saved().data("image/png"), testsupport::samplePng());
  EXPECT_EQ(clipboardElsewhere(), "hello from murmel");

  QElapsedTimer sinceCtrlV;
  sinceCtrlV.start();
  ASSERT_TRUE(paste(handoff, *target, "hello from murmel")) << target->lastText().toStdString();

  std::optional<bool> restored;
  double fetchedAfter = -1;
  auto restoring = [&]() -> platform::Task<void> {
    co_await handoff.waitForPasteFetch();
    fetchedAfter = sinceCtrlV.nsecsElapsed() / 1e9;
    restored = handoff.restore();
  }();
  ASSERT_TRUE(finish(restoring));
  EXPECT_TRUE(handoff.pasteFetched()) << "the target's fetch was not seen";
  EXPECT_LT(fetchedAfter, murmel::ClipboardHandoffSettings{}.fetchLimit);
  RecordProperty("fetchedAfterSeconds", std::to_string(fetchedAfter));
  EXPECT_EQ(restored, true);

  EXPECT_EQ(clipboardElsewhere(), "previous text");
  EXPECT_EQ(clipboardElsewhere("image/png"), testsupport::samplePng());
  EXPECT_EQ(target->lastText(), "hello from murmel");  // the restore did not reach the field
}

TEST_F(PasteOnX11Test, ACopyMadeBeforeTheRestoreIsKept) {
  auto target = startTarget();
  ASSERT_TRUE(target->isReady()) << target->failure().toStdString();
  target->send("copy previous text");
  ASSERT_TRUE(target->waitForLine("copied"));

  murmel::ClipboardHandoff handoff(*clipboard, loop, "dictated words");
  ASSERT_TRUE(paste(handoff, *target, "dictated words"));
  target->send("copy copied by the user");
  ASSERT_TRUE(target->waitForLine("copied"));
  EXPECT_FALSE(handoff.restore());
  EXPECT_EQ(clipboardElsewhere(), "copied by the user");
}

TEST_F(PasteOnX11Test, RemembersTheActiveWindowAndActivatesItAgain) {
  auto target = startTarget();
  ASSERT_TRUE(target->isReady()) << target->failure().toStdString();
  auto remembered = windows->current();
  ASSERT_TRUE(remembered);
  EXPECT_EQ(remembered->id, target->windowId());
  EXPECT_EQ(remembered->pid, target->pid());
  EXPECT_TRUE(windows->isActive(*remembered));

  // The user moves on to a window of another program (here: ours).
  QWidget other;
  auto* field = new QLineEdit(&other);
  other.resize(300, 60);
  other.show();
  other.activateWindow();
  field->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return other.isActiveWindow(); }, 5000));
  EXPECT_FALSE(windows->isActive(*remembered));
  EXPECT_EQ(windows->current()->pid, getpid());

  ASSERT_TRUE(windows->activate(*remembered));
  ASSERT_TRUE(QTest::qWaitFor([&] { return windows->isActive(*remembered); }, 5000));
  murmel::ClipboardHandoff handoff(*clipboard, loop, "back in the first window");
  ASSERT_TRUE(paste(handoff, *target, "back in the first window"));
  EXPECT_TRUE(field->text().isEmpty());

  // A window that has gone cannot be activated: nothing is pasted into whatever is in front.
  target.reset();
  EXPECT_FALSE(windows->activate(*remembered));
  EXPECT_FALSE(windows->isActive(*remembered));
}

TEST_F(PasteOnX11Test, WithAWindowManagerFollowsAndAsksItForTheActiveWindow) {
  auto target = startTarget();
  ASSERT_TRUE(target->isReady()) << target->failure().toStdString();
  testsupport::FakeWindowManager manager(xvfb.display());
  ASSERT_TRUE(manager.isRunning());
  QWidget other;
  other.resize(300, 60);
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
  manager.setActive(target->windowId());
  auto remembered = windows->current();
  ASSERT_TRUE(remembered);
  EXPECT_EQ(remembered->id, target->windowId());
  EXPECT_EQ(remembered->pid, target->pid());

  // The window manager names the active window: the input focus no longer decides.
  manager.setActive(other.winId());
  EXPECT_FALSE(windows->isActive(*remembered));
  ASSERT_TRUE(windows->activate(*remembered));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        manager.process();
        return windows->isActive(*remembered);
      },
      5000));
  ASSERT_EQ(manager.requests().size(), 1u);
  EXPECT_EQ(manager.requests()[0].window, target->windowId());
  EXPECT_EQ(manager.requests()[0].source, 2);  // asked for as a pager does, for the user

  murmel::ClipboardHandoff handoff(*clipboard, loop, "through the window manager");
  EXPECT_TRUE(paste(handoff, *target, "through the window manager"));
}

// xterm pastes neither with Ctrl+V (a key for the program in it) nor from the clipboard at all
// by default: its paste key, Shift+Insert, inserts the primary selection. The dictated text goes
// there for the paste, and the user's own selection comes back once xterm has fetched it.
TEST_F(PasteOnX11Test, PastesIntoXtermThroughThePrimarySelection) {
  testsupport::TemporaryDirectory folder("murmel-xterm");
  testsupport::XtermReader xterm(xvfb.environment(), folder.path());
  const unsigned long terminal = xterm.window();
  ASSERT_NE(terminal, 0u) << "xterm did not come up: " << xterm.failure();
  testsupport::ChildProcess selectionOwner;  // another program's selection, made before
  ASSERT_TRUE(selectionOwner.start({.command = {"sh", "-c",
                                                "printf 'selected before' | xclip -quiet "
                                                "-selection primary -i"},
                                    .environment = xvfb.environment()}));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return readSelectionElsewhere(xvfb.display(), "primary") == "selected before"; },
      10000));
  // Without a window manager the input focus stands for the active window.
  ASSERT_TRUE(windows->activate({.id = terminal, .pid = 0}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return windows->current().has_value(); }, 5000));
  EXPECT_EQ(windows->classNames(*windows->current()), (std::vector<std::string>{"xterm", "XTerm"}));

  testsupport::FakeFocusedElement noFocus;
  auto accessibility = helper(noFocus);
  EXPECT_EQ(accessibility.pasteShortcut(), platform::PasteShortcut::shiftInsert);
  murmel::ClipboardHandoff handoff(*clipboard, loop, "dictated into xterm");
  handoff.expectPaste();
  auto pasting = accessibility.pasteText("dictated into xterm");
  ASSERT_TRUE(finish(pasting));
  EXPECT_TRUE(pasting.await_resume());
  EXPECT_TRUE(QTest::qWaitFor([&] { return xterm.received() == "dictated into xterm"; }, 20000))
      << "xterm received \"" << xterm.received() << "\"";
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return readSelectionElsewhere(xvfb.display(), "primary") == "selected before"; },
      10000))
      << "the primary selection was not given back";
  EXPECT_EQ(xterm.received(), "dictated into xterm");  // nothing more arrived
}

}  // namespace

// Qt's D-Bus module, which the xcb platform starts for its accessibility and theme services, leaves
// the read buffer of a session-bus connection that fails (this process has no session bus) behind
// at exit. It is not ours to free. (libdbus has no frame pointers, so the stack a leak report sees
// ends inside libdbus itself.)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
  if (auto status = testsupport::runPasteTargetIfAsked(argc, argv)) return *status;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

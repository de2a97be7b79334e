// The indicators on a private X server with a compositor, over a text field of another program:
// a screenshot of each as it really shows, and the proof that none takes the keyboard focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QScreen>
#include <QTest>
#include <functional>
#include <memory>
#include <set>

#include "Platform/Desktop/Screens/QtScreens.h"
#include "Platform/MainLoop/ManualMainLoop.h"
#include "Platform/MainLoop/QtMainLoop.h"
#include "Sources/Indicators/Bubble/HoldCountdownWindow.h"
#include "Sources/Indicators/Bubble/NoticeWindow.h"
#include "Sources/Indicators/Bubble/ProcessingPillWindow.h"
#include "Sources/Indicators/Bubble/RecordingBubbleWindow.h"
#include "Sources/Indicators/Confetti/ConfettiEmitter.h"
#include "Sources/Indicators/Confetti/ConfettiWindow.h"
#include "Sources/Indicators/CursorManager.h"
#include "Sources/Indicators/LivePanel/LiveTranscriptPanel.h"
#include "Sources/Indicators/LivePanel/LiveTranscriptView.h"
#include "Sources/Indicators/OverlayWindow.h"
#include "Sources/Indicators/ScreenArea.h"
#include "Sources/Indicators/Vignette/VignetteOverlayView.h"
#include "Sources/Indicators/Vignette/VignetteState.h"
#include "Sources/Indicators/Vignette/VignetteWindow.h"
#include "Tests/Sources/Indicators/IndicatorTestSupport.h"
#include "Tests/Support/App/ChildProcess.h"
#include "Tests/Support/App/FakeSystemEvents.h"
#include "Tests/Support/App/FakeTranscript.h"
#include "Tests/Support/App/TestApplication.h"
#include "Tests/Support/App/XvfbServer.h"

// Xlib last: its macros (None, Bool, Status, KeyPress) would break Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using murmel::CursorManager;
using murmel::VoiceVisualizationStyle;

// Waits in real time while Qt handles events, so the X server can map and paint the windows; there
// is no compositor here to wait for.
void letItShowWithoutCompositor(int milliseconds = 400) {
  QTest::qWait(milliseconds);
}

using testsupport::FakeTranscript;

// Our own connection, for what a user would do: type, move and press the pointer.
class XConnection {
 public:
  // Opens a connection of its own to the given display; display_ stays null when that fails, which
  // isOpen reports.
  explicit XConnection(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
  ~XConnection() {
    if (display_) XCloseDisplay(display_);
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  bool isOpen() const { return display_ != nullptr; }

  // Asks the X server which window has the input focus right now; the revert mode is read but not
  // used.
  unsigned long focusWindow() const {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus;
  }

  // Looks up the key code through the letter's keysym name, which holds for the lowercase letters
  // typed here. It then sends a press and a release through XTest and flushes, so the field gets
  // them at once rather than whenever the buffer fills.
  void typeLetter(char letter) {
    KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(std::string(1, letter).c_str()));
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
  }

  // Screen −1 makes XTest move the pointer on the screen it is already on, to absolute root
  // coordinates.
  void movePointer(QPoint to) {
    XTestFakeMotionEvent(display_, -1, to.x(), to.y(), CurrentTime);
    XFlush(display_);
  }

  // Button 1 is the left button; the tests send a press, then moves, then a release, to drag.
  void pressButton(bool down) {
    XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
    XFlush(display_);
  }

 private:
  Display* display_;
};

class IndicatorsOnX11Test : public ::testing::Test {
 protected:
  // The order matters. The X server starts first, or the test is skipped. Then the Qt application
  // moves to its display. Then the text field program starts on the same display through xcb, and
  // reports "ready <window id>" once it has the focus. Only after the focus is confirmed are the
  // screens and the manager built on that display.
  void SetUp() override {
    if (!xvfb.start()) GTEST_SKIP() << xvfb.failure();
    testsupport::TestApplication::onDisplay(xvfb.display());
    x = std::make_unique<XConnection>(xvfb.display());
    ASSERT_TRUE(x->isOpen());

    auto environment = xvfb.environment();
    environment.push_back({"QT_QPA_PLATFORM", "xcb"});
    ASSERT_TRUE(textField.start(
        {.command = {testsupport::testProgram("TextFieldProgram")}, .environment = environment}))
        << textField.failure();
    auto ready = textField.waitForOutput("ready ", std::chrono::seconds(20));
    ASSERT_TRUE(ready) << "the text field did not get the focus";
    // Skips the six characters of "ready " and reads the field's X window id.
    fieldWindow = std::stoul(ready->substr(6));
    ASSERT_EQ(x->focusWindow(), fieldWindow);

    screens = std::make_unique<platform::QtScreens>();
    // The caret as the lookup would find it: the bottom-left corner of an insertion point at the
    // start of the field.
    manager = std::make_unique<CursorManager>(CursorManager::Facilities{
        .loop = loop, .screens = *screens, .systemEvents = systemEvents, .caretPosition = [this] {
          // The point 14 right of and 48 below the field's top-left corner, in Qt coordinates,
          // turned into y-up screen coordinates; it is worked out again each time the manager
          // asks.
          return murmel::screenCoordinates(*screens).toYUp(QPointF(fieldOrigin() + QPoint(14, 48)));
        }});
  }

  // Drops the panel and the manager while the rest of the fixture (loop, screens, X connection,
  // text field program) is still alive.
  void TearDown() override {
    panel.reset();
    manager.reset();
  }

  // Opens a short-lived connection of its own and translates the field window's origin into
  // root-window coordinates, so the caret follows the field wherever it was placed.
  QPoint fieldOrigin() const {
    Display* display = XOpenDisplay(xvfb.display().c_str());
    Window child = 0;
    int left = 0;
    int top = 0;
    XTranslateCoordinates(display, fieldWindow, DefaultRootWindow(display), 0, 0, &left, &top,
                          &child);
    XCloseDisplay(display);
    return {left, top};
  }

  // Lets the windows map, animate and the compositor draw them.
  static void letItShow(int milliseconds = 400) { QTest::qWait(milliseconds); }

  // The whole screen, and the indicator's part of it enlarged for review.
  void screenshot(const QString& name, const QRect& detail = {}) {
    // Window 0 grabs the whole root window, so the picture holds what the X server really shows,
    // compositor included.
    QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(indicatortest::screenshotPath("x11-" + name)));
    if (detail.isValid()) {
      QImage part = image.copy(detail);
      EXPECT_TRUE(part.scaled(part.size() * 3, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                      .save(indicatortest::screenshotPath("x11-" + name + "@3x")));
    }
  }

  // The window's frame grown by the margin on each side; a margin of 0 keeps just the window.
  static QRect around(const QWidget& window, int margin = 40) {
    return window.frameGeometry().adjusted(-margin, -margin, margin, margin);
  }

  // The field still has the focus: the X server says so, and a typed letter arrives there.
  void expectFieldKeepsFocus(const std::string& name) {
    // Letters run a, b, c… across calls: typed keeps every letter so far. The field program echoes
    // its whole text, so the third call types c and waits for "text abc". A letter lost to another
    // window therefore fails every later check.
    SCOPED_TRACE(name);
    EXPECT_EQ(x->focusWindow(), fieldWindow);
    // Null means none of this process's windows is active in Qt, beyond the X server's own focus
    // answer.
    EXPECT_EQ(QGuiApplication::focusWindow(), nullptr);
    char letter = static_cast<char>('a' + typed.size());
    typed += letter;
    x->typeLetter(letter);
    EXPECT_TRUE(textField.waitForOutput("text " + typed, std::chrono::seconds(10)))
        << "the letter did not reach the text field";
  }

  // With a compositor, translucent pixels blend with what lies beneath, as on a desktop.
  testsupport::XvfbServer xvfb{testsupport::XvfbServer::Options{.compositor = true}};
  std::unique_ptr<XConnection> x;
  testsupport::ChildProcess textField;
  unsigned long fieldWindow = 0;
  std::string typed;
  // A real-time loop, so animations run while QTest::qWait passes.
  platform::QtMainLoop loop;
  testsupport::FakeSystemEvents systemEvents;
  std::unique_ptr<platform::QtScreens> screens;
  std::unique_ptr<CursorManager> manager;
  FakeTranscript transcript;
  std::unique_ptr<murmel::LiveTranscriptPanel> panel;
};

TEST_F(IndicatorsOnX11Test, EachIndicatorShowsOverTheFieldWithoutTakingItsFocus) {
  for (VoiceVisualizationStyle style :
       {VoiceVisualizationStyle::arc, VoiceVisualizationStyle::ring}) {
    manager->setVoiceVisualizationStyle(style);
    manager->showRecordingIndicator();
    // Eight loud buffers 40 ms apart, so the arc or ring has grown before the screenshot.
    for (int buffer = 0; buffer < 8; ++buffer) {
      manager->updateAudioLevel(0.3f);
      QTest::qWait(40);
    }
    ASSERT_TRUE(manager->bubbleWindow()->isVisible());
    QString name = style == VoiceVisualizationStyle::arc ? "bubble-arc" : "bubble-ring";
    screenshot(name, around(*manager->bubbleWindow(), 0));
    expectFieldKeepsFocus(name.toStdString());
    manager->hideRecordingIndicator();
  }

  manager->showRecordingIndicator();
  manager->showBusyCursor();
  letItShow();
  screenshot("bubble-spinner", around(*manager->bubbleWindow(), 0));
  expectFieldKeepsFocus("spinner");
  manager->hideBusyCursor();

  manager->showBusyCursor(murmel::ProcessingIndicatorStyle::floatingPill);
  letItShow();
  screenshot("processing-pill", around(*manager->pillWindow()));
  expectFieldKeepsFocus("pill");
  manager->hideBusyCursor();

  manager->showNotice(QStringLiteral("Model not ready yet — 42% downloaded"));
  letItShow();
  screenshot("notice", around(*manager->noticeWindow()));
  expectFieldKeepsFocus("notice");
  manager->hideNotice();

  // The countdown goes on the screen under the pointer, so the pointer is first put at a known
  // place.
  x->movePointer({300, 300});
  manager->showHoldProgress(0.45);
  letItShow();
  screenshot("countdown", around(*manager->countdownWindow()));
  expectFieldKeepsFocus("countdown");

  manager->showConfetti();
  letItShow(1000);
  screenshot("confetti");
  expectFieldKeepsFocus("confetti");
  // The server has one screen, so the burst opens a single window.
  ASSERT_EQ(manager->confettiWindows().size(), 1u);
}

TEST_F(IndicatorsOnX11Test, LivePanelIsDraggedWithoutTakingTheFocus) {
  panel = std::make_unique<murmel::LiveTranscriptPanel>(
      murmel::LiveTranscriptPanel::Facilities{.loop = loop,
                                              .screens = *screens,
                                              .systemEvents = systemEvents,
                                              .transcriptSource = transcript});
  panel->show();
  transcript.set(
      QStringLiteral("meet at the station at nine and take the slow train along the "
                     "coast, then walk up to the lighthouse"));
  letItShow();
  screenshot("live-panel", around(*panel->view(), 0));
  expectFieldKeepsFocus("panel shown");

  murmel::LiveTranscriptView& view = *panel->view();
  QPoint start = view.pos();
  // A point inside the card, 300 right of its top-left corner and 12 below it, where the drag
  // takes hold.
  QPoint grab = view.cardFrame().topLeft() + QPoint(300, 12);
  x->movePointer(grab);
  x->pressButton(true);
  // Ten steps of (−20, −30) make (−200, −300) in all, the offset expected below. The 10 ms waits
  // let each move reach the panel before the next one.
  for (int step = 1; step <= 10; ++step) {
    x->movePointer(grab + QPoint(-20 * step, -30 * step));
    QTest::qWait(10);
  }
  x->pressButton(false);
  // Polls for up to 5 s, since the X server delivers the moves and the window's new position
  // asynchronously.
  EXPECT_TRUE(QTest::qWaitFor([&] { return view.pos() == start + QPoint(-200, -300); }, 5000))
      << "the panel is at " << view.pos().x() << "," << view.pos().y();
  letItShow();
  screenshot("live-panel-dragged");
  expectFieldKeepsFocus("panel dragged");
}

// Without a compositor transparent pixels show black: each indicator must cut its window down to
// what it draws, or it would cover the screen with black.
TEST(IndicatorsWithoutCompositorTest, WindowsShrinkToWhatTheyDraw) {
  // Started without a compositor, so translucent pixels show black unless the windows are cut to
  // their shapes.
  testsupport::XvfbServer xvfb;
  if (!xvfb.start()) GTEST_SKIP() << xvfb.failure();
  testsupport::TestApplication::onDisplay(xvfb.display());
  ASSERT_FALSE(murmel::OverlayWindow::translucencyAvailable());
  platform::QtMainLoop loop;
  testsupport::FakeSystemEvents systemEvents;
  platform::QtScreens screens;
  CursorManager manager(
      {.loop = loop, .screens = screens, .systemEvents = systemEvents, .caretPosition = [&] {
         return murmel::screenCoordinates(screens).toYUp(QPointF(300, 300));
       }});
  // A plain desktop behind, so that black shows.
  QWidget desktop;
  // An even grey behind the indicators, so that black pixels stand out against it.
  desktop.setAutoFillBackground(true);
  desktop.setPalette(QPalette(QColor(128, 128, 128)));
  desktop.setWindowFlag(Qt::FramelessWindowHint);
  desktop.setGeometry(QGuiApplication::primaryScreen()->geometry());
  desktop.show();
  letItShowWithoutCompositor();
  auto grab = [] { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); };
  // Counts the pixels in the area that differ between the two grabs. With toBlack, only those that
  // are now nearly black (each channel below 16) count.
  auto changed = [](const QImage& before, const QImage& after, QRect area, bool toBlack) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        QRgb now = after.pixel(x, y);
        if (now == before.pixel(x, y)) continue;
        count += !toBlack || (qRed(now) < 16 && qGreen(now) < 16 && qBlue(now) < 16);
      }
    }
    return count;
  };
  QImage before = grab();

  manager.showRecordingIndicator();
  letItShowWithoutCompositor();
  QImage bubble = grab();
  QRect window = manager.bubbleWindow()->geometry();
  // The bubble's disc lies 64 in from the window's top-left corner and is 32 wide.
  QRect disc = QRect(window.topLeft() + QPoint(64, 64), QSize(32, 32));
  // The 60 × 60 corner at the window's top left lies outside the disc, so none of its pixels may
  // change.
  EXPECT_EQ(changed(before, bubble, window.adjusted(0, 0, -100, -100), false), 0);
  // The disc covers 1024 pixels; more than half of them must show the bubble.
  EXPECT_GT(changed(before, bubble, disc, false), 500);
  indicatortest::saveForReview(bubble.copy(window), "x11-no-compositor-bubble");
  manager.hideRecordingIndicator();
  letItShowWithoutCompositor();
  before = grab();

  // The notice's window is cut to its pill: its corners show the desktop, not black.
  manager.showNotice(QStringLiteral("Model not ready yet — loading"));
  letItShowWithoutCompositor();
  QImage notice = grab();
  QRect pill = manager.noticeWindow()->geometry();
  // A 3 × 3 patch at the pill's corner, outside its rounded end, must not turn black.
  EXPECT_EQ(changed(before, notice, QRect(pill.topLeft(), QSize(3, 3)), true), 0);
  // The text area inside the pill must have changed, or nothing was drawn.
  EXPECT_GT(changed(before, notice, pill.adjusted(40, 8, -14, -8), false), 100);
  indicatortest::saveForReview(notice.copy(pill.adjusted(-8, -8, 8, 8)),
                               "x11-no-compositor-notice");
  manager.hideNotice();

  manager.showConfetti();
  letItShowWithoutCompositor(800);
  QImage confetti = grab();
  EXPECT_TRUE(confetti.save(indicatortest::screenshotPath("x11-no-compositor-confetti")));
  int pieces = changed(before, confetti, confetti.rect(), false);
  int black = changed(before, confetti, confetti.rect(), true);
  EXPECT_GT(pieces, 5000);
  // Confetti covers less than a quarter of the screen; more would mean the window was left whole.
  EXPECT_LT(pieces, confetti.width() * confetti.height() / 4);
  // Black pixels must be fewer than a tenth of the changed ones, leaving only edges around the
  // pieces.
  EXPECT_LT(black, pieces / 10) << "black around the pieces";
}

// Without a compositor every pixel a piece shows is its own colour, all through its fall: not
// darkened as it fades (a half transparent pixel shows its premultiplied colour), not black where
// the window's shape moved on before the piece was drawn there.
TEST(IndicatorsWithoutCompositorTest, ConfettiKeepsItsColoursWhileItFalls) {
  testsupport::XvfbServer xvfb;
  if (!xvfb.start()) GTEST_SKIP() << xvfb.failure();
  testsupport::TestApplication::onDisplay(xvfb.display());
  ASSERT_FALSE(murmel::OverlayWindow::translucencyAvailable());
  platform::QtMainLoop loop;
  testsupport::FakeSystemEvents systemEvents;
  platform::QtScreens screens;
  CursorManager manager({.loop = loop, .screens = screens, .systemEvents = systemEvents});
  const QColor background(128, 128, 128);
  QWidget desktop;
  desktop.setAutoFillBackground(true);
  desktop.setPalette(QPalette(background));
  desktop.setWindowFlag(Qt::FramelessWindowHint);
  desktop.setGeometry(QGuiApplication::primaryScreen()->geometry());
  desktop.show();
  letItShowWithoutCompositor();

  // The colours the pieces are drawn in: each palette colour tinted by itself.
  std::set<QRgb> colours;
  // Takes the cells of the first emitter that confettiEmitters gives for this screen size. Each
  // channel is multiplied by itself, which gives the exact colour a fully opaque piece shows.
  for (const murmel::ConfettiCell& cell : murmel::confettiCells(
           murmel::confettiEmitters(QGuiApplication::primaryScreen()->size(), 0)[0])) {
    colours.insert(QColor::fromRgbF(cell.color.redF() * cell.color.redF(),
                                    cell.color.greenF() * cell.color.greenF(),
                                    cell.color.blueF() * cell.color.blueF())
                       .rgb());
  }
  manager.showConfetti();
  ASSERT_EQ(manager.confettiWindows().size(), 1u);
  const murmel::ConfettiWindow& confetti = *manager.confettiWindows().front();
  // Four moments of the burst, at 0.8, 1.6, 2.4 and 3.2 s of its own elapsed time.
  for (int moment = 1; moment <= 4; ++moment) {
    SCOPED_TRACE(moment);
    // Moments of the burst's own clock, however busy the machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return confetti.elapsed() >= 0.8 * moment; }, 30000));
    QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    int pieces = 0;
    int strange = 0;
    for (int y = 0; y < screen.height(); ++y) {
      for (int x = 0; x < screen.width(); ++x) {
        // Forces full alpha, so only the colour channels decide whether a pixel matches.
        QRgb pixel = screen.pixel(x, y) | 0xFF000000u;
        if (pixel == background.rgb()) continue;
        ++pieces;
        // A piece pixel that is not one of the exact colours, for example one blended or darkened
        // while fading, counts as strange.
        strange += !colours.contains(pixel);
      }
    }
    EXPECT_TRUE(screen.save(indicatortest::screenshotPath(
        QStringLiteral("x11-no-compositor-confetti-%1").arg(moment))));
    EXPECT_GT(pieces, 100);
    EXPECT_EQ(strange, 0) << "of " << pieces << " pixels of the pieces";
  }
}

// How the screen shows a window cut to a shape over a backdrop of one colour: the pixels clearly
// outside the shape that do not show the backdrop, and those clearly inside it that do. Clearly:
// more than two pixels from its outline, where smoothing and the rounding of the window's shape
// to whole pixels may go either way.
struct ShapeOnScreen {
  int wrongOutside = 0;
  int wrongInside = 0;
  bool isRight() const { return wrongOutside == 0 && wrongInside == 0; }
};

// Draws the shape twice in the window's coordinates. grown adds a stroke 2 × band wide, so an
// alpha of 0 there lies more than band outside the outline. shrunk clears a stroke of the same
// width, so an alpha of 255 there lies more than band inside. Pixels in between count as neither.
ShapeOnScreen shapeOnScreen(const QImage& screen, const QRect& window, const QPainterPath& shape,
                            QRgb backdrop) {
  constexpr double band = 2;
  QImage grown(window.size(), QImage::Format_Alpha8);
  grown.fill(0);
  QImage shrunk(window.size(), QImage::Format_Alpha8);
  shrunk.fill(0);
  {
    QPainter painter(&grown);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 2 * band));
    painter.setBrush(Qt::black);
    painter.drawPath(shape);
  }
  {
    QPainter painter(&shrunk);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, Qt::black);
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.strokePath(shape, QPen(Qt::black, 2 * band));
  }
  ShapeOnScreen result;
  for (int y = 0; y < window.height(); ++y) {
    for (int x = 0; x < window.width(); ++x) {
      QPoint onScreen = window.topLeft() + QPoint(x, y);
      // Parts of the window that lie off the screen have no pixel to check.
      if (!screen.rect().contains(onScreen)) continue;
      bool showsBackdrop = (screen.pixel(onScreen) | 0xFF000000u) == backdrop;
      // An outside pixel that does not show the backdrop, such as black or a drawing leaking out,
      // counts as wrong.
      result.wrongOutside += qAlpha(grown.pixel(x, y)) == 0 && !showsBackdrop;
      result.wrongInside += qAlpha(shrunk.pixel(x, y)) == 255 && showsBackdrop;
    }
  }
  return result;
}

// In the window's own coordinates, to match the Alpha8 images in shapeOnScreen.
QPainterPath roundedWindow(const QWidget& window, double radius) {
  QPainterPath path;
  path.addRoundedRect(QRectF(window.rect()), radius, radius);
  return path;
}

QPainterPath disc(QPointF centre, double radius) {
  QPainterPath path;
  path.addEllipse(centre, radius, radius);
  return path;
}

// Every indicator that is cut to its shape without a compositor. Their clock stands still: each
// stays as it was shown, however long the screen takes to show it.
struct ShapedIndicators {
  // A manual loop whose clock moves only when advanced, so nothing animates while the screen is
  // grabbed and grabbed again.
  platform::ManualMainLoop loop;
  testsupport::FakeSystemEvents systemEvents;
  platform::QtScreens screens;
  CursorManager manager{
      {.loop = loop, .screens = screens, .systemEvents = systemEvents, .caretPosition = [this] {
         // The caret at (400, 300) in Qt coordinates, turned to y-up, puts the bubble at a fixed
         // place.
         return murmel::screenCoordinates(screens).toYUp(QPointF(400, 300));
       }}};
  FakeTranscript transcript;
  murmel::LiveTranscriptPanel panel{{.loop = loop,
                                     .screens = screens,
                                     .systemEvents = systemEvents,
                                     .transcriptSource = transcript}};
  murmel::VignetteState vignetteState;
  // The vignette is made directly, not through the manager, and is shown with setFrame and
  // orderFront below.
  murmel::VignetteWindow vignette{vignetteState, loop, systemEvents};
};

struct ShapedIndicatorCase {
  const char* name;
  // Shows the indicator and gives its window.
  std::function<QWidget*(ShapedIndicators&)> show;
  // What it draws, in its window.
  std::function<QPainterPath(const QWidget&)> shape;
  std::function<void(ShapedIndicators&)> hide;
};

// A notice shown while another one still shows takes the new text's width.
QWidget* showNoticeAfter(ShapedIndicators& indicators, const QString& first,
                         const QString& second) {
  // Waits for the first notice to be exposed, so the second showNotice resizes a window already on
  // screen and its shape must follow.
  indicators.manager.showNotice(first);
  QWidget* window = indicators.manager.noticeWindow();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
  indicators.manager.showNotice(second);
  return window;
}

// Each case shows one indicator, names the path it should show as, and hides it again before the
// next case.
const ShapedIndicatorCase shapedIndicatorCases[] = {
    {"bubble",
     [](ShapedIndicators& indicators) -> QWidget* {
       indicators.manager.showRecordingIndicator();
       indicators.manager.updateAudioLevel(0.3f);
       return indicators.manager.bubbleWindow();
     },
     [](const QWidget&) {
       // A disc centred in the bubble's rectangle, half its size across, in window coordinates.
       return disc(murmel::RecordingBubbleWindow::bubbleRect().center(),
                   murmel::RecordingBubbleWindow::bubbleSize / 2.0);
     },
     [](ShapedIndicators& indicators) { indicators.manager.hideRecordingIndicator(); }},
    {"bubble-spinner",
     [](ShapedIndicators& indicators) -> QWidget* {
       indicators.manager.showRecordingIndicator();
       indicators.manager.showBusyCursor();
       return indicators.manager.bubbleWindow();
     },
     [](const QWidget&) {
       return disc(murmel::RecordingBubbleWindow::bubbleRect().center(),
                   murmel::RecordingBubbleWindow::bubbleSize / 2.0);
     },
     [](ShapedIndicators& indicators) { indicators.manager.hideBusyCursor(); }},
    {"processing-pill",
     [](ShapedIndicators& indicators) -> QWidget* {
       indicators.manager.showBusyCursor(murmel::ProcessingIndicatorStyle::floatingPill);
       return indicators.manager.pillWindow();
     },
     [](const QWidget& window) { return roundedWindow(window, window.height() / 2.0); },
     [](ShapedIndicators& indicators) { indicators.manager.hideBusyCursor(); }},
    {"notice",
     [](ShapedIndicators& indicators) -> QWidget* {
       indicators.manager.showNotice(QStringLiteral("Model not ready yet — loading"));
       return indicators.manager.noticeWindow();
     },
     [](const QWidget& window) { return roundedWindow(window, window.height() / 2.0); },
     [](ShapedIndicators& indicators) { indicators.manager.hideNotice(); }},
    {"notice-grown",
     [](ShapedIndicators& indicators) {
       return showNoticeAfter(indicators, QStringLiteral("Model not ready yet — loading"),
                              QStringLiteral("Model not ready yet — 42% downloaded"));
     },
     [](const QWidget& window) { return roundedWindow(window, window.height() / 2.0); },
     [](ShapedIndicators& indicators) { indicators.manager.hideNotice(); }},
    {"notice-shrunk",
     [](ShapedIndicators& indicators) {
       return showNoticeAfter(indicators, QStringLiteral("Model not ready yet — 42% downloaded"),
                              QStringLiteral("Model not ready yet — loading"));
     },
     [](const QWidget& window) { return roundedWindow(window, window.height() / 2.0); },
     [](ShapedIndicators& indicators) { indicators.manager.hideNotice(); }},
    {"countdown",
     [](ShapedIndicators& indicators) -> QWidget* {
       indicators.manager.showHoldProgress(0.45);
       return indicators.manager.countdownWindow();
     },
     // The disc of 34 with its rim of 3.
     [](const QWidget&) {
       // Centred in the 80 × 80 countdown window.
       return disc({40, 40}, 35.5);
     },
     [](ShapedIndicators& indicators) { indicators.manager.hideHoldCountdown(); }},
    {"live-panel",
     [](ShapedIndicators& indicators) -> QWidget* {
       indicators.panel.show();
       indicators.transcript.set(QStringLiteral("meet at the station at nine"));
       return indicators.panel.view();
     },
     [](const QWidget& window) {
       QPainterPath card;
       // The card's frame is in screen coordinates, so it is moved by the window's position into
       // the window's own.
       card.addRoundedRect(
           QRectF(static_cast<const murmel::LiveTranscriptView&>(window).cardFrame().translated(
               -window.pos())),
           16, 16);
       return card;
     },
     [](ShapedIndicators& indicators) { indicators.panel.hide(); }},
    {"vignette",
     [](ShapedIndicators& indicators) -> QWidget* {
       // Progress 0.6, spread over the whole primary screen, and brought to the front.
       indicators.vignetteState.setProgress(0.6f);
       indicators.vignette.setFrame(QGuiApplication::primaryScreen()->geometry());
       indicators.vignette.orderFront();
       return &indicators.vignette;
     },
     [](const QWidget& window) { return roundedWindow(window, 10); },
     [](ShapedIndicators& indicators) { indicators.vignette.orderOut(); }},
};

// Without a compositor each indicator shows its shape and nothing around it: there the windows
// beneath show, as the X server puts them on the screen (with and without a window manager, whose
// frames take the shape of the windows in them).
void expectShapesShowTheWindowsBeneath(testsupport::XvfbServer::Options options) {
  // With options.windowManager, openbox frames the windows, and the frames must take on their
  // shapes.
  testsupport::XvfbServer xvfb(options);
  if (!xvfb.start()) GTEST_SKIP() << xvfb.failure();
  testsupport::TestApplication::onDisplay(xvfb.display());
  ASSERT_FALSE(murmel::OverlayWindow::translucencyAvailable());
  // A colour none of the indicators draws, neither the black of transparent pixels.
  const QColor backdrop(40, 170, 90);
  QWidget desktop;
  desktop.setAutoFillBackground(true);
  desktop.setPalette(QPalette(backdrop));
  desktop.setWindowFlag(Qt::FramelessWindowHint);
  // A row short of the screen: openbox would take a frameless window of the screen's size for a
  // full-screen one and raise it above all others while nothing else has the focus.
  desktop.setGeometry(QGuiApplication::primaryScreen()->geometry().adjusted(0, 0, 0, -1));
  desktop.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&desktop));
  // Built after the backdrop is exposed, so every indicator opens above it.
  ShapedIndicators indicators;
  for (const ShapedIndicatorCase& indicator : shapedIndicatorCases) {
    SCOPED_TRACE(indicator.name);
    QWidget* window = indicator.show(indicators);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QImage screen;
    ShapeOnScreen shown;
    (void)QTest::qWaitFor(
        [&] {
          screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
          shown =
              shapeOnScreen(screen, window->geometry(), indicator.shape(*window), backdrop.rgb());
          return shown.isRight();
        },
        10000);
    EXPECT_EQ(shown.wrongOutside, 0) << "pixels outside the shape that hide the desktop";
    EXPECT_EQ(shown.wrongInside, 0) << "pixels of the shape that show the desktop";
    QString name = QStringLiteral("x11-no-compositor-shape-%1%2")
                       .arg(indicator.name, options.windowManager ? "-openbox" : "");
    QImage detail = screen.copy(window->geometry().adjusted(-8, -8, 8, 8));
    // Saves the window with 8 pixels around it, enlarged three times to judge its edges by eye.
    EXPECT_TRUE(detail.scaled(detail.size() * 3).save(indicatortest::screenshotPath(name)));
    // Hidden before the next case, so one indicator's window cannot spoil the next one's grab.
    indicator.hide(indicators);
  }
}

TEST(ShapedIndicatorsWithoutCompositorTest, ShowTheWindowsBeneathAroundTheirShapes) {
  // Without a window manager: the shapes are set on the indicators' own top-level windows.
  expectShapesShowTheWindowsBeneath({});
}

TEST(ShapedIndicatorsWithoutCompositorTest, ShowTheWindowsBeneathInWindowManagerFrames) {
  // Under openbox, whose frames must pass their windows' shapes on to the screen.
  expectShapesShowTheWindowsBeneath({.windowManager = true});
}

}  // namespace

/*
 * Checks where the recording bubble and a notice go. BubblePlacement::place takes the caret if one
 * is found, else the pointer, together with the screens in y-up coordinates. It returns an anchor
 * and the bubble's origin, kept 4 inside the visible frame of the screen that holds it, or of the
 * main screen when none does. windowOrigin and noticeFrame derive the window and notice rectangles
 * from that origin. The last test runs CursorManager on fake screens in Qt's y-down coordinates,
 * so the flip and the log line are checked as well.
 */
#include <gtest/gtest.h>

#include "Sources/Indicators/Bubble/BubblePlacement.h"
#include "Sources/Indicators/Bubble/RecordingBubbleWindow.h"
#include "Tests/Sources/Indicators/IndicatorTestSupport.h"

namespace {

using murmel::BubblePlacement;
using murmel::ScreenArea;
using Anchor = BubblePlacement::Anchor;

// y-up: a main screen of 1440 × 900 whose visible frame leaves 25 at the bottom and the top, and
// a second screen to its right, taller and reaching lower.
const ScreenArea mainArea{.frame = {0, 0, 1440, 900}, .visibleFrame = {0, 25, 1440, 850}};
// Its frame starts at -180, so its visible frame reaches 180 below the main screen's bottom.
const ScreenArea rightArea{.frame = {1440, -180, 1920, 1080},
                           .visibleFrame = {1440, -180, 1920, 1080}};

TEST(BubblePlacementTest, FollowsCaretOrPointerAndKeepsInsideTheVisibleFrame) {
  struct Case {
    const char* name;
    std::optional<QPointF> caret;
    QPointF pointer;
    QList<ScreenArea> screens;
    Anchor anchor;
    QPointF bubble;
  };
  // The numbers imply a 32 × 32 bubble. Below a caret its origin is (x, y − 36), so 300 gives 264;
  // beside the pointer it is (x + 14, y − 38). Clamping keeps 4 from each visible edge, e.g. 1440
  // − 36 = 1404 and 875 − 36 = 839. A caret at 40 would put the bubble at 4, under 25 + 4, so it
  // goes above the caret at 60 instead. With no screens the origin is returned unclamped.
  const Case cases[] = {
      {"caret found: 4 below it, left-aligned",
       QPointF(500, 300),
       {},
       {mainArea},
       Anchor::caret,
       {500, 264}},
      {"caret missing: beside the pointer",
       std::nullopt,
       {500, 300},
       {mainArea},
       Anchor::pointer,
       {514, 262}},
      {"20 from the right edge: ends 4 inside it",
       QPointF(1420, 300),
       {},
       {mainArea},
       Anchor::caret,
       {1404, 264}},
      {"near the bottom: above the caret",
       QPointF(500, 40),
       {},
       {mainArea},
       Anchor::caret,
       {500, 60}},
      {"near the top: 4 below the top",
       QPointF(500, 890),
       {},
       {mainArea},
       Anchor::caret,
       {500, 839}},
      {"left of the visible frame: 4 inside it",
       QPointF(30, 300),
       {},
       {{.frame = {0, 0, 1440, 900}, .visibleFrame = {60, 25, 1380, 850}}},
       Anchor::caret,
       {64, 264}},
      {"pointer in the top-right corner",
       std::nullopt,
       {1435, 899},
       {mainArea},
       Anchor::pointer,
       {1404, 839}},
      {"left margin wins over the right one",
       QPointF(110, 300),
       {},
       {{.frame = {0, 0, 1440, 900}, .visibleFrame = {100, 25, 30, 850}}},
       Anchor::caret,
       {104, 264}},
      {"top margin wins over the bottom one",
       QPointF(500, 110),
       {},
       {{.frame = {0, 0, 1440, 900}, .visibleFrame = {0, 100, 1440, 40}}},
       Anchor::caret,
       {500, 104}},
      {"second screen: its own edge",
       QPointF(3340, 300),
       {},
       {mainArea, rightArea},
       Anchor::caret,
       {3324, 264}},
      {"second screen: below the main screen's bottom",
       QPointF(2000, -100),
       {},
       {mainArea, rightArea},
       Anchor::caret,
       {2000, -136}},
      {"on no screen: kept inside the main one",
       QPointF(5000, 300),
       {},
       {mainArea, rightArea},
       Anchor::caret,
       {1404, 264}},
      {"no screens: not clamped", QPointF(5000, 300), {}, {}, Anchor::caret, {5000, 264}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BubblePlacement placement = BubblePlacement::place(c.caret, c.pointer, c.screens);
    EXPECT_EQ(placement.anchor, c.anchor);
    EXPECT_EQ(placement.bubbleOrigin, c.bubble);
    // The window is the bubble's origin less 64 on each axis, so the bubble sits at (64, 64)
    // inside its window.
    EXPECT_EQ(placement.windowOrigin(), c.bubble - QPointF(64, 64));
  }
}

// Uses the shared indicator fixture with its fake screens, caret, pointer and captured console.
class BubbleOnScreenTest : public indicatortest::IndicatorTest {};

// The window lands where the placement says, through the flip to Qt's coordinates, and the log
// says what it followed.
// A notice starts where the bubble's disc would be and moves left only as far as the screen's
// visible edge asks.
TEST(BubblePlacementTest, ANoticeStandsInTheBubblesPlaceOnItsScreen) {
  struct Case {
    const char* name;
    QPointF caret;
    double left;
  };
  // At the main edge, 1300 + 300 would pass 1440 − 4, so the notice's left becomes 1436 − 300 =
  // 1136. On the right screen the limit is 1440 + 1920 − 4.
  const Case cases[] = {
      {"room enough", {500, 300}, 500},
      {"at the main screen's right edge", {1300, 300}, 1440 - 4 - 300},
      {"on the right screen", {3200, 300}, 1440 + 1920 - 4 - 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BubblePlacement placement = BubblePlacement::place(c.caret, {}, {mainArea, rightArea});
    QRectF frame = placement.noticeFrame({300, 32}, {mainArea, rightArea});
    EXPECT_EQ(frame.left(), c.left);
    EXPECT_EQ(frame.top(), placement.bubbleOrigin.y()) << "the bubble's bottom edge, y-up";
    EXPECT_EQ(frame.size(), QSizeF(300, 32));
  }
}

TEST_F(BubbleOnScreenTest, WindowIsPlacedInQtCoordinatesAndThePlaceIsLogged) {
  // Adds a second screen in Qt coordinates to the right of the main one; its id is not used
  // further.
  quint64 right = screens.add({1440, 0, 1920, 1080});
  (void)right;
  struct Case {
    const char* name;
    std::optional<QPointF> caret;  // y-up
    QPoint pointer;                // Qt
    QPoint window;                 // Qt top-left
    const char* line;
  };
  const Case cases[] = {
      // y-up window origin (436, 200): top edge at 900 − 200 − 160.
      {"caret", QPointF(500, 300), {}, {436, 540}, "📍 Indicator at text caret: (500.0, 300.0)"},
      {"pointer", std::nullopt, {500, 600}, {450, 542}, "📍 Indicator at mouse (caret not found)"},
      {"caret on the second screen near its right edge",
       QPointF(3350.5, 300.3),
       {},
       {3260, 540},
       "📍 Indicator at text caret: (3350.5, 300.3)"},
  };
  // Tracing the pointer case: Qt (500, 600) is y-up (500, 300), giving the bubble (514, 262), the
  // window (450, 198) and a Qt top of 900 − 198 − 160 = 542. On the second screen x is clamped to
  // 3360 − 36 = 3324, so the window is at 3260. The y-up window origin of 200.3 gives a Qt top of
  // 539.7, which lands on 540.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    caret = c.caret;
    pointer = c.pointer;
    // Cleared for each case, so the first line is this case's placement line.
    console.clear();
    // A fresh manager for each case, so each show places a new window and logs again.
    murmel::CursorManager manager(facilities());
    manager.showRecordingIndicator();
    ASSERT_NE(manager.bubbleWindow(), nullptr);
    EXPECT_EQ(manager.bubbleWindow()->pos(), c.window);
    EXPECT_EQ(manager.bubbleWindow()->size(), QSize(160, 160));
    ASSERT_FALSE(console.outLines().empty());
    EXPECT_EQ(console.outLines().front(), c.line);
  }
}

}  // namespace

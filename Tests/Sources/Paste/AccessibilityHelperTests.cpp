#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Sources/Paste/AccessibilityHelper.h"
#include "Tests/Support/App/CapturedConsole.h"
#include "Tests/Support/App/FakeFocusedElement.h"
#include "Tests/Support/App/FakeScreens.h"
#include "Tests/Support/App/ManualLoopFixture.h"
#include "Tests/Support/App/RecordingSyntheticKeys.h"

namespace {

using murmel::AccessibilityHelper;
using platform::FocusedElementGeometry;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
const QRectF screen(0, 0, 1280, 800);

struct CaretCase {
  const char* name;
  std::optional<QRectF> caret;
  std::optional<QRectF> frame;
  std::optional<QRectF> firstScreen;
  std::optional<QPointF> expected;
};

class CaretRulesTest : public ::testing::TestWithParam<CaretCase> {};

TEST_P(CaretRulesTest, GivesTheBottomLeftCornerInYUpCoordinates) {
  const auto& c = GetParam();
  auto point = AccessibilityHelper::caretPoint(
      FocusedElementGeometry{.caret = c.caret, .frame = c.frame}, c.firstScreen);
  ASSERT_EQ(point.has_value(), c.expected.has_value());
  if (point) {
    EXPECT_EQ(*point, *c.expected);
  }
}

const QRectF field(100, 200, 300, 30);  // its bottom-left: (100, 570)
const std::optional<QPointF> fieldCorner = QPointF(100, 570);

INSTANTIATE_TEST_SUITE_P(
    Cases, CaretRulesTest,
    ::testing::Values(
        CaretCase{"caret", QRectF(128, 200, 4, 14), field, screen, QPointF(128, 586)},
        // An insertion point has no width; it counts.
        CaretCase{"zeroWidthCaret", QRectF(128, 200, 0, 14), field, screen, QPointF(128, 586)},
        CaretCase{"zeroHeightCaret", QRectF(128, 200, 4, 0), field, screen, fieldCorner},
        CaretCase{"negativeWidthCaret", QRectF(128, 200, -1, 14), field, screen, fieldCorner},
        CaretCase{"caretAtMinus10000", QRectF(-10000, 200, 4, 14), field, screen, fieldCorner},
        CaretCase{"caretJustRightOfMinus10000", QRectF(-9999.5, 200, 4, 14), field, screen,
                  QPointF(-9999.5, 586)},
        CaretCase{"caretWithNaNX", QRectF(nan, 200, 4, 14), field, screen, fieldCorner},
        CaretCase{"caretWithNaNHeight", QRectF(128, 200, 4, nan), field, screen, fieldCorner},
        CaretCase{"caretWithNaNY", QRectF(128, nan, 4, 14), field, screen, fieldCorner},
        CaretCase{"noCaret", std::nullopt, field, screen, fieldCorner},
        // A tall element is read as a 20-high line 8 in from its left edge.
        CaretCase{"frame101Tall", std::nullopt, QRectF(100, 200, 300, 101), screen,
                  QPointF(108, 580)},
        CaretCase{"frame100Tall", std::nullopt, QRectF(100, 200, 300, 100), screen,
                  QPointF(100, 500)},
        CaretCase{"frameWithNaN", std::nullopt, QRectF(100, nan, 300, 30), screen, std::nullopt},
        CaretCase{"nothing", std::nullopt, std::nullopt, screen, std::nullopt},
        CaretCase{"noScreens", QRectF(128, 200, 4, 14), field, std::nullopt, std::nullopt},
        CaretCase{"noScreensFrameOnly", std::nullopt, field, std::nullopt, std::nullopt},
        // The flip is against the first screen's height.
        CaretCase{"tallerFirstScreen", QRectF(128, 200, 4, 14), field, QRectF(0, 0, 1512, 982),
                  QPointF(128, 768)}),
    [](const auto& info) { return std::string(info.param.name); });

class AccessibilityHelperTest : public testsupport::ManualLoopTest {
 protected:
  AccessibilityHelperTest() { screens.add(screen.toRect()); }

  AccessibilityHelper helper(std::string noPasteKeys = {}) {
    return AccessibilityHelper({.keys = poster,
                                .focusedElement = focused,
                                .screens = screens,
                                .noPasteKeys = std::move(noPasteKeys)});
  }

  testsupport::CapturedConsole console;
  testsupport::RecordingSyntheticKeys keys{loop};
  platform::KeyEventPoster poster{keys, loop};
  testsupport::FakeFocusedElement focused;
  testsupport::FakeScreens screens;
};

TEST_F(AccessibilityHelperTest, PastesWithCtrlVOnX11) {
  auto accessibility = helper();
  auto paste = accessibility.pasteText();
  loop.advance(0.1);
  ASSERT_TRUE(paste.isDone());
  EXPECT_TRUE(paste.await_resume());
  EXPECT_EQ(keys.posted().size(), 4u);
}

TEST_F(AccessibilityHelperTest, ReportsFailureWhenNoPasteCanHaveHappened) {
  struct Case {
    const char* name;
    std::string noPasteKeys;
    bool hasDisplay;
    const char* line;
  };
  const Case cases[] = {
      {"waylandWithoutKeys", "the compositor offers no virtual keyboard", true,
       "❌ Ctrl+V cannot be sent in this Wayland session: the compositor offers no virtual "
       "keyboard"},
      {"noDisplay", "", false, "❌ Failed to create Control down event"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    console.clear();
    keys.failAll(!c.hasDisplay);
    auto accessibility = helper(c.noPasteKeys);
    auto paste = accessibility.pasteText();
    loop.advance(1);
    ASSERT_TRUE(paste.isDone());
    EXPECT_FALSE(paste.await_resume());
    EXPECT_TRUE(keys.posted().empty());
    EXPECT_EQ(console.outLines(),
              (std::vector<std::string>{"⌨️  Simulating Ctrl+V paste...", c.line}));
  }
}

TEST_F(AccessibilityHelperTest, CaretPositionComesFromTheFocusedElement) {
  auto accessibility = helper();
  EXPECT_EQ(accessibility.getCaretScreenPosition(), std::nullopt);
  focused.set(FocusedElementGeometry{.caret = QRectF(500, 486, 2, 14), .frame = field});
  EXPECT_EQ(accessibility.getCaretScreenPosition(), QPointF(500, 300));
  // The flip follows the main screen.
  screens.makeMain(screens.add(QRect(0, 0, 1512, 982)));
  EXPECT_EQ(accessibility.getCaretScreenPosition(), QPointF(500, 482));
  screens.remove(screens.screens()[0].id);
  screens.remove(screens.screens()[0].id);
  EXPECT_EQ(accessibility.getCaretScreenPosition(), std::nullopt);
  EXPECT_TRUE(console.outLines().empty());  // the lookup prints nothing
}

}  // namespace

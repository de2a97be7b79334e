#include <gtest/gtest.h>

#include "Platform/Desktop/Screens/ScreenCoordinates.h"

namespace {

using platform::ScreenCoordinates;

struct PointCase {
  const char* name;
  QRectF mainScreen;
  QPointF qt;
  QPointF yUp;
};

class ScreenCoordinatesPointTest : public ::testing::TestWithParam<PointCase> {};

TEST_P(ScreenCoordinatesPointTest, FlipsBothWays) {
  const auto& c = GetParam();
  ScreenCoordinates coordinates(c.mainScreen);
  EXPECT_EQ(coordinates.toYUp(c.qt), c.yUp);
  EXPECT_EQ(coordinates.toQt(c.yUp), c.qt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenCoordinatesPointTest,
    ::testing::Values(
        PointCase{"topLeftOfMain", {0, 0, 1280, 800}, {0, 0}, {0, 800}},
        PointCase{"bottomLeftOfMain", {0, 0, 1280, 800}, {0, 800}, {0, 0}},
        PointCase{"inside", {0, 0, 1280, 800}, {500, 300}, {500, 500}},
        // A screen above the main one has y-up values beyond the main screen's height.
        PointCase{"aboveMain", {0, 0, 1280, 800}, {100, -200}, {100, 1000}},
        // A main screen that is not at the virtual desktop's origin.
        PointCase{"mainScreenOffset", {1920, 100, 1280, 800}, {1920, 900}, {0, 0}},
        PointCase{"leftOfOffsetMain", {1920, 100, 1280, 800}, {0, 0}, {-1920, 900}},
        PointCase{"fractions", {0, 0, 1512, 982}, {10.5, 0.25}, {10.5, 981.75}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScreenCoordinatesTest, RectanglesKeepTheirSizeAndSwapCorners) {
  ScreenCoordinates coordinates(QRectF(0, 0, 1280, 800));
  // The caret of a line edit at (128, 200), 4 wide and 14 high: its bottom-left corner is 214
  // below the top, 586 above the bottom.
  QRectF caret(128, 200, 4, 14);
  EXPECT_EQ(coordinates.toYUp(caret), QRectF(128, 586, 4, 14));
  EXPECT_EQ(coordinates.bottomLeftYUp(caret), QPointF(128, 586));
  EXPECT_EQ(coordinates.toQt(coordinates.toYUp(caret)), caret);
  // A window whose bottom-left corner is at y-up (436, 200), 160 square, has its Qt top-left
  // corner 360 above the main screen's bottom.
  EXPECT_EQ(coordinates.toQt(QRectF(436, 200, 160, 160)), QRectF(436, 440, 160, 160));
}

}  // namespace

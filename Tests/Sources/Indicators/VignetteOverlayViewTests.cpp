/*
 * Checks VignetteOverlayView, which draws from a shared VignetteState: when the lock ring and lock
 * group show, how the pill widens as the lock group enters, and the painted edge tint. Animations
 * move only when the manual loop advances. Rendering uses an offscreen Qt application set up
 * before each test.
 */
#include <gtest/gtest.h>

#include <QImage>

#include "Sources/Indicators/Vignette/VignetteOverlayView.h"
#include "Sources/Indicators/Vignette/VignetteState.h"
#include "Tests/Support/App/ManualLoopFixture.h"
#include "Tests/Support/App/TestApplication.h"

namespace {

using murmel::VignetteOverlayView;
using murmel::VignetteState;

class VignetteOverlayViewTest : public testsupport::ManualLoopTest {
 protected:
  // The offscreen application must exist before any view, a widget, is built.
  void SetUp() override { testsupport::TestApplication::offscreen(); }
  // Qt's font database lets go of what fontconfig holds only when the application ends.
  static void TearDownTestSuite() { testsupport::TestApplication::end(); }
  VignetteState state;
};

TEST_F(VignetteOverlayViewTest, TheRingShowsOnlyWhileTheLockApproaches) {
  VignetteOverlayView view(state, loop);
  struct Case {
    float lockProgress;
    bool locked;
    bool ring;
    bool group;
  };
  // The ring shows only unlocked and above 0.01 of lock progress: 0.01 is still off, 0.011 is on.
  // Once locked, the ring goes and the group stays.
  for (const Case& c : {Case{0.0f, false, false, false}, Case{0.01f, false, false, false},
                        Case{0.011f, false, true, true}, Case{0.5f, true, false, true},
                        Case{1.0f, true, false, true}}) {
    SCOPED_TRACE(c.lockProgress);
    state.setLockProgress(c.lockProgress);
    state.setLocked(c.locked);
    EXPECT_EQ(view.showCircular(), c.ring);
    EXPECT_EQ(view.showsLockGroup(), c.group);
  }
}

TEST_F(VignetteOverlayViewTest, TheLockGroupEntersWithinAFifthOfASecond) {
  VignetteOverlayView view(state, loop);
  int narrow = view.pillSize().width();
  state.setLocked(true);
  // Locking starts an animation that only advances with the loop, so the width has not changed
  // yet.
  EXPECT_EQ(view.pillSize().width(), narrow);
  loop.advance(0.1);
  int entering = view.pillSize().width();
  loop.advance(0.11);
  int wide = view.pillSize().width();
  EXPECT_GT(entering, narrow);
  EXPECT_GT(wide, entering);
  state.setLocked(false);
  // Unlocking shrinks back to the narrow pill within the same 0.21 s.
  loop.advance(0.21);
  EXPECT_EQ(view.pillSize().width(), narrow);
}

// Transparent in the middle, tinted at the edges in proportion to the strength; the pill sits in
// the lower left corner whatever the strength.
TEST_F(VignetteOverlayViewTest, PaintsTheGradientAndThePill) {
  VignetteOverlayView view(state, loop);
  view.resize(1920, 1200);  // corners beyond the gradient's outer radius of 900
  auto render = [&] {
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
  };
  QImage empty = render();
  EXPECT_EQ(qAlpha(empty.pixel(960, 600)), 0);
  EXPECT_EQ(qAlpha(empty.pixel(5, 5)), 0);
  // 24 in from the left and bottom edges, then 5 more inside the pill; image y counts downward.
  QPoint pillPoint(24 + 5, 1200 - 24 - 5);
  // The pill is painted even at zero strength.
  EXPECT_GT(qAlpha(empty.pixel(pillPoint)), 100);

  state.setProgress(1);
  QImage full = render();
  EXPECT_EQ(qAlpha(full.pixel(960, 600)), 0);
  int corner = qAlpha(full.pixel(5, 5));
  // 102 is 0.4 of 255, and half strength gives 51, so the corner alpha scales linearly with
  // progress.
  EXPECT_NEAR(corner, 102, 3);  // 0.4 of full
  QColor edge = QColor::fromRgba(full.pixel(5, 5));
  // Red over green over blue makes the tint a warm color.
  EXPECT_GT(edge.red(), edge.green());
  EXPECT_GT(edge.green(), edge.blue());
  state.setProgress(0.5f);
  EXPECT_NEAR(qAlpha(render().pixel(5, 5)), 51, 3);
}

}  // namespace

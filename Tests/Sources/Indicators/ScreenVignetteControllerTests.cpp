/*
 * Checks how ScreenVignetteController keeps one panel per screen, built through the fixture's
 * factory on the first show, while later shows only update each screen's VignetteState. Every
 * FakePanel writes its calls into the fixture's log as "name action", and each test drains that
 * log with take() to compare the calls in order. FakeScreens adds, resizes and removes screens
 * under the controller. The manual loop advances time by hand, so the hide fade-out and the slow
 * fade land at exact moments.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Sources/Indicators/Vignette/ScreenVignetteController.h"
#include "Tests/Support/App/FakeScreens.h"
#include "Tests/Support/App/ManualLoopFixture.h"

namespace {

using murmel::ScreenVignetteController;
using murmel::VignettePanel;
using murmel::VignetteState;
using Lines = std::vector<std::string>;

// A panel that writes what is done to it: "S1 frame 0,0 800x600", "S1 alpha 1.00", "S1 front",
// "S1 out", "S1 gone".
class FakePanel final : public VignettePanel {
 public:
  // The panel holds the log by reference, so the log must outlive every panel, including those
  // still fading after the controller has let them go.
  FakePanel(std::string name, Lines& log) : name_(std::move(name)), log_(log) {}
  // Writing "gone" on destruction shows when the controller drops a panel, either after its
  // fade-out or at once when its screen goes.
  ~FakePanel() override { note("gone"); }

  void setFrame(const QRect& r) override {
    note("frame " + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
         std::to_string(r.width()) + "x" + std::to_string(r.height()));
  }
  // Starts false and follows orderFront and orderOut.
  bool isOrderedIn() const override { return orderedIn_; }
  void setAlpha(double alpha) override {
    char text[32];
    // Two decimals make the fade steps comparable as text, e.g. 0.75 becomes "alpha 0.75".
    std::snprintf(text, sizeof text, "alpha %.2f", alpha);
    note(text);
  }
  void orderFront() override {
    orderedIn_ = true;
    note("front");
  }
  void orderOut() override {
    orderedIn_ = false;
    note("out");
  }

 private:
  void note(const std::string& what) { log_.push_back(name_ + " " + what); }
  std::string name_;
  Lines& log_;
  bool orderedIn_ = false;
};

class ScreenVignetteControllerTest : public testsupport::ManualLoopTest {
 protected:
  murmel::VignettePanelFactory factory() {
    // The VignetteState argument is ignored; the panel takes the screen's name, which is the
    // prefix of its log lines.
    return [this](const platform::ScreenInfo& screen, VignetteState&) {
      return std::make_unique<FakePanel>(screen.name.toStdString(), log);
    };
  }
  // The log, and a fresh one from here on.
  Lines take() { return std::exchange(log, {}); }
  // The log without the fade-out's alpha steps.
  Lines takeWithoutAlphaSteps() {
    Lines result;
    for (const std::string& line : take()) {
      // Drops every line with "alpha", including the "alpha 1.00" of a new panel, so it is only
      // used where no panel is being created.
      if (line.find("alpha") == std::string::npos) result.push_back(line);
    }
    return result;
  }

  // Declared before `vignette`, so it is destroyed after the controller and can still receive the
  // last panels' "gone".
  Lines log;
  testsupport::FakeScreens screens;
  // Members initialize in declaration order, so S1 exists before the controller is built on the
  // next line.
  quint64 first = screens.add({0, 0, 1920, 1080}, "S1");
  ScreenVignetteController vignette{loop, screens, factory()};
};

TEST_F(ScreenVignetteControllerTest, FirstShowMakesAPanelPerScreenLaterShowsOnlyUpdate) {
  quint64 second = screens.add({1920, 0, 1280, 1024}, "S2");
  // Arguments are progress, lock state and lock progress; nullopt leaves the lock state as it was.
  vignette.show(0, std::nullopt, 0.0f);
  EXPECT_EQ(take(), (Lines{"S1 frame 0,0 1920x1080", "S1 alpha 1.00", "S1 front",
                           "S2 frame 1920,0 1280x1024", "S2 alpha 1.00", "S2 front"}));
  vignette.show(0.5f, std::nullopt, 0.5f);
  // The second show builds nothing and moves no panel: only the shared states change.
  EXPECT_TRUE(take().empty());
  for (quint64 id : {first, second}) {
    ASSERT_NE(vignette.state(id), nullptr);
    EXPECT_EQ(vignette.state(id)->progress(), 0.5f);
    EXPECT_EQ(vignette.state(id)->lockProgress(), 0.5f);
    EXPECT_FALSE(vignette.state(id)->isLocked());
  }
}

TEST_F(ScreenVignetteControllerTest, AbsentLockValuesKeepWhatIsShown) {
  vignette.show(1, true, 1.0f);
  // Absent lock arguments keep the values from the first call, locked at 1.0.
  vignette.show(0.5f);
  const VignetteState* state = vignette.state(first);
  EXPECT_EQ(state->progress(), 0.5f);
  EXPECT_TRUE(state->isLocked());
  EXPECT_EQ(state->lockProgress(), 1.0f);
}

TEST_F(ScreenVignetteControllerTest, FollowsScreensThatComeGoAndChange) {
  vignette.show(0.2f);
  quint64 second = screens.add({1920, 0, 1280, 1024}, "S2");
  take();
  vignette.show(0.3f);
  // A screen added after a show gets its panel only at the next show, not when it appears.
  EXPECT_EQ(take(), (Lines{"S2 frame 1920,0 1280x1024", "S2 alpha 1.00", "S2 front"}));
  EXPECT_EQ(vignette.state(second)->progress(), 0.3f);

  screens.change(first, {0, 0, 2560, 1440});
  screens.remove(second);
  // A removed screen's panel is ordered out and destroyed at once, with no fade, while a resized
  // screen writes nothing yet.
  EXPECT_EQ(take(), (Lines{"S2 out", "S2 gone"}));
  EXPECT_EQ(vignette.state(second), nullptr);
  vignette.show(0.4f);
  // The next show applies only the new frame, with no alpha or front.
  EXPECT_EQ(take(), Lines{"S1 frame 0,0 2560x1440"});
  EXPECT_EQ(vignette.panelCount(), 1u);
}

TEST_F(ScreenVignetteControllerTest, HideFadesThePanelsOutWhileANewShowStartsAfresh) {
  vignette.show(1);
  take();
  vignette.hide();
  // Hide removes the panels from the count and the states at once, even though they are still
  // fading on screen.
  EXPECT_EQ(vignette.panelCount(), 0u);
  EXPECT_EQ(vignette.state(first), nullptr);
  loop.advance(0.16);
  Lines halfway = take();
  ASSERT_FALSE(halfway.empty());
  // Reaching t = 0.5 after 0.16 s implies a fade of about 0.32 s, which the 0.2 s step below
  // outlasts.
  EXPECT_EQ(halfway.back(), "S1 alpha 0.75");  // ease-in: 1 - t², t = 0.5

  vignette.show(0.1f);  // within the fade-out: a fresh panel
  EXPECT_EQ(take(), (Lines{"S1 frame 0,0 1920x1080", "S1 alpha 1.00", "S1 front"}));
  loop.advance(0.2);
  EXPECT_EQ(takeWithoutAlphaSteps(), (Lines{"S1 out", "S1 gone"}));
  // Only the fresh panel counts; the old S1, still fading, is not included and goes away by
  // itself.
  EXPECT_EQ(vignette.panelCount(), 1u);
  EXPECT_EQ(vignette.state(first)->progress(), 0.1f);
}

TEST_F(ScreenVignetteControllerTest, HideWithNothingShownOnlyStopsTheFade) {
  vignette.beginSlowFade(8);
  vignette.hide();
  // With no panels, hide only stops the fade; advancing 10 s afterwards creates nothing.
  EXPECT_FALSE(vignette.isSlowFading());
  loop.advance(10);
  EXPECT_TRUE(log.empty());
}

TEST_F(ScreenVignetteControllerTest, SlowFadeLowersTheStrengthThenHides) {
  vignette.show(1, true, 1.0f);
  take();
  int completions = 0;
  vignette.beginSlowFade(8, [&] { ++completions; });
  loop.advance(4.01);
  const VignetteState* state = vignette.state(first);
  // An 8 s fade from 1 is at 0.5 after 4 s, so strength falls linearly with time.
  EXPECT_NEAR(state->progress(), 0.5f, 0.01f);
  // The fade also clears the lock and its progress.
  EXPECT_FALSE(state->isLocked());
  EXPECT_EQ(state->lockProgress(), 0.0f);
  loop.advance(4);
  // At the end of the fade the panels leave the count and the callback runs once; the ordinary 0.3
  // s fade-out follows.
  EXPECT_EQ(vignette.panelCount(), 0u);
  EXPECT_EQ(completions, 1);
  loop.advance(0.31);
  EXPECT_EQ(takeWithoutAlphaSteps(), (Lines{"S1 out", "S1 gone"}));
  loop.advance(10);
  // Later time never calls the callback again.
  EXPECT_EQ(completions, 1);
}

TEST_F(ScreenVignetteControllerTest, FinishFadeHidesAtOnceAndStopsTheFade) {
  vignette.show(1);
  vignette.beginSlowFade(8);
  loop.advance(2);
  // Ends the slow fade 2 s in and hides at once, but the panel still takes the normal fade-out.
  vignette.finishFade();
  EXPECT_FALSE(vignette.isSlowFading());
  EXPECT_EQ(vignette.panelCount(), 0u);
  take();
  loop.advance(0.31);
  EXPECT_EQ(takeWithoutAlphaSteps(), (Lines{"S1 out", "S1 gone"}));
}

TEST_F(ScreenVignetteControllerTest, SlowFadeWithoutStateStartsFullAndOnlyHidesAtItsEnd) {
  int completions = 0;
  vignette.beginSlowFade(1, [&] { ++completions; });
  loop.advance(1.01);
  // Without any shown state the fade still runs to its end and completes, but it creates and hides
  // no panel.
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(vignette.isSlowFading());
}

// The previous gesture's fade must not take down the vignette of the gesture now held.
TEST_F(ScreenVignetteControllerTest, ShowEndsARunningSlowFade) {
  vignette.show(1);
  vignette.beginSlowFade(8);
  loop.advance(2);
  // A show during a slow fade cancels it, so the fade's end cannot hide this new vignette.
  vignette.show(0, std::nullopt, 0.0f);
  EXPECT_FALSE(vignette.isSlowFading());
  loop.advance(10);
  EXPECT_EQ(vignette.panelCount(), 1u);
  EXPECT_EQ(vignette.state(first)->progress(), 0.0f);
}

}  // namespace

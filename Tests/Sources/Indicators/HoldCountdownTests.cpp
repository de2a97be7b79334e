/*
 * Exercises the hold countdown and the confetti after it, all through CursorManager on the
 * fixture's manual clock, fake screens and captured console. holdKey feeds showHoldProgress from a
 * repeating timer the way a held key would, so loop.advance plays out a hold. The tests then read
 * the countdown window's digit, ring progress, position and size, and the confetti windows: their
 * geometry, emitter seeds, particle births and removal. A test that starts holdKey cancels
 * holdTimer before hiding the countdown or bursting, or the next tick would show the countdown
 * again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Sources/Indicators/Bubble/HoldCountdownWindow.h"
#include "Sources/Indicators/Confetti/ConfettiWindow.h"
#include "Tests/Sources/Indicators/IndicatorTestSupport.h"

namespace {

using murmel::CursorManager;
using murmel::HoldCountdownWindow;

class HoldCountdownTest : public indicatortest::IndicatorTest {
 protected:
  void SetUp() override {
    IndicatorTest::SetUp();
    // Built after the base SetUp, because facilities() passes on the screens and clock that SetUp
    // has just prepared.
    manager = std::make_unique<CursorManager>(facilities());
  }

  // The dictation key held from now, reported like the key monitor does: every 1/30 s from
  // 0.5 s on, the held time over 5 s, at most 1.
  void holdKey() {
    double start = loop.now();
    holdTimer = loop.every(1.0 / 30, [this, start] {
      // Rounding to the tick keeps clock drift from deciding the 0.5 s threshold. Advancing 0.55 s
      // fires ticks up to 16/30 ≈ 0.533 s, which gives progress 0.107. Advancing 0.45 s stops at
      // 13/30 ≈ 0.433 s, so nothing shows.
      double held = std::round((loop.now() - start) * 30) / 30;  // whole ticks
      // The cap at 1 keeps a hold longer than 5 s on the party emoji rather than passing progress
      // above 1.
      if (held >= 0.5) manager->showHoldProgress(std::min(held / 5, 1.0));
    });
  }

  std::unique_ptr<CursorManager> manager;
  platform::TimerHandle holdTimer;
};

TEST_F(HoldCountdownTest, DigitCountsDownTheSecondsLeft) {
  struct Case {
    double progress;
    const char* text;
  };
  // The digit is the seconds left, 5 × (1 − progress), rounded up. At 0.1, 4.5 s are left and 5
  // shows; at 0.5, 2.5 s are left and 3 shows; 0.999 still shows 1. From 1.0 on, the emoji
  // replaces the digit, and a progress above 1 is kept as given.
  for (const Case& c : {Case{0.1, "5"}, Case{0.2, "4"}, Case{0.5, "3"}, Case{0.9, "1"},
                        Case{0.999, "1"}, Case{1.0, "🎉"}, Case{1.2, "🎉"}}) {
    SCOPED_TRACE(c.progress);
    manager->showHoldProgress(c.progress);
    ASSERT_NE(manager->countdownWindow(), nullptr);
    EXPECT_EQ(manager->countdownWindow()->text().toStdString(), c.text);
    EXPECT_EQ(manager->countdownWindow()->progress(), c.progress);
  }
}

TEST_F(HoldCountdownTest, HoldShowsTheCountdownFromHalfASecondAndAReleaseHidesIt) {
  HoldCountdownWindow* shown = nullptr;
  holdKey();
  loop.advance(0.45);
  EXPECT_EQ(manager->countdownWindow(), nullptr);
  loop.advance(0.1);
  shown = manager->countdownWindow();
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->isVisible());
  EXPECT_EQ(shown->text(), "5");
  EXPECT_NEAR(shown->progress(), 0.1, 0.01);

  loop.advance(1.5);                             // held 2.05 s
  EXPECT_EQ(manager->countdownWindow(), shown);  // the same window, updated
  // The last tick is at 61/30 ≈ 2.033 s: progress 0.407 leaves 2.97 s, shown as 3.
  EXPECT_EQ(shown->text(), "3");
  EXPECT_NEAR(shown->progress(), 0.41, 0.01);

  holdTimer.cancel();
  manager->hideHoldCountdown();
  EXPECT_EQ(manager->countdownWindow(), nullptr);
}

TEST_F(HoldCountdownTest, CountdownSitsNearTheLowerLeftCornerOfTheScreenUnderThePointer) {
  screens.add({1440, 0, 1920, 1080});
  struct Case {
    const char* name;
    QPoint pointer;
    QPoint window;  // Qt top-left: 55 right of the screen's left, its bottom 55 above the bottom
  };
  // With a window 80 high, its top lies 55 + 80 above the screen's bottom: 900 − 135 = 765 on the
  // main screen and 1080 − 135 = 945 on the second. A pointer on no screen uses the main screen.
  for (const Case& c : {Case{"main screen", {700, 450}, {55, 900 - 55 - 80}},
                        Case{"second screen", {2000, 1000}, {1440 + 55, 1080 - 55 - 80}},
                        Case{"on no screen: the main one", {-500, -500}, {55, 900 - 55 - 80}}}) {
    SCOPED_TRACE(c.name);
    pointer = c.pointer;
    manager->showHoldProgress(0.1);
    EXPECT_EQ(manager->countdownWindow()->pos(), c.window);
    EXPECT_EQ(manager->countdownWindow()->size(), QSize(80, 80));
    manager->hideHoldCountdown();
  }
}

TEST_F(HoldCountdownTest, FiveSecondHoldEndsInConfettiOnEveryScreen) {
  screens.add({1440, 0, 1920, 1080});
  holdKey();
  // The extra microsecond lets the tick at 150/30 = 5 s fire, where progress reaches exactly 1.
  loop.advance(5.0 + 1e-6);
  ASSERT_NE(manager->countdownWindow(), nullptr);
  EXPECT_EQ(manager->countdownWindow()->text(), "🎉");
  holdTimer.cancel();

  // Bursting also takes the countdown away, as the next check shows.
  manager->showConfetti();
  EXPECT_EQ(manager->countdownWindow(), nullptr);
  EXPECT_EQ(console.outLines().back(), "🎉 Confetti on 2 display(s)!");
  std::vector<murmel::ConfettiWindow*> windows = manager->confettiWindows();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0]->geometry(), QRect(0, 0, 1440, 900));
  EXPECT_EQ(windows[1]->geometry(), QRect(1440, 0, 1920, 1080));
  std::vector<unsigned> seeds;
  for (murmel::ConfettiWindow* window : windows) {
    EXPECT_TRUE(window->isVisible());
    for (const murmel::ConfettiEmitter& emitter : window->emitters()) {
      seeds.push_back(emitter.settings().seed);
    }
  }
  // Each window holds two emitters, so the seeds come in window order, two per screen.
  EXPECT_EQ(seeds, (std::vector<unsigned>{1, 2, 11, 12}));

  auto born = [&] {
    size_t count = 0;
    for (murmel::ConfettiWindow* window : manager->confettiWindows()) {
      for (const murmel::ConfettiEmitter& emitter : window->emitters()) {
        count += emitter.particles().size();
      }
    }
    return count;
  };
  loop.advance(0.6);
  size_t halfway = born();
  EXPECT_GT(halfway, 0u);
  loop.advance(0.61);  // past 1.2 s: births have stopped
  size_t stopped = born();
  EXPECT_GT(stopped, halfway);
  // Per emitter and colour: 15 strips, 10 squares and 5 dots (births at 0, 1/rate, ... < 1.2 s).
  EXPECT_EQ(stopped, 4u * 8 * (15 + 10 + 5));
  loop.advance(3);
  EXPECT_EQ(born(), stopped);
  EXPECT_GT(windows[0]->liveParticleCount(), 0);

  // 0.6 + 0.61 + 3 + 2.8 s have passed since the burst, and by then every window and every timer
  // it started is gone.
  loop.advance(2.8);  // 7.01 s after the burst
  EXPECT_TRUE(manager->confettiWindows().empty());
  EXPECT_EQ(loop.pendingTimerCount(), 0u);
}

// With no screen at all, the burst still removes the countdown but opens no window and prints no
// line.
TEST_F(HoldCountdownTest, ConfettiWithoutScreensShowsNothing) {
  screens.remove(mainScreen);
  manager->showHoldProgress(0.5);
  manager->showConfetti();
  EXPECT_EQ(manager->countdownWindow(), nullptr);
  EXPECT_TRUE(manager->confettiWindows().empty());
  EXPECT_TRUE(console.outLines().empty());
}

TEST_F(HoldCountdownTest, SecondBurstAddsItsOwnWindows) {
  manager->showConfetti();
  loop.advance(3);
  manager->showConfetti();
  EXPECT_EQ(manager->confettiWindows().size(), 2u);
  // This is 7.01 s after the first burst and 4.01 s after the second, so only the first has ended;
  // the second has ended by 10.01 s.
  loop.advance(4.01);
  EXPECT_EQ(manager->confettiWindows().size(), 1u);
  loop.advance(3);
  EXPECT_TRUE(manager->confettiWindows().empty());
}

}  // namespace

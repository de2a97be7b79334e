/*
 * Checks CursorManager, which owns the indicator windows around a dictation. These are the
 * recording bubble with its arc or ring driven by audio levels, the busy spinner that reuses the
 * bubble or the floating pill that replaces it, the hold countdown, and a notice that removes
 * itself after noticeSeconds. The IndicatorTest fixture hands it a manual main loop, a captured
 * console, fake screens, caret, pointer and system events through facilities(). Time moves only
 * through loop.advance, so timer-driven animation gives exact numbers. Console lines are compared
 * exactly, and pendingTimerCount checks that hiding stops the timers that showing started.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QSignalSpy>

#include "Sources/Indicators/Bubble/HoldCountdownWindow.h"
#include "Sources/Indicators/Bubble/NoticeWindow.h"
#include "Sources/Indicators/Bubble/ProcessingPillWindow.h"
#include "Sources/Indicators/Bubble/RecordingBubbleWindow.h"
#include "Sources/Indicators/IndicatorPainting.h"
#include "Tests/Sources/Indicators/IndicatorTestSupport.h"

namespace {

using murmel::CursorManager;
using murmel::ProcessingIndicatorStyle;
using murmel::RecordingBubbleWindow;
using murmel::VoiceVisualizationStyle;
using Content = RecordingBubbleWindow::Content;
using Visualisation = RecordingBubbleWindow::Visualisation;

class CursorManagerTest : public indicatortest::IndicatorTest {
 protected:
  // The base set-up runs first, since facilities() hands the manager its fake screens, clock and
  // console. The caret is set before the manager exists, so placements start from (500, 300).
  void SetUp() override {
    IndicatorTest::SetUp();
    caret = QPointF(500, 300);
    manager = std::make_unique<CursorManager>(facilities());
  }

  std::unique_ptr<CursorManager> manager;
};

TEST_F(CursorManagerTest, PublishesItsSettingsWithChangeSignals) {
  EXPECT_TRUE(manager->voiceVisualizationEnabled());
  EXPECT_EQ(manager->voiceVisualizationStyle(), VoiceVisualizationStyle::arc);
  QSignalSpy enabled(manager.get(), &CursorManager::voiceVisualizationEnabledChanged);
  QSignalSpy style(manager.get(), &CursorManager::voiceVisualizationStyleChanged);
  // Going through the Qt property system reaches the same setters, so the change signals fire as
  // for direct calls.
  manager->setProperty("voiceVisualizationEnabled", false);
  manager->setProperty("voiceVisualizationStyle",
                       QVariant::fromValue(VoiceVisualizationStyle::ring));
  manager->setVoiceVisualizationStyle(VoiceVisualizationStyle::ring);  // unchanged: no signal
  EXPECT_FALSE(manager->voiceVisualizationEnabled());
  EXPECT_EQ(manager->voiceVisualizationStyle(), VoiceVisualizationStyle::ring);
  // One signal each, although the style was set twice.
  EXPECT_EQ(enabled.count(), 1);
  EXPECT_EQ(style.count(), 1);
}

TEST_F(CursorManagerTest, RecordingBubbleShowsTheMicrophoneWithTheArcTurningAtSixtyHertz) {
  manager->showRecordingIndicator();
  RecordingBubbleWindow* bubble = manager->bubbleWindow();
  ASSERT_NE(bubble, nullptr);
  EXPECT_TRUE(bubble->isVisible());
  EXPECT_TRUE(manager->isShowingRecording());
  EXPECT_EQ(bubble->content(), Content::microphone);
  EXPECT_EQ(bubble->visualisation(), Visualisation::arc);
  EXPECT_EQ(console.outLines().back(), "🎤 Recording indicator ON (viz: true, style: Orbiting arc)");
  // A screen reader names the bubble.
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(bubble);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->text(QAccessible::Name), "Recording");

  // Silence: 0.3 degrees a tick.
  loop.advance(0.5);
  EXPECT_NEAR(bubble->arc().angleDegrees, 9, 0.31);
  EXPECT_DOUBLE_EQ(bubble->arc().opacity, 0.15);

  // Loud buffers speed it up and lengthen it.
  for (int buffer = 0; buffer < 3; ++buffer) manager->updateAudioLevel(0.5f);
  // The same smoothing as BubbleAnimation: 0.3, 0.51, 0.657.
  EXPECT_NEAR(manager->animation().smoothedLevel(), 0.657f, 1e-6f);
  double before = bubble->arc().angleDegrees;
  loop.advance(CursorManager::animationInterval);
  // One tick turns the arc 0.3 + 6 × level degrees and stretches it to 0.02 + 0.25 × level.
  EXPECT_NEAR(bubble->arc().angleDegrees - before, 0.657 * 6 + 0.3, 1e-5);
  EXPECT_NEAR(bubble->arc().strokeEnd, 0.657 * 0.25 + 0.02, 1e-6);

  // A second call changes nothing: same window, same place, no line.
  size_t lines = console.outLines().size();
  caret = QPointF(900, 600);
  manager->showRecordingIndicator();
  EXPECT_EQ(manager->bubbleWindow(), bubble);
  // Still the place for the caret at (500, 300), not for the moved caret.
  EXPECT_EQ(bubble->pos(), QPoint(436, 540));
  EXPECT_EQ(console.outLines().size(), lines);
}

TEST_F(CursorManagerTest, RingFollowsTheLevelAndLevelsWithoutABubbleAreDropped) {
  // Dropped: had it counted, the smoothed level would be 0.3 and the ring would show below.
  manager->updateAudioLevel(1);  // no bubble yet
  manager->setVoiceVisualizationStyle(VoiceVisualizationStyle::ring);
  manager->showRecordingIndicator();
  RecordingBubbleWindow* bubble = manager->bubbleWindow();
  EXPECT_EQ(bubble->visualisation(), Visualisation::ring);
  EXPECT_EQ(console.outLines().back(), "🎤 Recording indicator ON (viz: true, style: Pulse ring)");
  loop.advance(0.1);
  // Zero opacity shows that the level of 1 sent before the bubble never reached the animation.
  EXPECT_EQ(bubble->ring().opacity, 0);

  manager->updateAudioLevel(0.5f);
  loop.advance(CursorManager::animationInterval);
  // One 0.5 buffer smooths to 0.3, giving opacity 0.3, width 1 + 2.5 × 0.3 = 1.75 and shadow 10 ×
  // 0.3 = 3.
  EXPECT_NEAR(bubble->ring().opacity, 0.3, 1e-6);
  EXPECT_NEAR(bubble->ring().lineWidth, 1.75, 1e-6);
  EXPECT_NEAR(bubble->ring().shadowRadius, 3, 1e-5);
}

TEST_F(CursorManagerTest, StyleSwitchedWhileTheArcShowsStopsItUntilTheNextBubble) {
  manager->showRecordingIndicator();
  loop.advance(0.2);
  // Switching mid-recording freezes the arc where it is; the new style applies only when the next
  // bubble is shown.
  manager->setVoiceVisualizationStyle(VoiceVisualizationStyle::ring);
  double frozen = manager->bubbleWindow()->arc().angleDegrees;
  loop.advance(0.5);
  EXPECT_EQ(manager->bubbleWindow()->visualisation(), Visualisation::arc);
  EXPECT_EQ(manager->bubbleWindow()->arc().angleDegrees, frozen);

  manager->hideRecordingIndicator();
  manager->showRecordingIndicator();
  // After hiding and showing again, the ring takes over.
  EXPECT_EQ(manager->bubbleWindow()->visualisation(), Visualisation::ring);
}

TEST_F(CursorManagerTest, WithoutVisualisationTheBubbleHoldsOnlyTheMicrophone) {
  struct Case {
    const char* name;
    bool enabled;
    VoiceVisualizationStyle style;
    const char* line;
  };
  const Case cases[] = {
      {"switched off", false, VoiceVisualizationStyle::arc,
       "🎤 Recording indicator ON (viz: false, style: Orbiting arc)"},
      {"vignette style", true, VoiceVisualizationStyle::trackpadVignette,
       "🎤 Recording indicator ON (viz: true, style: Touchpad vignette)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row sets both settings and hides at its end, so the next show makes a new bubble and a
    // new ON line.
    manager->setVoiceVisualizationEnabled(c.enabled);
    manager->setVoiceVisualizationStyle(c.style);
    manager->showRecordingIndicator();
    manager->updateAudioLevel(1);
    loop.advance(0.2);
    EXPECT_EQ(manager->bubbleWindow()->visualisation(), Visualisation::none);
    // Without visualisation the level of 1 is not taken in.
    EXPECT_EQ(manager->animation().smoothedLevel(), 0);
    EXPECT_EQ(console.outLines().back(), c.line);
    manager->hideRecordingIndicator();
  }
}

TEST_F(CursorManagerTest, BusySpinnerTakesTheMicrophonesPlaceInTheSameWindow) {
  manager->showRecordingIndicator();
  RecordingBubbleWindow* bubble = manager->bubbleWindow();
  QPoint place = bubble->pos();
  manager->updateAudioLevel(0.5f);
  loop.advance(0.1);

  caret = QPointF(900, 600);  // the caret moved meanwhile: the bubble stays
  manager->showBusyCursor();
  EXPECT_EQ(manager->bubbleWindow(), bubble);
  EXPECT_EQ(bubble->pos(), place);
  // Same window and same place: only the content turns into the spinner, and the visualisation
  // stops.
  EXPECT_EQ(bubble->content(), Content::spinner);
  EXPECT_EQ(bubble->visualisation(), Visualisation::none);
  EXPECT_TRUE(manager->isShowingBusyCursor());
  EXPECT_TRUE(manager->isShowingRecording());
  // The level is reset when the spinner takes over.
  EXPECT_EQ(manager->animation().smoothedLevel(), 0);
  EXPECT_EQ(console.outLines().back(), "🔄 Processing indicator ON (Cursor spinner)");

  // The spinner turns a spoke every twelfth of a second.
  int step = bubble->spinnerStep();
  // The extra millisecond puts the clock past the third step despite rounding; the step wraps
  // modulo spinnerSteps.
  loop.advance(murmel::spinnerStepSeconds * 3 + 0.001);
  EXPECT_EQ(bubble->spinnerStep(), (step + 3) % murmel::spinnerSteps);

  manager->hideBusyCursor();
  EXPECT_EQ(manager->bubbleWindow(), nullptr);
  EXPECT_FALSE(manager->isShowingBusyCursor());
  EXPECT_FALSE(manager->isShowingRecording());
  EXPECT_EQ(console.outLines().back(), "✅ Processing indicator OFF");
  // Neither the spinner's timer nor the animation's is left running.
  EXPECT_EQ(loop.pendingTimerCount(), 0u);
}

TEST_F(CursorManagerTest, BusySpinnerWithoutABubbleComesUpAtTheCaretOrPointer) {
  caret.reset();
  pointer = {500, 600};
  manager->showBusyCursor(ProcessingIndicatorStyle::cursorSpinner);
  ASSERT_NE(manager->bubbleWindow(), nullptr);
  EXPECT_EQ(manager->bubbleWindow()->content(), Content::spinner);
  // The pointer at Qt (500, 600) gives the window (450, 542), as traced in the placement tests.
  EXPECT_EQ(manager->bubbleWindow()->pos(), QPoint(450, 542));
  EXPECT_FALSE(manager->isShowingRecording());
  // The placement line comes first, then the processing line.
  EXPECT_EQ(console.outLines(),
            (std::vector<std::string>{"📍 Indicator at mouse (caret not found)",
                                      "🔄 Processing indicator ON (Cursor spinner)"}));
  manager->hideBusyCursor();
  EXPECT_EQ(manager->bubbleWindow(), nullptr);
  EXPECT_EQ(console.outLines().back(), "✅ Processing indicator OFF");
}

TEST_F(CursorManagerTest, FloatingPillReplacesTheBubbleAtTheTopOfTheMainScreen) {
  manager->showRecordingIndicator();
  manager->showBusyCursor(ProcessingIndicatorStyle::floatingPill);
  // The pill removes the bubble instead of reusing it.
  EXPECT_EQ(manager->bubbleWindow(), nullptr);
  ASSERT_NE(manager->pillWindow(), nullptr);
  EXPECT_TRUE(manager->pillWindow()->isVisible());
  QRect pill = manager->pillWindow()->geometry();
  // Centred on the 1440-wide main screen and topMargin below the 25 that the visible frame leaves
  // at the top.
  EXPECT_EQ(pill.left() + pill.width() / 2, 1440 / 2);
  EXPECT_EQ(pill.top(), 25 + murmel::ProcessingPillWindow::topMargin);
  EXPECT_EQ(console.outLines().back(), "🔄 Processing indicator ON (Floating indicator)");
  manager->hideBusyCursor();
  EXPECT_EQ(manager->pillWindow(), nullptr);
  EXPECT_EQ(console.outLines().back(), "✅ Processing indicator OFF");
}

// A start that fails, or a stop without the busy stage, must not leave the bubble behind.
TEST_F(CursorManagerTest, BubbleIsRemovedWithoutABusyIndicatorToo) {
  manager->showRecordingIndicator();
  manager->hideRecordingIndicator();
  EXPECT_EQ(manager->bubbleWindow(), nullptr);
  EXPECT_FALSE(manager->isShowingRecording());

  manager->showRecordingIndicator();
  size_t lines = console.outLines().size();
  // With only a recording bubble up, hideBusyCursor removes it and prints nothing.
  manager->hideBusyCursor();
  EXPECT_EQ(manager->bubbleWindow(), nullptr);
  EXPECT_FALSE(manager->isShowingRecording());
  EXPECT_EQ(console.outLines().size(), lines);  // no busy indicator, so no line about one
  EXPECT_EQ(loop.pendingTimerCount(), 0u);

  manager->hideBusyCursor();  // nothing left: harmless
  EXPECT_EQ(console.outLines().size(), lines);
}

TEST_F(CursorManagerTest, ForceRestoreClearsTheBubbleButLeavesTheCountdown) {
  manager->showRecordingIndicator();
  manager->showBusyCursor();
  manager->showHoldProgress(0.3);
  size_t lines = console.outLines().size();
  // forceRestore leaves the countdown up and prints nothing.
  manager->forceRestore();
  EXPECT_EQ(manager->bubbleWindow(), nullptr);
  EXPECT_FALSE(manager->isShowingBusyCursor());
  EXPECT_FALSE(manager->isShowingRecording());
  ASSERT_NE(manager->countdownWindow(), nullptr);
  EXPECT_TRUE(manager->countdownWindow()->isVisible());
  EXPECT_EQ(console.outLines().size(), lines);
}

// The notice of a dictation that did not start stands where the bubble's disc would have been,
// for its time on the clock, and takes no line of its own (the flow prints one).
TEST_F(CursorManagerTest, NoticeStandsInTheBubblesPlaceForItsTime) {
  manager->showRecordingIndicator();
  // The top-left of the bubble's disc: 64 into its 160 × 160 window, in Qt coordinates.
  const QPoint disc = manager->bubbleWindow()->pos() + QPoint(64, 64);
  manager->hideRecordingIndicator();
  size_t lines = console.outLines().size();

  manager->showNotice(QStringLiteral("Model not ready yet — 42% downloaded"));
  murmel::NoticeWindow* notice = manager->noticeWindow();
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->text(), "Model not ready yet — 42% downloaded");
  EXPECT_EQ(notice->pos(), disc);
  EXPECT_EQ(notice->height(), murmel::NoticeWindow::pillHeight);
  EXPECT_GT(notice->width(), 150) << "wide enough for its text";
  EXPECT_EQ(console.outLines().size(), lines);

  // The notice lasts noticeSeconds; it is checked 0.1 s before that time and 0.1 s after.
  loop.advance(CursorManager::noticeSeconds - 0.1);
  EXPECT_NE(manager->noticeWindow(), nullptr);
  loop.advance(0.2);
  EXPECT_EQ(manager->noticeWindow(), nullptr) << "it goes by itself";
}

TEST_F(CursorManagerTest, ANewNoticeTakesTheOldOnesPlaceAndTime) {
  manager->showNotice(QStringLiteral("Model not ready yet — loading"));
  loop.advance(2.0);
  // The second notice restarts the clock: at 2 + noticeSeconds − 0.1 after the first one, it is
  // still up.
  manager->showNotice(QStringLiteral("Model not ready yet — 10% downloaded"));
  EXPECT_EQ(manager->noticeWindow()->text(), "Model not ready yet — 10% downloaded");
  loop.advance(CursorManager::noticeSeconds - 0.1);
  EXPECT_NE(manager->noticeWindow(), nullptr);
  loop.advance(0.2);
  EXPECT_EQ(manager->noticeWindow(), nullptr);
  // No removal timer is left, so the first notice's timer was not left pending.
  EXPECT_EQ(loop.pendingTimerCount(), 0u);
}

TEST_F(CursorManagerTest, ARecordingBubbleOrARestoreRemovesTheNotice) {
  manager->showNotice(QStringLiteral("Model not ready yet — loading"));
  // Showing the bubble takes the notice down.
  manager->showRecordingIndicator();
  EXPECT_EQ(manager->noticeWindow(), nullptr);
  manager->hideRecordingIndicator();
  manager->showNotice(QStringLiteral("Microphone not available"));
  manager->forceRestore();
  EXPECT_EQ(manager->noticeWindow(), nullptr);
}

// Near the screen's right edge the notice moves left rather than run off it; a text longer than
// the notice may be is cut.
TEST_F(CursorManagerTest, NoticeStaysOnTheScreen) {
  caret = QPointF(1400, 300);
  manager->showNotice(QStringLiteral("Model not ready yet — 42% downloaded"));
  const QRect frame = manager->noticeWindow()->geometry();
  // QRect::right() is left + width − 1, so the notice ends at least 4 inside the screen's right
  // edge.
  EXPECT_LE(frame.right(), 1440 - 4);
  EXPECT_GT(frame.left(), 1000);

  manager->showNotice(QString(200, QLatin1Char('x')));
  // 200 characters do not fit, so the width stops at maximumWidth.
  EXPECT_EQ(manager->noticeWindow()->width(), murmel::NoticeWindow::maximumWidth);
}

TEST_F(CursorManagerTest, BubbleWaitsBehindTheScreenLock) {
  systemEvents.lock();
  manager->showRecordingIndicator();
  // While the screen is locked the bubble exists but stays hidden; unlocking shows it.
  EXPECT_FALSE(manager->bubbleWindow()->isVisible());
  systemEvents.unlock();
  EXPECT_TRUE(manager->bubbleWindow()->isVisible());
}

}  // namespace

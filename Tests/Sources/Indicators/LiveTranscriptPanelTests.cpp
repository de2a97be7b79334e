#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>

#include "Sources/Indicators/Bubble/RecordingPulse.h"
#include "Sources/Indicators/LivePanel/LiveTranscriptPanel.h"
#include "Sources/Indicators/LivePanel/LiveTranscriptView.h"
#include "Sources/Indicators/LivePanel/TranscriptText.h"
#include "Sources/Windows/UI/Colors.h"
#include "Tests/Sources/Indicators/IndicatorTestSupport.h"
#include "Tests/Support/App/FakeTranscript.h"

namespace {

using murmel::LiveTranscriptPanel;
using murmel::LiveTranscriptView;

using testsupport::FakeTranscript;

class LiveTranscriptPanelTest : public indicatortest::IndicatorTest {
 protected:
  void SetUp() override {
    IndicatorTest::SetUp();
    panel = std::make_unique<LiveTranscriptPanel>(
        LiveTranscriptPanel::Facilities{.loop = loop,
                                        .screens = screens,
                                        .systemEvents = systemEvents,
                                        .transcriptSource = transcript});
  }

  // Lets the scroll area lay out the new text.
  static void settle() { QApplication::processEvents(); }

  // The card's bottom-left corner in y-up coordinates.
  QPointF cardOrigin() const { return flip().bottomLeftYUp(QRectF(panel->view()->cardFrame())); }

  QScrollBar& scrollBar() const { return *panel->view()->scrollArea().verticalScrollBar(); }

  static QString words(int count) {
    QStringList list;
    for (int i = 0; i < count; ++i) list << QStringLiteral("word%1").arg(i);
    return list.join(' ');
  }

  FakeTranscript transcript;
  std::unique_ptr<LiveTranscriptPanel> panel;
};

TEST_F(LiveTranscriptPanelTest, FirstShowPlacesTheCardAtTheBottomCentreOfTheMainScreen) {
  panel->hide();  // before any show: nothing
  EXPECT_EQ(panel->view(), nullptr);

  panel->show();
  ASSERT_NE(panel->view(), nullptr);
  EXPECT_TRUE(panel->view()->isVisible());
  EXPECT_EQ(panel->view()->cardFrame().size(), QSize(420, 180));
  // The visible frame starts at (0, 25) with a width of 1440.
  EXPECT_EQ(cardOrigin(), QPointF(510, 85));

  // Shown again: to the front, nothing else changes.
  LiveTranscriptView* view = panel->view();
  panel->show();
  EXPECT_EQ(panel->view(), view);
  EXPECT_EQ(cardOrigin(), QPointF(510, 85));

  panel->hide();
  EXPECT_FALSE(view->isVisible());
  panel->show();
  EXPECT_TRUE(view->isVisible());
}

TEST_F(LiveTranscriptPanelTest, ShowsStartSpeakingUntilTextArrivesThenFollowsTheTranscript) {
  panel->show();
  murmel::TranscriptText& text = panel->view()->text();
  EXPECT_TRUE(text.isShowingPlaceholder());
  EXPECT_EQ(text.shownText(), "start speaking");
  EXPECT_EQ(text.shownColor(), murmel::TranscriptText::placeholderColor());

  transcript.set("hello");
  EXPECT_FALSE(text.isShowingPlaceholder());
  EXPECT_EQ(text.shownText(), "hello");
  EXPECT_EQ(text.shownColor(), murmel::TranscriptText::primaryColor());
  // The change fades in over 0.15 s.
  EXPECT_TRUE(text.isFading());
  loop.advance(0.1);
  EXPECT_TRUE(text.isFading());
  loop.advance(0.1);
  EXPECT_FALSE(text.isFading());

  transcript.set("hello world");
  EXPECT_EQ(text.shownText(), "hello world");
  transcript.set("");
  EXPECT_TRUE(text.isShowingPlaceholder());
}

TEST_F(LiveTranscriptPanelTest, ArrivingWordsStartDimmerButReadableWhileTheOthersStay) {
  panel->show();
  murmel::TranscriptText& text = panel->view()->text();
  using murmel::TranscriptText;
  struct Step {
    const char* transcript;
    qsizetype arrivingFrom;  // where the words that arrived begin
  };
  const Step steps[] = {
      {"eleven one", 0},                  // after the placeholder, all of it arrives
      {"eleven one eigh", 11},            // a new word
      {"eleven one eight six", 11},       // the word grew: it arrives whole
      {"eleven one eight sixteen.", 17},  // a changed last word
      {"eleven one", 10},                 // words taken back: nothing new
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.transcript);
    transcript.set(QString::fromUtf8(step.transcript));
    EXPECT_EQ(text.shownText(), step.transcript);
    EXPECT_EQ(text.arrivingFrom(), step.arrivingFrom);
    if (text.isFading()) {
      EXPECT_EQ(text.arrivingColorNow(), TranscriptText::arrivingColor());
      loop.advance(TranscriptText::fadeSeconds / 2);
      EXPECT_GT(text.arrivingColorNow().alpha(), TranscriptText::arrivingColor().alpha());
      EXPECT_LT(text.arrivingColorNow().alpha(), TranscriptText::primaryColor().alpha());
    }
    loop.advance(TranscriptText::fadeSeconds);
    EXPECT_FALSE(text.isFading());
    EXPECT_EQ(text.arrivingColorNow(), TranscriptText::primaryColor()) << "then like the rest";
  }

  // For review by eye: words just arrived, in their starting colour.
  transcript.set(QStringLiteral("eleven one eight six fourteen nine"));
  settle();
  QImage arriving = panel->view()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_TRUE(indicatortest::saveForReview(arriving, "live-panel-arriving"));
}

// Contrast as the accessibility guidelines measure it, on the card over the lightest and the
// darkest desktop: arriving words read (4.5:1 for body text) and still stand back from the rest.
TEST_F(LiveTranscriptPanelTest, ArrivingWordsReadOnTheCardOverAnyDesktop) {
  using murmel::TranscriptText;
  using murmel::ui::Colors;
  for (QColor desktop : {QColor(Qt::white), QColor(128, 128, 128), QColor(Qt::black)}) {
    SCOPED_TRACE(desktop.name().toStdString());
    QColor card = Colors::over(LiveTranscriptView::cardColor(), desktop);
    double arriving = Colors::contrastRatio(TranscriptText::arrivingColor(), card);
    double settled = Colors::contrastRatio(TranscriptText::primaryColor(), card);
    EXPECT_GE(arriving, Colors::readableContrast);
    EXPECT_GT(settled, arriving + 1) << "dimmer than the words already there";
  }
}

TEST_F(LiveTranscriptPanelTest, PulseGrowsAndFadesEveryNineTenthsOfASecondWhileShown) {
  panel->show();
  murmel::RecordingPulse& pulse = panel->view()->pulse();
  EXPECT_TRUE(pulse.isPulsing());
  EXPECT_DOUBLE_EQ(pulse.pulseScale(), 1);
  EXPECT_DOUBLE_EQ(pulse.pulseOpacity(), 1);
  loop.advance(0.45);
  EXPECT_GT(pulse.pulseScale(), 1.3);  // eased out: more than half way at half time
  EXPECT_LT(pulse.pulseOpacity(), 0.5);
  loop.advance(0.45 + 1e-6);  // starts over
  EXPECT_NEAR(pulse.pulseScale(), 1, 1e-3);
  panel->hide();
  EXPECT_FALSE(pulse.isPulsing());
}

TEST_F(LiveTranscriptPanelTest, NewestWordsStayInViewUnlessTheUserScrolledUp) {
  panel->show();
  QScrollBar& bar = scrollBar();
  transcript.set(words(20));
  settle();
  EXPECT_EQ(bar.maximum(), 0);  // fits

  transcript.set(words(200));
  settle();
  ASSERT_GT(bar.maximum(), 0);
  EXPECT_EQ(bar.value(), bar.maximum());

  transcript.set(words(260));
  settle();
  EXPECT_EQ(bar.value(), bar.maximum());
  EXPECT_TRUE(panel->view()->followsNewestWords());

  // The user scrolls up to read: new words leave the position alone.
  bar.setValue(bar.maximum() / 3);
  int reading = bar.value();
  EXPECT_FALSE(panel->view()->followsNewestWords());
  transcript.set(words(320));
  settle();
  EXPECT_EQ(bar.value(), reading);
  EXPECT_LT(bar.value(), bar.maximum());

  // Back at the end, it follows again.
  bar.setValue(bar.maximum());
  transcript.set(words(380));
  settle();
  EXPECT_EQ(bar.value(), bar.maximum());
}

TEST_F(LiveTranscriptPanelTest, DraggedPanelStaysWhereItWasUntilTheScreensChange) {
  panel->show();
  LiveTranscriptView* view = panel->view();
  QPoint start = view->pos();
  // Takes the pointer, never the focus.
  EXPECT_FALSE(view->windowFlags().testFlag(Qt::WindowTransparentForInput));
  EXPECT_FALSE(view->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_TRUE(view->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_TRUE(view->testAttribute(Qt::WA_ShowWithoutActivating));

  // Dragged by its background: press, move, release.
  QPoint grab = view->cardFrame().topLeft() + QPoint(200, 20);
  auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButton button,
                  Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(global - view->pos()), QPointF(global), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(view, &event);
  };
  send(QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, grab + QPoint(-150, -300), Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, grab + QPoint(-150, -300), Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(view->pos(), start + QPoint(-150, -300));
  EXPECT_FALSE(view->hasFocus());

  // Hidden and shown again: where the user left it.
  panel->hide();
  panel->show();
  EXPECT_EQ(view->pos(), start + QPoint(-150, -300));

  // A change of screens: placed again on the main screen at the next show.
  screens.change(mainScreen, {0, 0, 1920, 1080}, {0, 0, 1920, 1040});
  EXPECT_EQ(view->pos(), start + QPoint(-150, -300));  // not before the show
  panel->show();
  EXPECT_EQ(cardOrigin(), QPointF((1920 - 420) / 2, 40 + 60));
  // Placed once per change.
  view->move(view->pos() + QPoint(10, 10));
  panel->show();
  EXPECT_EQ(cardOrigin(), QPointF((1920 - 420) / 2 + 10, 40 + 60 - 10));
}

// Written beside the test program for review by eye, like the other indicators.
TEST_F(LiveTranscriptPanelTest, RendersThePlaceholderAndALongTranscript) {
  panel->show();
  LiveTranscriptView& view = *panel->view();
  auto picture = [&](const QString& name) {
    loop.advance(0.3);
    settle();
    QImage image = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_TRUE(indicatortest::saveForReview(image, name));
    return image;
  };
  QImage empty = picture("live-panel-empty");
  QRect card = view.cardFrame().translated(-view.pos());
  // A dark card with clear corners around it, the red dot at its top left.
  EXPECT_EQ(empty.pixelColor(2, 2).alpha(), 0);
  EXPECT_GT(empty.pixelColor(card.center()).alpha(), 180);
  EXPECT_LT(empty.pixelColor(card.center()).lightness(), 60);
  QColor dot = empty.pixelColor(card.topLeft() + QPoint(16 + 7, 16 + 7));
  EXPECT_GT(dot.red(), 200);
  EXPECT_LT(dot.green(), 100);

  transcript.set(QStringLiteral(
      "so the plan for tomorrow is to meet at the station at nine, take the slow train along "
      "the coast and walk the last stretch up to the lighthouse, where we can have lunch before "
      "the weather turns; bring a warm jacket, the wind up there is no joke even in summer, and "
      "if anyone wants to swim there is a small sheltered bay just below the cliffs; we should "
      "be back at the station by six, the last fast train leaves at twenty past and the one "
      "after that stops everywhere"));
  QImage full = picture("live-panel-text");
  {
    QScrollBar& bar = scrollBar();
    EXPECT_GT(bar.maximum(), 0);
    EXPECT_EQ(bar.value(), bar.maximum());
  }
  // Text in the primary colour fills the area below the header.
  int bright = 0;
  for (int y = card.top() + 40; y < card.bottom() - 16; ++y) {
    for (int x = card.left() + 16; x < card.right() - 24; ++x) {
      bright += full.pixelColor(x, y).lightness() > 200;
    }
  }
  EXPECT_GT(bright, 1500);
}

TEST_F(LiveTranscriptPanelTest, SourceWithoutATranscriptIsRefused) {
  QObject plain;
  auto make = [&] {
    LiveTranscriptPanel({.loop = loop,
                         .screens = screens,
                         .systemEvents = systemEvents,
                         .transcriptSource = plain});
  };
  EXPECT_THROW(make(), std::invalid_argument);
}

}  // namespace

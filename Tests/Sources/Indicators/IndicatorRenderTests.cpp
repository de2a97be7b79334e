#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "Sources/Indicators/Bubble/HoldCountdownWindow.h"
#include "Sources/Indicators/Bubble/NoticeWindow.h"
#include "Sources/Indicators/Bubble/ProcessingPillWindow.h"
#include "Sources/Indicators/Bubble/RecordingBubbleWindow.h"
#include "Sources/Indicators/Confetti/ConfettiWindow.h"
#include "Sources/Indicators/SystemSymbol.h"
#include "Tests/Sources/Indicators/IndicatorTestSupport.h"

namespace {

using murmel::CursorManager;
using murmel::RecordingBubbleWindow;
using murmel::VoiceVisualizationStyle;

// Each indicator drawn off screen and written beside the test program for review by eye; the
// checks look for the parts that must be there.
class IndicatorRenderTest : public indicatortest::IndicatorTest {
 protected:
  static QImage picture(QWidget& window, const QString& name) {
    QApplication::processEvents();
    QImage image = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_TRUE(indicatortest::saveForReview(image, name));
    return image;
  }

  static bool isGold(QColor c) {
    return c.alpha() > 100 && c.red() > 200 && c.green() > 150 && c.green() < 230 && c.blue() < 90;
  }

  static int count(const QImage& image, QRect area, const std::function<bool(QColor)>& test) {
    int found = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) found += test(image.pixelColor(x, y));
    }
    return found;
  }

  // Shows the bubble with a loud level for a moment.
  RecordingBubbleWindow& loudBubble(CursorManager& manager, VoiceVisualizationStyle style) {
    manager.setVoiceVisualizationStyle(style);
    manager.showRecordingIndicator();
    for (int buffer = 0; buffer < 8; ++buffer) {
      manager.updateAudioLevel(0.3f);
      loop.advance(0.05);
    }
    return *manager.bubbleWindow();
  }
};

TEST_F(IndicatorRenderTest, BubbleWithArcAndRing) {
  const QRect disc(64, 64, 32, 32);
  const QRect symbol(72, 72, 16, 16);
  for (VoiceVisualizationStyle style :
       {VoiceVisualizationStyle::arc, VoiceVisualizationStyle::ring}) {
    SCOPED_TRACE(murmel::label(style).toStdString());
    CursorManager manager(facilities());
    QImage image = picture(loudBubble(manager, style),
                           style == VoiceVisualizationStyle::arc ? "bubble-arc" : "bubble-ring");
    ASSERT_EQ(image.size(), QSize(160, 160));
    // The microphone is white on the dark disc; the corners of the window are clear.
    EXPECT_GT(count(image, symbol, [](QColor c) { return c.lightness() > 220; }), 30);
    EXPECT_LT(image.pixelColor(66 + 4, 80).lightness(), 80);
    EXPECT_EQ(image.pixelColor(5, 5).alpha(), 0);
    // Gold on the rim, and its glow just outside the disc.
    int rim = count(image, disc.adjusted(-4, -4, 4, 4), [](QColor c) { return isGold(c); });
    EXPECT_GT(rim, style == VoiceVisualizationStyle::arc ? 10 : 60);
    EXPECT_GT(count(image, disc.adjusted(-8, -8, 8, 8),
                    [&](QColor c) { return c.alpha() > 0 && c.alpha() < 200 && c.red() > 150; }),
              10);
  }
}

TEST_F(IndicatorRenderTest, BusySpinnerAndPill) {
  CursorManager manager(facilities());
  manager.showRecordingIndicator();
  manager.showBusyCursor();
  loop.advance(0.3);
  QImage spinner = picture(*manager.bubbleWindow(), "bubble-spinner");
  EXPECT_EQ(count(spinner, QRect(0, 0, 160, 160), [](QColor c) { return isGold(c); }), 0);
  EXPECT_GT(count(spinner, QRect(71, 71, 18, 18), [](QColor c) { return c.lightness() > 180; }),
            15);

  manager.showBusyCursor(murmel::ProcessingIndicatorStyle::floatingPill);
  QImage pill = picture(*manager.pillWindow(), "processing-pill");
  EXPECT_GT(count(pill, pill.rect().adjusted(40, 8, -10, -8),
                  [](QColor c) { return c.lightness() > 200; }),
            40);  // the text
}

TEST_F(IndicatorRenderTest, NoticeOfADictationThatDidNotStart) {
  CursorManager manager(facilities());
  manager.showNotice(QStringLiteral("Model not ready yet — 42% downloaded"));
  QImage notice = picture(*manager.noticeWindow(), "notice");
  ASSERT_EQ(notice.height(), 32);
  // The dimmed microphone on the dark disc, then the white text.
  EXPECT_GT(count(notice, QRect(9, 7, 14, 18),
                  [](QColor c) { return c.lightness() > 110 && c.lightness() < 200; }),
            10);
  EXPECT_GT(count(notice, notice.rect().adjusted(36, 8, -14, -8),
                  [](QColor c) { return c.lightness() > 200; }),
            80);
  EXPECT_EQ(
      count(notice, notice.rect().adjusted(36, 8, -14, -8), [](QColor c) { return isGold(c); }), 0);
}

TEST_F(IndicatorRenderTest, HoldCountdownAndItsEnd) {
  CursorManager manager(facilities());
  manager.showHoldProgress(0.45);
  QImage three = picture(*manager.countdownWindow(), "countdown-3");
  ASSERT_EQ(three.size(), QSize(80, 80));
  // The ring has filled clockwise from twelve o'clock to about five o'clock: gold on the right,
  // none on the left.
  EXPECT_GT(count(three, QRect(60, 20, 20, 40), [](QColor c) { return isGold(c); }), 10);
  EXPECT_EQ(count(three, QRect(0, 20, 12, 40), [](QColor c) { return isGold(c); }), 0);
  EXPECT_GT(count(three, QRect(28, 22, 24, 36), [](QColor c) { return c.lightness() > 220; }),
            20);  // the digit

  manager.showHoldProgress(1.0);
  QImage party = picture(*manager.countdownWindow(), "countdown-party");
  // The emoji is in colour, not a white box or digit.
  EXPECT_GT(count(party, QRect(22, 22, 36, 36),
                  [](QColor c) { return c.saturation() > 120 && c.value() > 120; }),
            40);
}

TEST_F(IndicatorRenderTest, ConfettiFrame) {
  screens.change(mainScreen, {0, 0, 800, 500});
  CursorManager manager(facilities());
  manager.showConfetti();
  loop.advance(1.0);
  murmel::ConfettiWindow& window = *manager.confettiWindows().front();
  QImage image = picture(window, "confetti");
  ASSERT_EQ(image.size(), QSize(800, 500));
  int coloured = count(image, image.rect(), [](QColor c) { return c.alpha() > 128; });
  EXPECT_GT(coloured, 2000);
  // Falling from the top: more pieces in the upper half after one second.
  int upper = count(image, QRect(0, 0, 800, 250), [](QColor c) { return c.alpha() > 128; });
  EXPECT_GT(upper, coloured / 2);
}

TEST_F(IndicatorRenderTest, MissingSymbolStillDrawsSomething) {
  murmel::SystemSymbol missing(QStringLiteral("no.such.symbol"));
  murmel::SystemSymbol microphone(QStringLiteral("mic.fill"));
  EXPECT_FALSE(missing.isLoaded());
  EXPECT_TRUE(microphone.isLoaded());
  QImage image(18, 18, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  missing.paint(painter, QRectF(0, 0, 18, 18), Qt::white);
  painter.end();
  EXPECT_GT(count(image, image.rect(), [](QColor c) { return c.alpha() > 200; }), 20);
}

}  // namespace

// For the whole program: the offscreen application lives until the process ends, and what
// fontconfig allocated for the fonts Qt looked up is still held then. It is not ours to free.
// (fontconfig has no frame pointers, so the stack a leak report sees ends inside fontconfig.)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

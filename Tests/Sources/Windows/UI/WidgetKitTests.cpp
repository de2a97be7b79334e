// The widget kit: controls that report what the user asked for and show only what they are
// told, symbols with a visible stand-in, and the switch that turns animations off.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include "Sources/Windows/UI/Animations.h"
#include "Sources/Windows/UI/Colors.h"
#include "Sources/Windows/UI/SegmentedControl.h"
#include "Sources/Windows/UI/Symbol.h"
#include "Sources/Windows/UI/ToggleSwitch.h"
#include "Tests/Support/App/TestApplication.h"

namespace {

using murmel::ui::Animations;
using murmel::ui::Colors;
using murmel::ui::SegmentedControl;
using murmel::ui::Symbol;
using murmel::ui::ToggleSwitch;

// Every widget test runs offscreen with animations off, so state changes show at once.
class WidgetKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::TestApplication::offscreen();
    Animations::setEnabled(false);
  }
};

// Pixels that are not fully transparent.
int inkedPixels(const QImage& image) {
  // Counts pixels with any alpha. This separates a drawn symbol from an empty image.
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
  }
  return count;
}

// Draws the symbol in black on a transparent 24 × 24 image, 576 pixels in all.
QImage drawn(const Symbol& symbol) {
  QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  symbol.paint(painter, QRectF(0, 0, 24, 24), Qt::black);
  return image;
}

// The ratio is (L1 + 0.05) / (L2 + 0.05) over relative luminance. Black on white gives (1 + 0.05)
// / (0 + 0.05) = 21, and equal colours give 1.
TEST(ColorsTest, ContrastRatioAsTheAccessibilityGuidelinesMeasureIt) {
  struct Row {
    const char* name;
    QColor text, background;
    double ratio;
  };
  const Row rows[] = {
      {"black on white", Qt::black, Qt::white, 21.0},
      {"white on white", Qt::white, Qt::white, 1.0},
      {"the lightest grey that passes on white", QColor(0x76, 0x76, 0x76), Qt::white, 4.54},
      {"gold on white", Colors::gold(), Qt::white, 1.41},
      {"half-transparent black on white is mid grey", QColor(0, 0, 0, 128), Qt::white, 4.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_NEAR(Colors::contrastRatio(row.text, row.background), row.ratio, 0.05);
    // Translucent text is blended over its background, so swapping the two is not symmetric. Only
    // opaque text is also checked the other way round.
    if (row.text.alpha() == 255) {
      EXPECT_NEAR(Colors::contrastRatio(row.background, row.text), row.ratio, 0.05)
          << "which of two opaque colours is the text does not matter";
    }
  }
}

TEST(ColorsTest, ReadableAccentKeepsItsHueAndChangesOnlyAsFarAsItMust) {
  const QColor backgrounds[] = {Qt::white, QColor(0xef, 0xef, 0xef), QColor(0x30, 0x30, 0x30),
                                Qt::black};
  for (const QColor& background : backgrounds) {
    SCOPED_TRACE(background.name().toStdString());
    // Wherever gold fails the threshold, readableOn must darken it while keeping its hue.
    QColor text = Colors::readableOn(Colors::gold(), background);
    double ratio = Colors::contrastRatio(text, background);
    EXPECT_GE(ratio, Colors::readableContrast);
    EXPECT_NEAR(text.hslHueF(), Colors::gold().hslHueF(), 0.01) << "still gold's hue";
    if (Colors::contrastRatio(Colors::gold(), background) >= Colors::readableContrast) {
      EXPECT_EQ(text, Colors::gold()) << "gold that reads stays gold";
    } else {
      // Stopping within 0.5 above the threshold shows the colour is darkened only as far as
      // needed.
      EXPECT_LT(ratio, Colors::readableContrast + 0.5) << "no darker than it must be";
      EXPECT_LT(text.lightnessF(), Colors::gold().lightnessF());
    }
  }
}

TEST_F(WidgetKitTest, SwitchReportsTheWantedPositionAndMovesOnlyWhenTold) {
  ToggleSwitch toggle;
  toggle.show();
  QSignalSpy flipped(&toggle, &ToggleSwitch::flipped);

  // From off, a click reports that the user wants on (true), but the switch stays off until its
  // owner calls setOn.
  QTest::mouseClick(&toggle, Qt::LeftButton);
  ASSERT_EQ(flipped.count(), 1);
  EXPECT_TRUE(flipped.at(0).at(0).toBool());
  EXPECT_FALSE(toggle.isOn()) << "the owner decides";

  toggle.setOn(true);
  EXPECT_TRUE(toggle.isOn());
  toggle.setFocus();
  // Space on a switch that is on reports false, and the switch again stays as it is.
  QTest::keyClick(&toggle, Qt::Key_Space);
  ASSERT_EQ(flipped.count(), 2);
  EXPECT_FALSE(flipped.at(1).at(0).toBool());
  EXPECT_TRUE(toggle.isOn());
}

TEST_F(WidgetKitTest, SegmentedControlReportsPicksAndShowsOnlyTheOwnersChoice) {
  SegmentedControl control({{"Always", "speaker.wave.2"},
                            {"Built-in speakers only", "laptopcomputer"},
                            {"Never", "speaker.slash"}});
  control.resize(control.sizeHint());
  control.show();
  control.setSelectedIndex(0);
  QSignalSpy picked(&control, &SegmentedControl::picked);

  // A click reports segment 2, but the selection stays 0 until the owner sets it.
  QTest::mouseClick(&control, Qt::LeftButton, {}, control.segmentRect(2).center());
  ASSERT_EQ(picked.count(), 1);
  EXPECT_EQ(picked.at(0).at(0).toInt(), 2);
  EXPECT_EQ(control.selectedIndex(), 0);

  control.setFocus();
  // Arrow keys move from the owner's selection, still 0, not from the last pick. Right reports 1,
  // and Left from 0 has nothing to pick.
  QTest::keyClick(&control, Qt::Key_Right);
  QTest::keyClick(&control, Qt::Key_Left);  // already the first: nothing to pick
  ASSERT_EQ(picked.count(), 2);
  EXPECT_EQ(picked.at(1).at(0).toInt(), 1);

  // Wider than needed, every segment gets an equal share of the room left.
  int before = control.segmentRect(1).width();
  // The 90 extra pixels split three ways, so each segment grows by 30.
  control.resize(control.sizeHint().width() + 90, control.height());
  EXPECT_EQ(control.segmentRect(1).width(), before + 30);
  // right() is the last pixel column, so the last segment ends two pixels before the control's
  // edge.
  EXPECT_EQ(control.segmentRect(2).right(), control.width() - 3);
}

TEST_F(WidgetKitTest, EverySymbolTheViewsUseIsBundled) {
  for (const char* name :
       {"arrow.clockwise", "arrow.right", "chevron.down", "chevron.right",
        "exclamationmark.triangle.fill", "eye", "hand.raised.fingers.spread.fill", "headphones",
        "keyboard", "laptopcomputer", "mic.fill", "plus.circle.fill", "speaker.slash",
        "speaker.wave.2", "text.badge.checkmark", "trash", "waveform"}) {
    Symbol symbol{QString::fromLatin1(name)};
    EXPECT_TRUE(symbol.isLoaded()) << name;
    // More than 20 inked pixels out of 576 shows the symbol actually draws something.
    EXPECT_GT(inkedPixels(drawn(symbol)), 20) << name;
  }
}

TEST_F(WidgetKitTest, MissingSymbolIsDrawnAsAVisibleStandIn) {
  Symbol missing(QStringLiteral("no.such.symbol"));
  EXPECT_FALSE(missing.isLoaded());
  // An unknown name is not loaded, yet it still inks more than 20 pixels.
  EXPECT_GT(inkedPixels(drawn(missing)), 20);
}

TEST_F(WidgetKitTest, SymbolTakesTheColourItIsDrawnIn) {
  QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  Symbol(QStringLiteral("mic.fill")).paint(painter, QRectF(0, 0, 24, 24), QColor(255, 0, 0));
  // Ending the painter finishes drawing before the pixels are read.
  painter.end();
  // The pixel must be fully opaque pure red, showing the symbol is drawn in the given colour, not
  // its own.
  QColor centre = image.pixelColor(12, 6);  // inside the capsule
  EXPECT_EQ(centre.alpha(), 255);
  EXPECT_EQ(centre.red(), 255);
  EXPECT_EQ(centre.green(), 0);
}

}  // namespace

// For the whole program: the offscreen application lives until the process ends, and what
// fontconfig allocated for the fonts Qt looked up is still held then. It is not ours to free.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer reads this C-linkage hook at startup. Each line is one suppression, and "leak:"
  // skips any leak whose allocation stack passes through the named library.
  return "leak:libfontconfig.so\n";
}

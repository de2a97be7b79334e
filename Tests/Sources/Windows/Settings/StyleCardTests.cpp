// The recording style cards and their miniatures: clicks anywhere on a card, the chosen look, and
// what each miniature draws where.

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QTest>

#include "Sources/Windows/Settings/StyleCard.h"
#include "Sources/Windows/Settings/StylePreview.h"
#include "Sources/Windows/UI/Animations.h"
#include "Sources/Windows/UI/Colors.h"
#include "Tests/Support/App/TestApplication.h"
#include "Tests/Support/App/WidgetScreenshot.h"

namespace {

using murmel::StyleCard;
using murmel::StylePreview;
using murmel::VoiceVisualizationStyle;
using murmel::ui::Colors;

class StyleCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::TestApplication::offscreen();
    murmel::ui::Animations::setEnabled(false);
  }

  // The miniature drawn on black at four times its size, so that thin marks are sampled whole.
  static QImage preview(VoiceVisualizationStyle style) {
    constexpr int scale = 4;
    QImage image(StylePreview::side * scale, StylePreview::side * scale, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    StylePreview::paint(painter, QRectF(image.rect()), style);
    return image;
  }
  // The pixel at a point given in the miniature's own 50 × 50 coordinates.
  static QColor at(const QImage& image, double x, double y) {
    return image.pixelColor(static_cast<int>(x * 4), static_cast<int>(y * 4));
  }
  static bool near(const QColor& actual, const QColor& expected, int tolerance = 40) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
  }
};

TEST_F(StyleCardTest, AClickAnywhereOnTheCardRunsTheActionOnceAndSelectsNothingByItself) {
  int runs = 0;
  StyleCard card(VoiceVisualizationStyle::ring, false, [&] { ++runs; });
  card.resize(160, card.sizeHint().height());
  card.show();

  // The margin inside the outline, the gap between miniature and label, the middle.
  const QPoint points[] = {{4, 4},
                           {card.width() - 5, card.height() / 2},
                           {card.width() / 2, 12 + StylePreview::side + 4},
                           card.rect().center()};
  for (const QPoint& point : points) QTest::mouseClick(&card, Qt::LeftButton, {}, point);
  EXPECT_EQ(runs, 4);
  EXPECT_FALSE(card.isSelected()) << "the caller decides what is chosen";

  card.setSelected(true);
  QTest::mouseClick(&card, Qt::LeftButton);
  EXPECT_EQ(runs, 5) << "the chosen card runs its action again";
  EXPECT_TRUE(card.isSelected());
}

TEST_F(StyleCardTest, TheChosenCardIsFilledAndOutlinedInTheAccentColour) {
  QWidget row;
  row.setStyleSheet(QStringLiteral("background: white;"));
  auto* cards = new QHBoxLayout(&row);
  auto* chosen = new StyleCard(VoiceVisualizationStyle::arc, true, [] {});
  auto* other = new StyleCard(VoiceVisualizationStyle::trackpadVignette, false, [] {});
  cards->addWidget(chosen, 1);
  cards->addWidget(other, 1);
  row.resize(360, chosen->sizeHint().height() + 24);
  QString path = testsupport::saveScreenshot(row, "settings/style-cards");
  ASSERT_FALSE(path.isEmpty());

  QImage chosenImage = chosen->grab().toImage();
  QImage otherImage = other->grab().toImage();
  int middle = chosenImage.height() / 2;
  // On the outline (1 to 2 pixels in from the edge) and inside it (the fill).
  EXPECT_TRUE(near(chosenImage.pixelColor(1, middle), Colors::accent(), 60))
      << chosenImage.pixelColor(1, middle).name().toStdString();
  QColor fill = chosenImage.pixelColor(6, middle);
  QColor bare = otherImage.pixelColor(6, middle);
  EXPECT_NE(fill, bare) << "a faint accent fill behind the chosen card only";
  EXPECT_FALSE(near(otherImage.pixelColor(1, middle), Colors::accent(), 60));
}

TEST_F(StyleCardTest, EachMiniatureDrawsItsStyle) {
  QImage arc = preview(VoiceVisualizationStyle::arc);
  QImage ring = preview(VoiceVisualizationStyle::ring);
  QImage vignette = preview(VoiceVisualizationStyle::trackpadVignette);

  // The marks run on a circle of radius 22 around the middle (25, 25).
  QColor gold = Colors::gold();
  QColor paleGold = QColor::fromRgbF(0.67f, 0.575f, 0.07f);  // 60 % over the dark disc
  EXPECT_TRUE(near(at(arc, 46.9, 27), gold)) << "the arc on the right-hand side";
  EXPECT_TRUE(near(at(arc, 25 + 22 * 0.766, 25 - 22 * 0.643 + 0.5), gold, 80))
      << "from 40 degrees above";
  EXPECT_FALSE(near(at(arc, 3, 25), gold, 80)) << "but not on the left";
  EXPECT_FALSE(near(at(arc, 25, 47), gold, 80)) << "nor at the bottom";
  EXPECT_TRUE(near(at(ring, 3, 25), paleGold)) << "the ring all around, paler";
  EXPECT_TRUE(near(at(ring, 25, 47), paleGold));
  EXPECT_TRUE(near(at(arc, 25, 25), Qt::white, 60)) << "a white microphone in the middle";

  // A near-black tile, clear in the middle, with the orange glow towards the corners.
  QColor tile = QColor::fromRgbF(0.12f, 0.12f, 0.12f);
  EXPECT_TRUE(near(at(vignette, 13, 25), tile, 30)) << "clear near the middle";
  QColor corner = at(vignette, 6, 6);
  EXPECT_GT(corner.red(), corner.blue() + 20) << "orange towards the corners";
  EXPECT_TRUE(near(at(vignette, 25, 25), Colors::orange(), 60)) << "an orange hand in the middle";
  EXPECT_EQ(at(vignette, 0.2, 0.2), QColor(Qt::black)) << "rounded corners";
}

}  // namespace

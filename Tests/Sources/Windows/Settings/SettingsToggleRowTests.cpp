// The settings' switch row: its texts, its height, and a switch that hands the wanted position to
// its binding and shows only what the binding reads.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <cstdlib>

#include "Sources/Windows/Settings/SettingsToggleRow.h"
#include "Sources/Windows/UI/Animations.h"
#include "Sources/Windows/UI/TextLabel.h"
#include "Sources/Windows/UI/ToggleSwitch.h"
#include "Tests/Support/App/TestApplication.h"

namespace {

using murmel::SettingsToggleRow;

class SettingsToggleRowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::TestApplication::offscreen();
    murmel::ui::Animations::setEnabled(false);
  }

  // read returns the fixture's value, while write only records what it was given and never touches
  // value. This lets a test tell what the switch asked for apart from what it shows.
  SettingsToggleRow::Binding binding() {
    return {.read = [this] { return value; },
            .write = [this](bool wanted) { writes.push_back(wanted); }};
  }

  bool value = false;
  std::vector<bool> writes;
};

TEST_F(SettingsToggleRowTest, ShowsTitleAndOptionalSubtitleAtLeast44High) {
  // With no subtitle, the row builds no subtitle label at all, which the null check below relies
  // on.
  SettingsToggleRow plain(QStringLiteral("Sound effects"), std::nullopt, binding());
  plain.show();
  EXPECT_EQ(plain.titleLabel()->text(), "Sound effects");
  EXPECT_EQ(plain.subtitleLabel(), nullptr);
  EXPECT_GE(plain.height(), 44);

  SettingsToggleRow explained(QStringLiteral("Sound effects"),
                              QStringLiteral("Play <b>chime</b> sounds"), binding());
  ASSERT_NE(explained.subtitleLabel(), nullptr);
  EXPECT_EQ(explained.subtitleLabel()->text(), "Play <b>chime</b> sounds");
  // Markup in the subtitle stays literal text, so "<b>chime</b>" shows its tags.
  EXPECT_EQ(explained.subtitleLabel()->textFormat(), Qt::PlainText) << "shown as written";
}

TEST_F(SettingsToggleRowTest, SubtitleSitsRightUnderTheTitleAndBothAreCentred) {
  const char* subtitles[] = {
      "Play chime sounds when recording starts and stops",
      "Transcribes speech in real-time as you speak, instead of all at once when you stop. Works "
      "best for longer dictations, and this sentence runs on to a third line at this width.",
  };
  for (const char* subtitle : subtitles) {
    SCOPED_TRACE(subtitle);
    SettingsToggleRow row(QStringLiteral("Sound effects"), QString::fromUtf8(subtitle), binding());
    row.resize(360, 60);
    row.show();
    // The row is shown at 360 wide first, then grown to the height the wrapped subtitle needs at
    // that width, never under 60. Processing events then lets the layout place the labels.
    row.resize(360, std::max(60, row.heightForWidth(360)));
    QApplication::processEvents();
    QRect title = row.titleLabel()->geometry();
    QRect explanation = row.subtitleLabel()->geometry();
    // QRect::bottom is top + height - 1, hence the - 1. A title ending at 20 and a subtitle
    // starting at 23 leave rows 21 and 22, a gap of 2.
    EXPECT_EQ(explanation.top() - title.bottom() - 1, 2) << "2 between the two texts";
    int above = title.top();
    int below = row.height() - 1 - explanation.bottom();
    // The texts must be centred within one pixel, which lets an odd leftover pixel fall on either
    // side.
    EXPECT_LE(std::abs(above - below), 1) << above << " above, " << below << " below";
  }
}

TEST_F(SettingsToggleRowTest, FlippingHandsTheWantedPositionOverAndShowsOnlyTheValue) {
  SettingsToggleRow row(QStringLiteral("Launch at login"), std::nullopt, binding());
  row.show();
  EXPECT_FALSE(row.toggle()->isOn());

  QTest::mouseClick(row.toggle(), Qt::LeftButton);
  EXPECT_EQ(writes, std::vector<bool>{true});
  // The click wrote true, but the value is still false, and the switch shows only the value.
  EXPECT_FALSE(row.toggle()->isOn()) << "nothing changed the value yet";

  value = true;
  // refresh reads the binding again, which is how the switch comes to show on.
  row.refresh();
  EXPECT_TRUE(row.toggle()->isOn());
  QTest::mouseClick(row.toggle(), Qt::LeftButton);
  EXPECT_EQ(writes, (std::vector<bool>{true, false}));
}

}  // namespace

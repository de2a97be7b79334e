// The enumerations the settings store by their raw values: each case's raw value and label.

#include <gtest/gtest.h>

#include "Sources/Settings/ProcessingIndicatorStyle.h"
#include "Sources/Settings/VoiceVisualizationStyle.h"
#include "Sources/Settings/VolumeDimMode.h"

namespace {

using murmel::ProcessingIndicatorStyle;
using murmel::VoiceVisualizationStyle;
using murmel::VolumeDimMode;

TEST(IndicatorStylesTest, VoiceVisualizationStylesHaveTheirRawValuesAndLabels) {
  struct Case {
    VoiceVisualizationStyle style;
    int raw;
    const char* label;
  };
  const Case cases[] = {{VoiceVisualizationStyle::arc, 0, "Orbiting arc"},
                        {VoiceVisualizationStyle::ring, 1, "Pulse ring"},
                        {VoiceVisualizationStyle::trackpadVignette, 2, "Touchpad vignette"}};
  // The list must hold every case in the order of its raw values, because the loop compares its
  // i-th entry with the i-th row.
  ASSERT_EQ(murmel::allVoiceVisualizationStyles.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].label);
    EXPECT_EQ(murmel::allVoiceVisualizationStyles[i], cases[i].style);
    EXPECT_EQ(static_cast<int>(cases[i].style), cases[i].raw);
    EXPECT_EQ(murmel::label(cases[i].style).toStdString(), cases[i].label);
    // Converting back from the raw value gives the same case, so a stored value reads back as what
    // was written.
    EXPECT_EQ(murmel::voiceVisualizationStyleFromRaw(cases[i].raw), cases[i].style);
  }
  // Raw values below 0 or past the last case, 2, give no style at all instead of a fallback.
  for (qint64 raw : {-1, 3, 1000}) {
    EXPECT_EQ(murmel::voiceVisualizationStyleFromRaw(raw), std::nullopt) << raw;
  }
}

TEST(IndicatorStylesTest, ProcessingIndicatorStylesHaveTheirRawValuesAndLabels) {
  EXPECT_EQ(murmel::label(ProcessingIndicatorStyle::floatingPill).toStdString(),
            "Floating indicator");
  EXPECT_EQ(murmel::label(ProcessingIndicatorStyle::cursorSpinner).toStdString(), "Cursor spinner");
  EXPECT_EQ(murmel::processingIndicatorStyleFromRaw(0), ProcessingIndicatorStyle::floatingPill);
  EXPECT_EQ(murmel::processingIndicatorStyleFromRaw(1), ProcessingIndicatorStyle::cursorSpinner);
  // Only 0 and 1 name a processing indicator style; 2 and -1 give std::nullopt.
  EXPECT_EQ(murmel::processingIndicatorStyleFromRaw(2), std::nullopt);
  EXPECT_EQ(murmel::processingIndicatorStyleFromRaw(-1), std::nullopt);
}

TEST(VolumeDimModeTest, KnowsItsRawValuesAndLabels) {
  EXPECT_EQ(murmel::volumeDimModeFromRaw(0), VolumeDimMode::always);
  EXPECT_EQ(murmel::volumeDimModeFromRaw(1), VolumeDimMode::speakerOnly);
  EXPECT_EQ(murmel::volumeDimModeFromRaw(2), VolumeDimMode::never);
  // volumeDimModeFromRaw gives an optional, so EXPECT_FALSE checks that 5 and -1 give no mode.
  EXPECT_FALSE(murmel::volumeDimModeFromRaw(5));
  EXPECT_FALSE(murmel::volumeDimModeFromRaw(-1));
  EXPECT_EQ(murmel::label(VolumeDimMode::always), "Always");
  EXPECT_EQ(murmel::label(VolumeDimMode::speakerOnly), "Built-in speakers only");
  EXPECT_EQ(murmel::label(VolumeDimMode::never), "Never");
}

}  // namespace

// The launch over the dictation testbed: the order of its steps, the stale-marker clean-up, and
// the indicators' style and the taskbar entry, which take their settings at launch and follow
// them afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "Tests/Support/App/DictationTestbed.h"

namespace {

using murmel::ProcessingIndicatorStyle;
using murmel::VoiceVisualizationStyle;
using testsupport::InMemoryPreferences;

// Each test gets a fresh dictation testbed; launch() is called on it explicitly, after any
// preferences are stored.
class StartupTest : public ::testing::Test {
 protected:
  // The log from the launch on, without times.
  std::vector<std::string> eventsSinceStart() const {
    std::vector<std::string> events;
    // Entries begin with a five-character time such as "0.00 "; dropping it leaves the event
    // alone.
    for (const std::string& entry : bed.log.entries()) events.push_back(entry.substr(5));
    return events;
  }

  testsupport::DictationTestbed bed;
};

// The loaded line follows the indicator setup and precedes the taskbar policy and the model load;
// "policy accessory" matches showInDock=false.
TEST_F(StartupTest, LoadsThePreferencesInOrderAndStartsTheMonitors) {
  bed.log.clear();
  bed.launch();
  EXPECT_EQ(eventsSinceStart(),
            (std::vector<std::string>{
                "touchpad start",
                "indicator voiceVisualizationEnabled=true",
                "indicator voiceVisualizationStyle=Orbiting arc",
                "indicator forceRestore",
                "📋 Loaded preferences: clipboardRestore=true, showInDock=false, "
                "showLoadingCursor=true, dimMode=Built-in speakers only, indicator=Cursor spinner",
                "policy accessory",
                "recognizer ensureModelLoaded",
            }));
  EXPECT_TRUE(bed.mediaKeyMonitor.isEnabled());
  EXPECT_FALSE(bed.appState().isRecordingGlobally());
  EXPECT_EQ(bed.settings().processingIndicatorStyle(), ProcessingIndicatorStyle::cursorSpinner);
  EXPECT_TRUE(bed.settings().showLoadingCursor());
  EXPECT_EQ(bed.preferences.writeCount(), 0) << "nothing is written at launch";
}

TEST_F(StartupTest, TheLoadedStyleAndTaskbarSettingAreApplied) {
  struct Row {
    const char* name;
    std::function<void(InMemoryPreferences&)> store;
    VoiceVisualizationStyle style;
    bool showInDock;
  };
  // Stored values of the wrong type and the out-of-range style 9 fall back to the defaults, arc
  // and no taskbar entry; integers 1 and 2 select ring and trackpadVignette.
  const Row rows[] = {
      {"nothing stored", [](InMemoryPreferences&) {}, VoiceVisualizationStyle::arc, false},
      {"every value stored",
       [](InMemoryPreferences& p) {
         p.setBool("showInDock", true);
         p.setInteger("voiceVisualizationStyle", 1);
       },
       VoiceVisualizationStyle::ring, true},
      {"values of the wrong type",
       [](InMemoryPreferences& p) {
         p.setInteger("showInDock", 1);
         p.setBool("voiceVisualizationStyle", true);
       },
       VoiceVisualizationStyle::arc, false},
      {"invalid style", [](InMemoryPreferences& p) { p.setInteger("voiceVisualizationStyle", 9); },
       VoiceVisualizationStyle::arc, false},
      {"vignette style", [](InMemoryPreferences& p) { p.setInteger("voiceVisualizationStyle", 2); },
       VoiceVisualizationStyle::trackpadVignette, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new testbed per row, since each must be launched once from its own stored values.
    testsupport::DictationTestbed bed;
    row.store(bed.preferences);
    bed.log.clear();
    bed.launch();
    // The loaded line is printed exactly once per launch.
    EXPECT_EQ(bed.log.matching("📋").size(), 1u);
    EXPECT_TRUE(bed.log.contains(bed.settings().loadedLine().toStdString()));
    EXPECT_TRUE(bed.log.contains("indicator voiceVisualizationStyle=" +
                                 murmel::label(row.style).toStdString()));
    EXPECT_TRUE(bed.log.contains(row.showInDock ? "policy regular" : "policy accessory"));
  }
}

TEST_F(StartupTest, AStaleMarkerIsReportedBeforeTheLoadedLinePutsTheVolumeBackAndGoes) {
  // The last run ended while it had the output dimmed.
  bed.marker.save({.device = "speaker", .channels = {0.6f}});
  bed.output.devices["speaker"].levels = {0.006f};
  bed.log.clear();
  bed.launch();
  std::vector<std::string> lines = bed.log.entries();
  // The index of the first line holding the fragment, or lines.size() when none does, so a missing
  // line counts as last.
  auto position = [&](const std::string& fragment) {
    return std::find_if(
               lines.begin(), lines.end(),
               [&](const std::string& line) { return line.find(fragment) != std::string::npos; }) -
           lines.begin();
  };
  EXPECT_LT(position("⚠️  Stale recording state detected from previous crash — cleaning up"),
            position("🔊 Volume restored to 0.60"));
  EXPECT_LT(position("🔊 Volume restored to 0.60"), position("marker remove"));
  EXPECT_LT(position("marker remove"), position("indicator forceRestore"));
  EXPECT_LT(position("indicator forceRestore"), position("📋 Loaded preferences"));
  EXPECT_FALSE(bed.marker.exists());
  EXPECT_FLOAT_EQ(bed.output.devices["speaker"].levels[0], 0.6f);
}

TEST_F(StartupTest, WithoutAMarkerOnlyTheLoadedLineIsPrinted) {
  bed.log.clear();
  bed.launch();
  EXPECT_FALSE(bed.log.contains("Stale"));
  EXPECT_FALSE(bed.log.contains("marker"));
}

TEST_F(StartupTest, TheIndicatorsTakeANewStyleBeforeItsLine) {
  bed.launch();
  bed.log.clear();
  // The indicator takes the new style before the settings print its line.
  bed.settings().setVoiceVisualizationStyle(VoiceVisualizationStyle::trackpadVignette);
  // The style's label is the indicators' own wording.
  const std::string vignette =
      murmel::label(VoiceVisualizationStyle::trackpadVignette).toStdString();
  EXPECT_EQ(eventsSinceStart(), (std::vector<std::string>{
                                    "indicator voiceVisualizationStyle=" + vignette,
                                    "🎵 Voice visualization style: " + vignette,
                                }));
}

TEST_F(StartupTest, TheTaskbarIconComesAndGoesWithItsSetting) {
  bed.launch();
  bed.log.clear();
  bed.settings().toggleDockIcon();
  EXPECT_EQ(bed.preferences.boolValue("showInDock"), true);
  bed.settings().toggleDockIcon();
  EXPECT_EQ(bed.preferences.boolValue("showInDock"), false);
  // Each toggle changes the policy before its own line, and the stored value follows the second
  // toggle back to false.
  EXPECT_EQ(bed.log.entries(), (std::vector<std::string>{
                                   "0.00 policy regular", "0.00 🖥️  Taskbar icon: VISIBLE",
                                   "0.00 policy accessory", "0.00 🖥️  Taskbar icon: HIDDEN"}));
}

}  // namespace

// The application state's settings: what a launch loads from the preferences, the stale-marker
// clean-up, the settings operations with their stored values and lines, launch at login, and the
// dictation key's hold and long press.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <functional>

#include "Tests/Support/App/DictationTestbed.h"

namespace {

using murmel::AppState;
using murmel::ProcessingIndicatorStyle;
using murmel::VoiceVisualizationStyle;
using murmel::VolumeDimMode;
using testsupport::InMemoryPreferences;

std::string loadedLine(const std::string& values) {
  return "📋 Loaded preferences: " + values;
}

class AppStateTest : public ::testing::Test {
 protected:
  // The log from the state's creation on, without times.
  std::vector<std::string> eventsSinceStart() const {
    std::vector<std::string> events;
    for (const std::string& entry : bed.log.entries()) events.push_back(entry.substr(5));
    return events;
  }

  testsupport::DictationTestbed bed;
};

TEST_F(AppStateTest, LoadsThePreferencesInOrderAndStartsTheMonitors) {
  bed.log.clear();
  AppState& state = bed.makeState();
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
  EXPECT_FALSE(state.isRecordingGlobally());
  EXPECT_EQ(state.processingIndicatorStyle(), ProcessingIndicatorStyle::cursorSpinner);
  EXPECT_TRUE(state.showLoadingCursor());
  EXPECT_EQ(bed.preferences.writeCount(), 0) << "nothing is written at launch";
}

TEST_F(AppStateTest, PreferencesTable) {
  struct Expected {
    bool restoreClipboard = true;
    bool showInDock = false;
    VolumeDimMode dimMode = VolumeDimMode::speakerOnly;
    VoiceVisualizationStyle style = VoiceVisualizationStyle::arc;
    bool sounds = true;
    bool live = false;
    bool liveWindow = false;
  };
  struct Row {
    const char* name;
    std::function<void(InMemoryPreferences&)> store;
    Expected expected;
    std::string line;
    // The keys whose stored values are of the wrong type, each named in a line.
    std::vector<std::string> wrongTypes = {};
  };
  const std::string defaults =
      "clipboardRestore=true, showInDock=false, showLoadingCursor=true, "
      "dimMode=Built-in speakers only, indicator=Cursor spinner";
  const Row rows[] = {
      {"nothing stored", [](InMemoryPreferences&) {}, {}, defaults},
      {"every value stored",
       [](InMemoryPreferences& p) {
         p.setBool("restoreClipboard", false);
         p.setBool("showInDock", true);
         p.setInteger("volumeDimMode", 0);
         p.setInteger("voiceVisualizationStyle", 1);
         p.setBool("soundEffectsEnabled", false);
         p.setBool("liveTranscriptionEnabled", true);
         p.setBool("liveTranscriptWindowEnabled", true);
       },
       {.restoreClipboard = false,
        .showInDock = true,
        .dimMode = VolumeDimMode::always,
        .style = VoiceVisualizationStyle::ring,
        .sounds = false,
        .live = true,
        .liveWindow = true},
       "clipboardRestore=false, showInDock=true, showLoadingCursor=true, dimMode=Always, "
       "indicator=Cursor spinner"},
      {"values of the wrong type count as absent",
       [](InMemoryPreferences& p) {
         p.setString("restoreClipboard", "false");
         p.setInteger("showInDock", 1);
         p.setString("volumeDimMode", "2");
         p.setBool("voiceVisualizationStyle", true);
         p.setString("soundEffectsEnabled", "no");
         p.setInteger("liveTranscriptionEnabled", 1);
       },
       {},
       defaults,
       {"⚠️  The stored setting \"restoreClipboard\" is not true or false; using its default",
        "⚠️  The stored setting \"showInDock\" is not true or false; using its default",
        "⚠️  The stored setting \"volumeDimMode\" is not a whole number; using its default",
        "⚠️  The stored setting \"soundEffectsEnabled\" is not true or false; using its "
        "default",
        "⚠️  The stored setting \"liveTranscriptionEnabled\" is not true or false; using its "
        "default",
        "⚠️  The stored setting \"voiceVisualizationStyle\" is not a whole number; using its "
        "default"}},
      {"legacy dim true, invalid mode",
       [](InMemoryPreferences& p) {
         p.setInteger("volumeDimMode", 5);
         p.setBool("dimVolumeDuringDictation", true);
       },
       {.dimMode = VolumeDimMode::speakerOnly},
       defaults},
      {"legacy dim false, no mode",
       [](InMemoryPreferences& p) { p.setBool("dimVolumeDuringDictation", false); },
       {.dimMode = VolumeDimMode::never},
       "clipboardRestore=true, showInDock=false, showLoadingCursor=true, dimMode=Never, "
       "indicator=Cursor spinner"},
      {"legacy dim false, invalid mode",
       [](InMemoryPreferences& p) {
         p.setInteger("volumeDimMode", -1);
         p.setBool("dimVolumeDuringDictation", false);
       },
       {.dimMode = VolumeDimMode::never},
       "clipboardRestore=true, showInDock=false, showLoadingCursor=true, dimMode=Never, "
       "indicator=Cursor spinner"},
      {"legacy dim absent, invalid mode",
       [](InMemoryPreferences& p) { p.setInteger("volumeDimMode", 5); },
       {.dimMode = VolumeDimMode::speakerOnly},
       defaults},
      {"legacy dim not a boolean",
       [](InMemoryPreferences& p) { p.setInteger("dimVolumeDuringDictation", 0); },
       {.dimMode = VolumeDimMode::speakerOnly},
       defaults,
       {"⚠️  The stored setting \"dimVolumeDuringDictation\" is not true or false; using its "
        "default"}},
      {"a stored mode wins over the legacy key",
       [](InMemoryPreferences& p) {
         p.setInteger("volumeDimMode", 2);
         p.setBool("dimVolumeDuringDictation", true);
       },
       {.dimMode = VolumeDimMode::never},
       "clipboardRestore=true, showInDock=false, showLoadingCursor=true, dimMode=Never, "
       "indicator=Cursor spinner"},
      {"invalid style",
       [](InMemoryPreferences& p) { p.setInteger("voiceVisualizationStyle", 9); },
       {.style = VoiceVisualizationStyle::arc},
       defaults},
      {"vignette style",
       [](InMemoryPreferences& p) { p.setInteger("voiceVisualizationStyle", 2); },
       {.style = VoiceVisualizationStyle::trackpadVignette},
       defaults},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::DictationTestbed bed;
    row.store(bed.preferences);
    int writes = bed.preferences.writeCount();
    bed.log.clear();
    AppState& state = bed.makeState();
    EXPECT_EQ(state.restoreClipboard(), row.expected.restoreClipboard);
    EXPECT_EQ(state.showInDock(), row.expected.showInDock);
    EXPECT_EQ(state.volumeDimMode(), row.expected.dimMode);
    EXPECT_EQ(state.voiceVisualizationStyle(), row.expected.style);
    EXPECT_EQ(state.soundEffectsEnabled(), row.expected.sounds);
    EXPECT_EQ(state.liveTranscriptionEnabled(), row.expected.live);
    EXPECT_EQ(state.liveTranscriptWindowEnabled(), row.expected.liveWindow);
    std::vector<std::string> named;
    for (const std::string& entry : bed.log.matching("The stored setting")) {
      named.push_back(entry.substr(5));
    }
    EXPECT_EQ(named, row.wrongTypes);
    EXPECT_EQ(bed.log.matching("📋").size(), 1u);
    EXPECT_TRUE(bed.log.contains(loadedLine(row.line))) << bed.log.matching("📋").front();
    EXPECT_TRUE(bed.log.contains("indicator voiceVisualizationStyle=" +
                                 murmel::label(row.expected.style).toStdString()));
    EXPECT_TRUE(bed.log.contains(row.expected.showInDock ? "policy regular" : "policy accessory"));
    EXPECT_EQ(bed.preferences.writeCount(), writes) << "stored values stay as they are";
  }
}

TEST_F(AppStateTest, AStaleMarkerIsReportedBeforeTheLoadedLinePutsTheVolumeBackAndGoes) {
  // The last run ended while it had the output dimmed.
  bed.marker.save({.device = "speaker", .channels = {0.6f}});
  bed.output.devices["speaker"].levels = {0.006f};
  bed.log.clear();
  bed.makeState();
  std::vector<std::string> lines = bed.log.entries();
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

TEST_F(AppStateTest, WithoutAMarkerOnlyTheLoadedLineIsPrinted) {
  bed.log.clear();
  bed.makeState();
  EXPECT_FALSE(bed.log.contains("Stale"));
  EXPECT_FALSE(bed.log.contains("marker"));
}

TEST_F(AppStateTest, SettingsOperationsStoreAndPrintOnEveryCall) {
  AppState& state = bed.makeState();
  QSignalSpy restoreChanges(&state, &AppState::restoreClipboardChanged);
  bed.log.clear();

  state.toggleClipboardRestore();
  state.toggleClipboardRestore();
  EXPECT_EQ(bed.preferences.boolValue("restoreClipboard"), true);
  EXPECT_EQ(restoreChanges.size(), 2);

  state.toggleSoundEffects();
  EXPECT_EQ(bed.preferences.boolValue("soundEffectsEnabled"), false);
  state.toggleLiveTranscription();
  EXPECT_EQ(bed.preferences.boolValue("liveTranscriptionEnabled"), true);
  state.toggleLiveTranscriptWindow();
  EXPECT_EQ(bed.preferences.boolValue("liveTranscriptWindowEnabled"), true);

  state.setVolumeDimMode(VolumeDimMode::always);
  state.setVolumeDimMode(VolumeDimMode::always);
  EXPECT_EQ(bed.preferences.integerValue("volumeDimMode"), 0);
  state.setVoiceVisualizationStyle(VoiceVisualizationStyle::trackpadVignette);
  EXPECT_EQ(bed.preferences.integerValue("voiceVisualizationStyle"), 2);
  EXPECT_EQ(state.voiceVisualizationStyle(), VoiceVisualizationStyle::trackpadVignette);

  // The style's label is the indicators' own wording.
  const std::string vignette =
      murmel::label(VoiceVisualizationStyle::trackpadVignette).toStdString();
  std::vector<std::string> events;
  for (const std::string& entry : bed.log.entries()) events.push_back(entry.substr(5));
  EXPECT_EQ(events, (std::vector<std::string>{
                        "♻️  Clipboard restore: OFF",
                        "♻️  Clipboard restore: ON",
                        "🔉 Volume dim mode: Always",
                        "🔉 Volume dim mode: Always",
                        "indicator voiceVisualizationStyle=" + vignette,
                        "🎵 Voice visualization style: " + vignette,
                    }));
}

TEST_F(AppStateTest, TheTaskbarIconComesAndGoesWithItsSetting) {
  AppState& state = bed.makeState();
  bed.log.clear();
  state.toggleDockIcon();
  EXPECT_EQ(bed.preferences.boolValue("showInDock"), true);
  state.toggleDockIcon();
  EXPECT_EQ(bed.preferences.boolValue("showInDock"), false);
  EXPECT_EQ(bed.log.entries(), (std::vector<std::string>{
                                   "0.00 policy regular", "0.00 🖥️  Taskbar icon: VISIBLE",
                                   "0.00 policy accessory", "0.00 🖥️  Taskbar icon: HIDDEN"}));
}

TEST_F(AppStateTest, LaunchAtLoginFollowsTheServiceAndItsFailures) {
  bed.loginItem.enabled = true;
  AppState& state = bed.makeState();
  EXPECT_TRUE(state.launchAtLogin());

  state.setLaunchAtLogin(false);
  state.toggleLaunchAtLogin();
  EXPECT_FALSE(bed.loginItem.enabled);

  QSignalSpy changes(&state, &AppState::launchAtLoginChanged);
  bed.loginItem.failure = "Could not write /home/ann/.config/autostart/murmel.desktop";
  bed.log.clear();
  state.setLaunchAtLogin(true);
  state.toggleLaunchAtLogin();
  EXPECT_FALSE(state.launchAtLogin()) << "the switch shows the real state";
  EXPECT_EQ(changes.size(), 2);
  EXPECT_EQ(bed.loginItem.calls, (std::vector<std::string>{"unregister", "register"}));
  EXPECT_EQ(bed.log.entries(),
            (std::vector<std::string>{"0.00 ⚠️  Launch at login failed: Could not write "
                                      "/home/ann/.config/autostart/murmel.desktop"}));
  EXPECT_EQ(bed.preferences.writeCount(), 0) << "launch at login is not a stored setting";
}

TEST_F(AppStateTest, AnEntryWhoseProgramIsGoneIsReportedAndShownOffUntilSwitchedOnAgain) {
  bed.loginItem.enabled = true;
  bed.loginItem.missing = "/home/ann/src/murmel/build/murmel";
  AppState& state = bed.makeState();
  EXPECT_FALSE(state.launchAtLogin());
  EXPECT_EQ(bed.log.matching("Launch at login"),
            (std::vector<std::string>{"0.00 ⚠️  Launch at login is off: its entry starts "
                                      "/home/ann/src/murmel/build/murmel, which no longer "
                                      "exists; switch it on again to start this murmel"}));

  state.setLaunchAtLogin(true);
  state.toggleLaunchAtLogin();
  EXPECT_TRUE(state.launchAtLogin());
  EXPECT_EQ(bed.loginItem.missingProgram(), std::nullopt) << "the new entry starts this program";
}

TEST_F(AppStateTest, HoldingTheKeyShowsTheCountdownAndFiveSecondsThrowConfetti) {
  bed.makeState();
  bed.log.clear();
  bed.holdKey(1.0);
  EXPECT_TRUE(bed.log.contains("indicator showHoldProgress 0.20"));
  EXPECT_TRUE(bed.log.contains("indicator hideHoldCountdown"));
  EXPECT_TRUE(bed.log.contains("🎤 Dictation key pressed - starting recording")) << "a short press";
  bed.pressKey();  // stop it again
  bed.advance(2.0);

  bed.log.clear();
  bed.holdKey(5.5);
  EXPECT_EQ(bed.log.matching("indicator showConfetti").size(), 1u);
  EXPECT_EQ(bed.log.matching("🎉 Long press action triggered!").size(), 1u);
  EXPECT_FALSE(bed.log.contains("hideHoldCountdown")) << "no release is reported";
  EXPECT_FALSE(bed.log.contains("recognizer")) << "the long press starts and stops nothing";
  EXPECT_FALSE(bed.recognizer.isRecording());
}

}  // namespace

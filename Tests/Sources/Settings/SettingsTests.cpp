// The settings: what a load reads from the preferences (with the lines for values of the wrong
// type), the settings operations with their stored values, signals and lines, launch at login,
// and the typed setting values they are built on.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <functional>

#include "Sources/Settings/Settings.h"
#include "Tests/Support/App/DictationDoubles.h"
#include "Tests/Support/App/EventLog.h"
#include "Tests/Support/App/InMemoryPreferences.h"
#include "Tests/Support/App/ManualLoopFixture.h"

namespace {

using murmel::ProcessingIndicatorStyle;
using murmel::Settings;
using murmel::SettingValue;
using murmel::VoiceVisualizationStyle;
using murmel::VolumeDimMode;
using testsupport::InMemoryPreferences;

// The line a load prints, built from the comma-separated name=value list that each table row
// gives.
std::string loadedLine(const std::string& values) {
  return "📋 Loaded preferences: " + values;
}

// Settings over preferences in memory; every printed line goes into the log.
class SettingsTest : public testsupport::ManualLoopTest {
 protected:
  Settings& load() {
    settings.loadPreferences();
    return settings;
  }
  // The log's lines, without times.
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    // Each log entry starts with its time, such as "0.00 ", which is five characters; substr(5)
    // leaves just the printed line.
    for (const std::string& entry : log.entries()) result.push_back(entry.substr(5));
    return result;
  }

  // The log comes before the settings, so every line they print from their first call on is
  // caught.
  testsupport::EventLog log{loop};
  InMemoryPreferences preferences;
  testsupport::FakeLoginItem loginItem;
  // Declared after the preferences and the login item it is given, so both exist by the time it is
  // built.
  Settings settings{{.preferences = preferences, .loginItem = loginItem}};
};

// Each row stores values, loads once and checks every setting, the lines naming wrongly typed
// values, and the loaded line; values a row does not mention take the defaults in Expected.
TEST_F(SettingsTest, PreferencesTable) {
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
  // The loaded line when nothing overrides a default; showLoadingCursor and the indicator style
  // stay the same in every row.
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
         // Each value has a type its key does not take, such as a string for a boolean. The load
         // treats each as absent and names it in its own warning line.
         p.setString("restoreClipboard", "false");
         p.setInteger("showInDock", 1);
         p.setString("volumeDimMode", "2");
         // A boolean stored for the style is reported last, after the keys stored later, so the
         // warnings follow the order in which the load reads the keys.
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
         // Since mode 5 names no case, the load falls back to dimVolumeDuringDictation: true gives
         // speakerOnly and false gives never. When that key is absent or not a boolean, the
         // default speakerOnly applies.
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
         // Once volumeDimMode holds a valid mode, that mode decides, and dimVolumeDuringDictation
         // is not consulted.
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
  // Every row gets its own loop, log, preferences and login item, so no warning line or stored
  // value carries over from one row to the next.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform::ManualMainLoop loop;
    testsupport::EventLog log{loop};
    InMemoryPreferences preferences;
    testsupport::FakeLoginItem loginItem;
    row.store(preferences);
    // Writes are counted after the row has stored its values, so the check at the end catches any
    // write made by the load itself, fallbacks included.
    int writes = preferences.writeCount();
    Settings settings{{.preferences = preferences, .loginItem = loginItem}};
    settings.loadPreferences();
    EXPECT_EQ(settings.restoreClipboard(), row.expected.restoreClipboard);
    EXPECT_EQ(settings.showInDock(), row.expected.showInDock);
    EXPECT_EQ(settings.volumeDimMode(), row.expected.dimMode);
    EXPECT_EQ(settings.voiceVisualizationStyle(), row.expected.style);
    EXPECT_EQ(settings.soundEffectsEnabled(), row.expected.sounds);
    EXPECT_EQ(settings.liveTranscriptionEnabled(), row.expected.live);
    EXPECT_EQ(settings.liveTranscriptWindowEnabled(), row.expected.liveWindow);
    EXPECT_TRUE(settings.showLoadingCursor());
    EXPECT_EQ(settings.processingIndicatorStyle(), ProcessingIndicatorStyle::cursorSpinner);
    std::vector<std::string> named;
    // Only the warnings about stored values are kept, with the time cut off as in lines().
    for (const std::string& entry : log.matching("The stored setting")) {
      named.push_back(entry.substr(5));
    }
    EXPECT_EQ(named, row.wrongTypes);
    EXPECT_EQ(settings.loadedLine().toStdString(), loadedLine(row.line));
    EXPECT_EQ(preferences.writeCount(), writes) << "stored values stay as they are";
  }
}

// The load sends a change signal only for values that differ from the defaults: sounds off and
// style 1 do, and restoreClipboard, left unstored, does not.
TEST_F(SettingsTest, ALoadAnnouncesTheValuesThatDifferFromTheDefaults) {
  preferences.setBool("soundEffectsEnabled", false);
  preferences.setInteger("voiceVisualizationStyle", 1);
  QSignalSpy sounds(&settings, &Settings::soundEffectsEnabledChanged);
  QSignalSpy style(&settings, &Settings::voiceVisualizationStyleChanged);
  QSignalSpy restore(&settings, &Settings::restoreClipboardChanged);
  load();
  EXPECT_EQ(sounds.size(), 1);
  EXPECT_EQ(style.size(), 1);
  EXPECT_EQ(restore.size(), 0) << "the default is what it was";
}

TEST_F(SettingsTest, SettingsOperationsStoreAndPrintOnEveryCall) {
  load();
  QSignalSpy restoreChanges(&settings, &Settings::restoreClipboardChanged);
  // Cleared so that the loaded line is not among the lines checked below.
  log.clear();

  settings.toggleClipboardRestore();
  // Two toggles bring the value back to true, with one signal for each toggle.
  settings.toggleClipboardRestore();
  EXPECT_EQ(preferences.boolValue("restoreClipboard"), true);
  EXPECT_EQ(restoreChanges.size(), 2);

  // Sound and live toggles store their values but print no line, which is why the expected lines
  // hold none for them.
  settings.toggleSoundEffects();
  EXPECT_EQ(preferences.boolValue("soundEffectsEnabled"), false);
  settings.toggleLiveTranscription();
  EXPECT_EQ(preferences.boolValue("liveTranscriptionEnabled"), true);
  settings.toggleLiveTranscriptWindow();
  EXPECT_EQ(preferences.boolValue("liveTranscriptWindowEnabled"), true);

  QSignalSpy modeChanges(&settings, &Settings::volumeDimModeChanged);
  settings.setVolumeDimMode(VolumeDimMode::always);
  // Setting the same mode twice stores and prints it twice but sends the signal only once, since
  // the value does not change the second time.
  settings.setVolumeDimMode(VolumeDimMode::always);
  EXPECT_EQ(preferences.integerValue("volumeDimMode"), 0);
  EXPECT_EQ(modeChanges.size(), 1) << "stored and printed twice, announced once";
  settings.setVoiceVisualizationStyle(VoiceVisualizationStyle::trackpadVignette);
  EXPECT_EQ(preferences.integerValue("voiceVisualizationStyle"), 2);
  EXPECT_EQ(settings.voiceVisualizationStyle(), VoiceVisualizationStyle::trackpadVignette);

  // The style's label is the indicators' own wording.
  const std::string vignette =
      murmel::label(VoiceVisualizationStyle::trackpadVignette).toStdString();
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "♻️  Clipboard restore: OFF",
                         "♻️  Clipboard restore: ON",
                         "🔉 Volume dim mode: Always",
                         "🔉 Volume dim mode: Always",
                         "🎵 Voice visualization style: " + vignette,
                     }));
}

TEST_F(SettingsTest, AChangeIsStoredBeforeItIsAnnouncedAndPrintedAfter) {
  load();
  std::vector<std::string> seen;
  // The slot writes down what it could observe at the moment of the signal: whether the preference
  // already holds the new value, and how many lines the log has.
  QObject::connect(&settings, &Settings::showInDockChanged, &settings, [&](bool value) {
    seen.push_back(std::string("announced ") + (value ? "true" : "false") + ", stored " +
                   (preferences.boolValue("showInDock") == value ? "already" : "not yet") +
                   ", lines " + std::to_string(log.entries().size()));
  });
  settings.toggleDockIcon();
  EXPECT_EQ(seen, std::vector<std::string>{"announced true, stored already, lines 0"});
  EXPECT_EQ(lines(), std::vector<std::string>{"🖥️  Taskbar icon: VISIBLE"});
}

TEST_F(SettingsTest, TheTaskbarSettingIsStoredUnderItsFirstKey) {
  load();
  // The dock setting is stored under "showInDock" even though the printed line calls it the
  // taskbar icon.
  settings.toggleDockIcon();
  EXPECT_EQ(preferences.boolValue("showInDock"), true);
  EXPECT_TRUE(settings.showInDock());
  settings.toggleDockIcon();
  EXPECT_EQ(preferences.boolValue("showInDock"), false);
  EXPECT_EQ(lines(), (std::vector<std::string>{"🖥️  Taskbar icon: VISIBLE",
                                               "🖥️  Taskbar icon: HIDDEN"}));
}

TEST_F(SettingsTest, LaunchAtLoginFollowsTheServiceAndItsFailures) {
  loginItem.enabled = true;
  load();
  EXPECT_TRUE(settings.launchAtLogin());

  // Each setLaunchAtLogin is followed by toggleLaunchAtLogin, and the login item sees one call for
  // each pair: unregister for this pair and register for the one below.
  settings.setLaunchAtLogin(false);
  settings.toggleLaunchAtLogin();
  EXPECT_FALSE(loginItem.enabled);

  QSignalSpy changes(&settings, &Settings::launchAtLoginChanged);
  // From here on the login item fails, so the switch falls back to the service's real state, off.
  loginItem.failure = "Could not write /home/ann/.config/autostart/murmel.desktop";
  log.clear();
  settings.setLaunchAtLogin(true);
  settings.toggleLaunchAtLogin();
  EXPECT_FALSE(settings.launchAtLogin()) << "the switch shows the real state";
  // Two change signals, one log line with the failure's text, and no write to the preferences,
  // since launch at login lives only in the service.
  EXPECT_EQ(changes.size(), 2);
  EXPECT_EQ(loginItem.calls, (std::vector<std::string>{"unregister", "register"}));
  EXPECT_EQ(log.entries(),
            (std::vector<std::string>{"0.00 ⚠️  Launch at login failed: Could not write "
                                      "/home/ann/.config/autostart/murmel.desktop"}));
  EXPECT_EQ(preferences.writeCount(), 0) << "launch at login is not a stored setting";
}

TEST_F(SettingsTest, AnEntryWhoseProgramIsGoneIsReportedAndShownOffUntilSwitchedOnAgain) {
  loginItem.enabled = true;
  // An enabled entry whose program is gone reads as off at load, and one line names the program it
  // starts.
  loginItem.missing = "/home/ann/src/murmel/build/murmel";
  load();
  EXPECT_FALSE(settings.launchAtLogin());
  EXPECT_EQ(log.matching("Launch at login"),
            (std::vector<std::string>{"0.00 ⚠️  Launch at login is off: its entry starts "
                                      "/home/ann/src/murmel/build/murmel, which no longer "
                                      "exists; switch it on again to start this murmel"}));

  settings.setLaunchAtLogin(true);
  // Switching it on again registers a new entry, which names no missing program.
  settings.toggleLaunchAtLogin();
  EXPECT_TRUE(settings.launchAtLogin());
  EXPECT_EQ(loginItem.missingProgram(), std::nullopt) << "the new entry starts this program";
}

// The typed values underneath: a boolean kept as a boolean, an enumeration as its raw value.
TEST_F(SettingsTest, SettingValuesReadAndWriteTheirOwnType) {
  SettingValue<bool> sounds(preferences, "soundEffectsEnabled", true);
  SettingValue<VolumeDimMode> mode(preferences, "volumeDimMode", VolumeDimMode::speakerOnly);
  EXPECT_EQ(sounds.key(), "soundEffectsEnabled");
  // With nothing stored, stored() is empty and read() falls back to the default given to the
  // constructor.
  EXPECT_EQ(sounds.stored(), std::nullopt) << "nothing stored";
  EXPECT_TRUE(sounds.read()) << "the default";

  EXPECT_TRUE(mode.write(VolumeDimMode::never));
  // An enumeration is stored as its raw value: never is 2.
  EXPECT_EQ(preferences.integerValue("volumeDimMode"), 2) << "the raw value";
  EXPECT_EQ(mode.read(), VolumeDimMode::never);
  // 7 is a whole number of the right type but names no case: stored() is empty and read() gives
  // the default, with no warning line.
  preferences.setInteger("volumeDimMode", 7);
  EXPECT_EQ(mode.stored(), std::nullopt) << "a number that names no case";
  EXPECT_EQ(mode.read(), VolumeDimMode::speakerOnly);
  EXPECT_TRUE(log.entries().empty()) << "a whole number is of the right type";

  // A string where a boolean belongs counts as absent and prints one warning naming the key.
  preferences.setString("soundEffectsEnabled", "yes");
  EXPECT_FALSE(sounds.stored().has_value());
  EXPECT_EQ(lines(),
            std::vector<std::string>{"⚠️  The stored setting \"soundEffectsEnabled\" is "
                                     "not true or false; using its default"});
  preferences.failWrites(true);
  // When the store refuses writes, write() reports it by returning false.
  EXPECT_FALSE(sounds.write(false)) << "a value the store cannot keep";
}

}  // namespace

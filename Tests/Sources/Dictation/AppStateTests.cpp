// The road of a dictation on the manual clock: the key's start and stop with the paste and the
// clipboard's return, the touchpad's start, failed starts, triggers that arrive while a stop is
// still transcribing or pasting, and the dictation key's hold and long press.

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "Tests/Support/App/DictationTestbed.h"

namespace {

using murmel::AppState;
using platform::ClipboardContents;
using testsupport::DictationTestbed;

// Fixture shared by the tests below: each test gets a freshly launched testbed whose clipboard
// holds "abc", as if another program had copied it, so every paste can be checked for putting that
// text back.
class AppStateTest : public ::testing::Test {
 protected:
  // The log is cleared after the launch and the copy, so each test's expected entries begin with
  // its own first trigger and not with the start-up lines.
  AppStateTest() {
    bed.launch();
    bed.clipboard.copyFromAnotherProgram("abc");
    bed.log.clear();
  }

  AppState& appState() { return bed.appState(); }

  // The times at which Ctrl+V's four events were posted.
  std::vector<std::string> ctrlVTimes() const {
    // The times are formatted to two decimals so they compare as strings such as "1.70", free of
    // floating-point rounding.
    std::vector<std::string> times;
    for (const auto& [event, time] : bed.syntheticKeys.posted()) {
      times.push_back(QString::number(time, 'f', 2).toStdString());
    }
    return times;
  }

  // A key start at 0.00 with every option at its default, then the events that follow it.
  static std::vector<std::string> withKeyStart(const std::vector<std::string>& following) {
    // These nine lines form the fixed prefix of every key-started dictation; a test passes only
    // what comes after them.
    std::vector<std::string> events = {
        // The key's release ends its hold countdown before it reports the press.
        "0.00 indicator hideHoldCountdown",
        "0.00 🎤 Dictation key pressed - starting recording",
        "0.00 chime device-added",
        "0.00 🔊 Output device transport: Built-in → built-in",
        "0.00 marker create",
        "0.00 indicator showRecordingIndicator",
        "0.00 recognizer liveTranscription=false",
        "0.00 recognizer clearTranscript",
        "0.00 recognizer startRecording lowercase=true",
    };
    // The following lines are appended after the prefix, so the whole expected log is compared in
    // order.
    events.insert(events.end(), following.begin(), following.end());
    return events;
  }

  // Table-driven tests declare a local bed of the same name, which shadows this one so that rows
  // share no clipboard, log or settings.
  DictationTestbed bed;
};

// Worked timeline: the press at 0.00 starts recording, and the volume dims 0.4 s later to 0.0060,
// which is 1% of 0.60. The second press at 1.00 stops it, the transcription takes 0.5 s to 1.50,
// and the paste waits 0.2 s to 1.70. Ctrl+V's events end at 1.76, the paste completes at 1.86, and
// the clipboard returns 0.5 s later at 2.36.
TEST_F(AppStateTest, KeyDictationTimeline) {
  bed.recognizer.texts = {"hello world"};
  bed.pressKey();
  EXPECT_TRUE(appState().isRecordingGlobally());
  EXPECT_TRUE(bed.marker.exists());
  bed.advance(1.0);
  bed.pressKey();
  // The global recording flag follows the recognizer, not the key, so it stays set between the
  // stop at 1.00 and the transcription at 1.50.
  EXPECT_TRUE(appState().isRecordingGlobally()) << "until the recognizer has stopped";
  bed.advance(0.5);
  EXPECT_FALSE(appState().isRecordingGlobally());
  bed.advance(2.0);

  EXPECT_EQ(bed.log.entries(), withKeyStart({
                                   "0.00 recognizer recording",
                                   "0.40 🔉 Volume dimmed: 0.60 → 0.0060",
                                   "1.00 indicator hideHoldCountdown",
                                   // The volume is back before the stop chime.
                                   "1.00 🔊 Volume restored to 0.60",
                                   "1.00 chime device-removed",
                                   "1.00 indicator showBusyCursor Cursor spinner",
                                   "1.00 recognizer stopRecording",
                                   "1.50 recognizer transcribed \"hello world\"",
                                   "1.50 📋 Preparing to paste transcription: \"hello world\"",
                                   "1.50 clipboard \"hello world\"",
                                   "1.70 ⌨️  Simulating Ctrl+V paste...",
                                   "1.76 ✅ Ctrl+V sequence posted (4 events)",
                                   "1.86 ✅ Paste completed successfully",
                                   "1.86 recognizer clearTranscript",
                                   "1.86 panel hide",
                                   "1.86 indicator hideBusyCursor",
                                   "1.86 touchpad finishVignetteFade",
                                   "1.86 marker remove",
                                   "2.36 clipboard \"abc\"",
                                   "2.36 ♻️  Original clipboard restored",
                               }));
  // The four Ctrl+V events are 0.02 s apart, starting at 1.70.
  EXPECT_EQ(ctrlVTimes(), (std::vector<std::string>{"1.70", "1.72", "1.74", "1.76"}));
  // The editor was still in front when the paste came, so no window had to be brought back.
  EXPECT_TRUE(bed.activeWindow.activations().empty()) << "the editor was still in front";
  EXPECT_FALSE(bed.marker.exists());
  // The speaker's first level is back at its pre-dim value of 0.6.
  EXPECT_FLOAT_EQ(bed.output.devices["speaker"].levels[0], 0.6f);
}

// Each row changes one thing about the clipboard or the paste, then checks which clipboard and
// paste lines appear and what the clipboard holds at the end.
TEST_F(AppStateTest, ClipboardCases) {
  // One case: its setup, the recognized text, an optional action run just before the restore, the
  // expected lines, and the final clipboard text.
  struct Row {
    const char* name;
    std::function<void(DictationTestbed&)> arrange;
    QString text;
    // During the half second before the restore.
    std::function<void(DictationTestbed&)> meanwhile;
    std::vector<std::string> lines;  // the paste's lines, in order
    QString clipboardAfter;
  };
  // With nothing saved, with the restore off, or when the paste fails, the transcript stays in the
  // clipboard; an empty transcript pastes nothing and leaves "abc".
  const Row rows[] = {
      {"text saved",
       [](DictationTestbed&) {},
       "hello",
       {},
       {"📋 Preparing to paste transcription: \"hello\"", "✅ Paste completed successfully",
        "♻️  Original clipboard restored"},
       "abc"},
      {"nothing saved",
       [](DictationTestbed& bed) { bed.clipboard.setContents(ClipboardContents()); },
       "hello",
       {},
       {"📋 Preparing to paste transcription: \"hello\"", "✅ Paste completed successfully"},
       "hello"},
      {"restore off",
       [](DictationTestbed& bed) { bed.settings().toggleClipboardRestore(); },
       "hello",
       {},
       {"♻️  Clipboard restore: OFF", "📋 Preparing to paste transcription: \"hello\"",
        "✅ Paste completed successfully"},
       "hello"},
      {"paste failed",
       [](DictationTestbed& bed) { bed.syntheticKeys.failAll(true); },
       "hello",
       {},
       {"📋 Preparing to paste transcription: \"hello\"", "❌ Failed to create Control down event",
        "⚠️  Paste failed - text is still in clipboard for manual paste"},
       "hello"},
      {"empty transcript", [](DictationTestbed&) {}, "", {}, {}, "abc"},
      {"a copy made before the restore is kept",
       [](DictationTestbed&) {},
       "hello",
       [](DictationTestbed& bed) { bed.clipboard.copyFromAnotherProgram("copied"); },
       {"📋 Preparing to paste transcription: \"hello\"", "✅ Paste completed successfully"},
       "copied"},
  };
  // Each row repeats the fixture's setup on its own bed, so earlier rows cannot leak state into
  // later ones.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DictationTestbed bed;
    bed.launch();
    bed.clipboard.copyFromAnotherProgram("abc");
    bed.log.clear();
    row.arrange(bed);
    bed.recognizer.texts = {row.text};
    bed.pressKey();
    bed.advance(1.0);
    bed.pressKey();
    // The stop at 1.00 plus 0.86 s lands on 1.86, when the paste and its clean-up are done but the
    // restore, due at 2.36, has not yet run.
    bed.advance(0.5 + 0.36);  // transcribed, pasted, cleaned up
    // A copy made here, between the paste and the restore, must stop the restore from overwriting
    // it.
    if (row.meanwhile) row.meanwhile(bed);
    // One more second carries the clock past the restore at 2.36.
    bed.advance(1.0);

    std::vector<std::string> lines;
    // Only lines carrying one of these markers are kept; substr(5) drops the five-character "x.xx
    // " time prefix, so rows compare text alone.
    for (const std::string& entry : bed.log.entries()) {
      for (const char* kind : {"📋", "✅ Paste", "⚠️  Paste", "♻️", "❌"}) {
        if (entry.find(kind) != std::string::npos) lines.push_back(entry.substr(5));
      }
    }
    EXPECT_EQ(lines, row.lines);
    EXPECT_EQ(bed.clipboard.text(), row.clipboardAfter);
    // The busy cursor is hidden in every row, including the failed paste and the empty transcript.
    EXPECT_TRUE(bed.log.contains("indicator hideBusyCursor")) << "the clean-up runs all the same";
    EXPECT_FALSE(bed.marker.exists());
  }
}

// When output is not a terminal, the paste line shows a character count instead of the text:
// "hello world" has 11 characters.
TEST_F(AppStateTest, ThePasteLineLeavesTheTextOutWhereTheLinesAreKept) {
  platform::ConsoleLog::forceOutputIsTerminal(false);  // the journal, under autostart
  bed.recognizer.texts = {"hello world"};
  bed.pressKey();
  // Both presses come at 0.00; the two seconds that follow cover the transcription, the paste and
  // the restore.
  bed.pressKey();
  bed.advance(2.0);
  EXPECT_TRUE(bed.log.contains("📋 Preparing to paste transcription: \"(11 characters)\""));
  EXPECT_EQ(bed.clipboard.text(), "abc");
}

// The terminal is brought to the front before the stop, so the paste first reactivates the editor,
// where the dictation began.
TEST_F(AppStateTest, AnInactiveTargetIsBroughtBackAndTheWaitIsLonger) {
  bed.recognizer.texts = {"hello"};
  bed.pressKey();
  bed.advance(1.0);
  bed.activeWindow.setActive(DictationTestbed::terminal);
  bed.pressKey();
  bed.advance(0.5);  // transcribed at 1.50
  bed.advance(1.0);
  EXPECT_EQ(bed.activeWindow.activations(),
            (std::vector<platform::WindowRef>{DictationTestbed::editor}));
  // Reactivating the window adds 0.1 s to the wait, so Ctrl+V runs from 1.80 to 1.86 instead of
  // from 1.70 to 1.76.
  EXPECT_EQ(ctrlVTimes(), (std::vector<std::string>{"1.80", "1.82", "1.84", "1.86"}));
}

// With the editor closed, no synthetic key is posted at all; the transcript stays on the clipboard
// for a manual paste, and the marker is still removed.
TEST_F(AppStateTest, NoCtrlVWhenTheTargetWindowIsGone) {
  bed.recognizer.texts = {"hello"};
  bed.pressKey();
  bed.advance(1.0);
  bed.activeWindow.close(DictationTestbed::editor);
  bed.activeWindow.setActive(DictationTestbed::terminal);
  bed.pressKey();
  bed.advance(2.0);
  EXPECT_TRUE(bed.syntheticKeys.posted().empty()) << "nothing may land in the terminal";
  EXPECT_TRUE(
      bed.log.contains("⚠️  Paste failed - text is still in clipboard for manual paste"));
  EXPECT_EQ(bed.clipboard.text(), "hello");
  EXPECT_FALSE(bed.marker.exists());
}

// The dim is due 0.4 s after the start; a stop at 0.2 cancels it, so the output device is never
// written, not even for a restore.
TEST_F(AppStateTest, AStopBeforeTheDimDelayLeavesTheVolumeAlone) {
  bed.pressKey();
  bed.advance(0.2);
  bed.pressKey();
  bed.advance(3.0);
  EXPECT_FALSE(bed.log.contains("Volume dimmed"));
  EXPECT_FALSE(bed.log.contains("Volume restored"));
  EXPECT_TRUE(bed.output.writes.empty());
}

// The touchpad path starts the recognizer at once with startRecordingNow and plays the chime only
// afterwards. It logs no hold countdown and no key line.
TEST_F(AppStateTest, TouchpadStartOrderAndItsStop) {
  bed.recognizer.texts = {"hello"};
  bed.touchpad.onFourFingersDown();
  EXPECT_EQ(bed.log.entries(), (std::vector<std::string>{
                                   "0.00 marker create",
                                   "0.00 recognizer liveTranscription=false",
                                   "0.00 recognizer clearTranscript",
                                   "0.00 recognizer startRecordingNow lowercase=true",
                                   "0.00 recognizer recording",
                                   // The chime and the dim come after the start.
                                   "0.00 chime device-added",
                                   "0.00 🔊 Output device transport: Built-in → built-in",
                               }));
  EXPECT_TRUE(appState().isRecordingGlobally());
  bed.advance(1.0);
  // The dim still comes 0.4 s after the start on this path.
  EXPECT_TRUE(bed.log.contains("0.40 🔉 Volume dimmed"));

  // The second four-finger touch finds a dictation running and changes nothing, so the recognizer
  // starts only once.
  bed.touchpad.onFourFingersDown();  // already recording: nothing
  // Dismissing the gesture is what stops this dictation.
  bed.touchpad.onDismissed();
  bed.advance(2.0);
  EXPECT_EQ(bed.log.matching("recognizer startRecordingNow").size(), 1u);
  EXPECT_FALSE(bed.log.contains("🎤 Dictation key pressed")) << "no line for the touchpad";
  EXPECT_FALSE(bed.log.contains("showRecordingIndicator")) << "the vignette shows it instead";
  EXPECT_TRUE(bed.log.contains("indicator showBusyCursor Cursor spinner"));
  EXPECT_TRUE(bed.log.contains("✅ Paste completed successfully"));
  EXPECT_FALSE(bed.log.contains("dictationEndedElsewhere")) << "the gesture itself ended";
  EXPECT_FALSE(bed.marker.exists());
}

// A key press ends a touchpad dictation and tells the touchpad once via dictationEndedElsewhere.
// The later dismissal then finds nothing to stop, so stopRecording stays at one.
TEST_F(AppStateTest, TheKeyEndsATouchpadDictationAndTheGestureHearsOfIt) {
  bed.touchpad.onFourFingersDown();
  bed.advance(1.0);
  bed.pressKey();
  bed.advance(2.0);
  EXPECT_EQ(bed.log.matching("touchpad dictationEndedElsewhere").size(), 1u);
  EXPECT_EQ(bed.log.matching("recognizer stopRecording").size(), 1u);
  bed.touchpad.onDismissed();  // a late dismissal finds nothing recording
  bed.advance(1.0);
  EXPECT_EQ(bed.log.matching("recognizer stopRecording").size(), 1u);
}

// The live panel needs both settings: the window setting alone shows nothing, and live
// transcription added to it shows the panel once and hides it once.
TEST_F(AppStateTest, LiveTranscriptionShowsThePanelOnlyWithItsWindow) {
  bed.settings().toggleLiveTranscriptWindow();
  bed.pressKey();
  EXPECT_FALSE(bed.log.contains("panel show")) << "the window setting alone does nothing";
  bed.pressKey();
  bed.advance(2.0);

  // Live transcription is turned on on top of the window setting turned on above.
  bed.settings().toggleLiveTranscription();
  bed.log.clear();
  bed.pressKey();
  EXPECT_TRUE(bed.log.contains("recognizer liveTranscription=true"));
  EXPECT_EQ(bed.log.matching("panel show").size(), 1u);
  bed.pressKey();
  bed.advance(2.0);
  EXPECT_EQ(bed.log.matching("panel hide").size(), 1u);
}

// In the vignette style no recording bubble appears, but the busy cursor still shows while the
// stop is processed.
TEST_F(AppStateTest, TheVignetteStyleShowsNoBubbleButTheBusyIndicator) {
  bed.settings().setVoiceVisualizationStyle(murmel::VoiceVisualizationStyle::trackpadVignette);
  bed.pressKey();
  bed.pressKey();
  bed.advance(2.0);
  EXPECT_FALSE(bed.log.contains("showRecordingIndicator"));
  EXPECT_TRUE(bed.log.contains("showBusyCursor"));
}

// The start fails at 0.60, after the dim already ran at 0.40. The dim is undone, the bubble is
// replaced by a notice, and the panel and marker are cleared.
TEST_F(AppStateTest, AFailedStartIsUndone) {
  bed.recognizer.startSeconds = 0.6;  // the model loads first, then the start fails
  bed.recognizer.failStarts = true;
  bed.pressKey();
  bed.advance(1.0);
  EXPECT_EQ(bed.log.entries(), withKeyStart({
                                   "0.40 🔉 Volume dimmed: 0.60 → 0.0060",
                                   "0.60 recognizer start failed",
                                   "0.60 🔊 Volume restored to 0.60",
                                   "0.60 indicator hideRecordingIndicator",
                                   // Where the bubble was: why there is no recording.
                                   "0.60 indicator showNotice \"Microphone not available\"",
                                   "0.60 panel hide",
                                   "0.60 marker remove",
                               }));
  // Nothing counts as recording after the failure.
  EXPECT_FALSE(appState().isRecordingGlobally());
  EXPECT_FALSE(bed.marker.exists());

  // The next press starts again.
  bed.recognizer.failStarts = false;
  // startSeconds is still 0.6, so the press at 1.00 reaches "recording" at 1.60.
  bed.log.clear();
  bed.pressKey();
  bed.advance(1.0);
  EXPECT_TRUE(bed.log.contains("🎤 Dictation key pressed - starting recording"));
  EXPECT_TRUE(bed.log.contains("1.60 recognizer recording"));
}

// A start while the model is still downloading or loading would show the bubble and record
// nothing: nothing starts, the notice in the bubble's place says why, and the load goes on (or
// begins). Once the model is ready the next press records.
TEST_F(AppStateTest, AKeyPressWhileTheModelIsNotReadyStartsNothingAndSaysWhy) {
  // The model reports 42% downloaded, which is not ready.
  bed.recognizer.readiness = {.ready = false, .downloading = true, .downloadedPercent = 42};
  bed.pressKey();
  bed.advance(1.0);
  // Only a model load is asked for and a notice is shown. There is no chime, marker, dim or
  // recognizer start.
  EXPECT_EQ(bed.log.entries(),
            (std::vector<std::string>{
                "0.00 indicator hideHoldCountdown",
                "0.00 recognizer ensureModelLoaded",
                "0.00 ⏳ Model not ready yet — 42% downloaded (no recording started)",
                "0.00 indicator showNotice \"Model not ready yet — 42% downloaded\"",
            }));
  EXPECT_FALSE(appState().isRecordingGlobally());
  EXPECT_FALSE(bed.marker.exists());
  EXPECT_FALSE(bed.recognizer.isRecording());

  // With the default-constructed readiness, the next press records as usual.
  bed.recognizer.readiness = {};
  bed.log.clear();
  bed.pressKey();
  EXPECT_TRUE(bed.log.contains("🎤 Dictation key pressed - starting recording"));
  EXPECT_TRUE(bed.log.contains("indicator showRecordingIndicator"));
  EXPECT_TRUE(bed.recognizer.isRecording());
}

// The notice text depends on the readiness: a given percent, even 0, is shown as "0% downloaded";
// a download without a percent reads "downloading"; no download reads "loading".
TEST_F(AppStateTest, TheNoticeSaysHowFarTheModelIs) {
  using Readiness = murmel::DictationRecognizer::ModelReadiness;
  const std::pair<Readiness, const char*> cases[] = {
      {{.ready = false, .downloading = true, .downloadedPercent = 0},
       "Model not ready yet — 0% downloaded"},
      {{.ready = false, .downloading = true}, "Model not ready yet — downloading"},
      {{.ready = false, .downloading = false}, "Model not ready yet — loading"},
  };
  // The fixture's bed is reused across cases, so the log is cleared each time and exactly one
  // notice is expected per press.
  for (const auto& [readiness, notice] : cases) {
    SCOPED_TRACE(notice);
    bed.log.clear();
    bed.recognizer.readiness = readiness;
    bed.pressKey();
    EXPECT_EQ(bed.log.matching("indicator showNotice").size(), 1u);
    EXPECT_TRUE(bed.log.contains(std::string("indicator showNotice \"") + notice + "\""));
  }

  // Another version chosen and not on disk: the press begins its download, and says so.
  bed.log.clear();
  // The notice reflects the readiness after ensureModelLoaded has begun the load, not the
  // readiness before it.
  bed.recognizer.readiness = {.ready = false, .downloading = false};
  bed.recognizer.readinessOnceLoadBegins = Readiness{.ready = false, .downloading = true};
  bed.pressKey();
  EXPECT_TRUE(bed.log.contains("indicator showNotice \"Model not ready yet — downloading\""));
}

// The touchpad's start likewise: no vignette left, no chime, no dim, no marker; the gesture ends
// at once, so the fingers' lift stops nothing.
TEST_F(AppStateTest, TheTouchpadWhileTheModelIsNotReadyStartsNothingAndEndsTheGesture) {
  // On the touchpad path the gesture is ended right away through dictationEndedElsewhere, so
  // lifting the fingers later has nothing to stop.
  bed.recognizer.readiness = {.ready = false, .downloading = false};
  bed.touchpad.onFourFingersDown();
  EXPECT_EQ(bed.log.entries(), (std::vector<std::string>{
                                   "0.00 recognizer ensureModelLoaded",
                                   "0.00 ⏳ Model not ready yet — loading (no recording started)",
                                   "0.00 indicator showNotice \"Model not ready yet — loading\"",
                                   "0.00 touchpad dictationEndedElsewhere",
                               }));
  bed.advance(1.0);
  EXPECT_FALSE(bed.log.contains("Volume dimmed"));
  EXPECT_FALSE(appState().isRecordingGlobally());
  EXPECT_FALSE(bed.marker.exists());
}

// The start fails at 0.1 s, before the 0.4 s dim delay, so the pending dim never runs; the
// touchpad is told that the dictation ended.
TEST_F(AppStateTest, AFailedStartBeforeTheDimDropsTheDim) {
  bed.recognizer.startSeconds = 0.1;
  bed.recognizer.failStarts = true;
  bed.touchpad.onFourFingersDown();
  bed.advance(2.0);
  EXPECT_FALSE(bed.log.contains("Volume dimmed"));
  EXPECT_TRUE(bed.log.contains("touchpad dictationEndedElsewhere"));
  EXPECT_FALSE(appState().isRecordingGlobally());
  EXPECT_FALSE(bed.marker.exists());
}

// The stop at 0.2 comes while the 1.0 s start is still running. The stop's own clean-up removes
// the marker once, and the failure path's hideRecordingIndicator never runs.
TEST_F(AppStateTest, AStopDuringTheStartEndsItWithoutUndoingTheStop) {
  bed.recognizer.startSeconds = 1.0;
  bed.pressKey();
  bed.advance(0.2);
  bed.pressKey();  // the recognizer counts as recording while it starts
  bed.advance(3.0);
  EXPECT_FALSE(bed.log.contains("hideRecordingIndicator"));
  EXPECT_EQ(bed.log.matching("marker remove").size(), 1u);
  EXPECT_FALSE(appState().isRecordingGlobally());
}

// Dictation A stops at 1.00 and transcribes until 1.50, and B starts at 1.20 in the terminal. A's
// text goes back to the editor, while B's recording, marker and flag survive A's clean-up.
TEST_F(AppStateTest, AKeyPressDuringATranscriptionStartsADictationOfItsOwn) {
  bed.recognizer.texts = {"first", "second"};
  bed.pressKey();  // A, in the editor
  bed.advance(1.0);
  bed.pressKey();  // A stops and transcribes until 1.50
  bed.advance(0.2);
  bed.activeWindow.setActive(DictationTestbed::terminal);
  bed.pressKey();  // B, in the terminal, at 1.20
  bed.advance(1.0);
  // A's text went to A's window; B kept its audio, its marker and its flag.
  EXPECT_TRUE(bed.log.contains("📋 Preparing to paste transcription: \"first\""));
  EXPECT_EQ(bed.activeWindow.activations(),
            (std::vector<platform::WindowRef>{DictationTestbed::editor}));
  EXPECT_EQ(bed.recognizer.droppedRecordings, 0);
  EXPECT_TRUE(bed.marker.exists());
  EXPECT_TRUE(appState().isRecordingGlobally());
  EXPECT_TRUE(bed.recognizer.isRecording());
  EXPECT_FALSE(bed.log.contains("panel hide"));
  EXPECT_FALSE(bed.log.contains("finishVignetteFade"));
  // A's busy spinner goes and B's bubble comes back.
  EXPECT_EQ(bed.log.matching("indicator showRecordingIndicator").size(), 3u);

  // B stops at 2.20 and pastes "second" alone. The terminal must be reactivated, because A's paste
  // had brought the editor forward.
  bed.pressKey();  // B stops
  bed.advance(2.0);
  EXPECT_TRUE(bed.log.contains("📋 Preparing to paste transcription: \"second\""));
  EXPECT_FALSE(bed.log.contains("\"first second\""));
  EXPECT_EQ(
      bed.activeWindow.activations(),
      (std::vector<platform::WindowRef>{DictationTestbed::editor, DictationTestbed::terminal}));
  EXPECT_FALSE(bed.marker.exists());
  EXPECT_FALSE(appState().isRecordingGlobally());
}

// B starts at 1.60, inside A's 0.2 s paste wait from 1.50 to 1.70. A still pastes exactly once,
// and B keeps its recording and marker.
TEST_F(AppStateTest, AKeyPressDuringThePasteWaitsLeavesTheNewRecordingAlone) {
  bed.recognizer.texts = {"first", "second"};
  bed.pressKey();
  bed.advance(1.0);
  bed.pressKey();
  bed.advance(0.6);  // A's paste waits its 0.2 s from 1.50
  bed.pressKey();    // B at 1.60
  bed.advance(1.0);
  EXPECT_EQ(bed.log.matching("✅ Paste completed successfully").size(), 1u);
  EXPECT_EQ(bed.recognizer.droppedRecordings, 0);
  EXPECT_TRUE(bed.marker.exists());
  EXPECT_TRUE(appState().isRecordingGlobally());

  bed.pressKey();
  bed.advance(2.0);
  EXPECT_TRUE(bed.log.contains("📋 Preparing to paste transcription: \"second\""));
  EXPECT_FALSE(bed.marker.exists());
}

// After one second the volume is dimmed and the marker holds the pre-dim level 0.6. Quitting
// writes that level back and removes the marker.
TEST_F(AppStateTest, QuittingPutsTheVolumeBackAndRemovesTheMarker) {
  bed.pressKey();
  bed.advance(1.0);
  ASSERT_TRUE(bed.volume.isDimmed());
  ASSERT_EQ(bed.marker.savedVolume().value().level(), 0.6f);
  appState().prepareForQuit();
  EXPECT_FLOAT_EQ(bed.output.devices["speaker"].levels[0], 0.6f);
  EXPECT_FALSE(bed.marker.exists());
}

TEST_F(AppStateTest, QuittingWhileTheSoundServerDoesNotAnswerLeavesTheLevelForTheNextLaunch) {
  bed.pressKey();
  bed.advance(1.0);
  ASSERT_TRUE(bed.volume.isDimmed());
  bed.output.answering = false;
  appState().prepareForQuit();
  EXPECT_TRUE(bed.marker.exists());
  EXPECT_EQ(bed.marker.savedVolume().value().level(), 0.6f);
}

// The user quits at the given time; the time at which the program may end is noted.
platform::Task<> quitAt(DictationTestbed& bed, double time, std::optional<double>& mayEndAt) {
  // The clock is moved to the absolute quit time; the quit then waits on finishPastesBeforeQuit,
  // and the loop time at which it resumes is recorded.
  bed.advance(time - bed.loop.now());
  co_await bed.appState().finishPastesBeforeQuit();
  mayEndAt = bed.loop.now();
}

// A quit while a dictation is transcribed or pasted lets it finish: the text is pasted and the
// earlier clipboard is back before the program ends. A recording is not waited for.
TEST_F(AppStateTest, AQuitDuringTheStopLetsThePasteFinishAndTheClipboardComeBack) {
  // One quit time per stage, with the time the program may end and whether the paste happened.
  struct Row {
    const char* name;
    double quitAt;
    double mayEndAt;
    bool pasted;
  };
  // Key at 0.00 and 1.00; transcribed at 1.50, Ctrl+V at 1.70, restored at 2.36.
  const Row rows[] = {
      {"while recording", 0.5, 0.5, false},
      {"while transcribing", 1.2, 2.36, true},
      {"while the paste waits", 1.6, 2.36, true},
      {"before the clipboard comes back", 2.0, 2.36, true},
      {"after it all", 3.0, 3.0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DictationTestbed bed;
    bed.launch();
    bed.clipboard.copyFromAnotherProgram("abc");
    bed.recognizer.texts = {"hello"};
    bed.pressKey();
    // Only quits after 1.00 have a stop to wait for; the "while recording" row never presses a
    // second time.
    if (row.quitAt > 1.0) {
      bed.advance(1.0);
      bed.pressKey();
    }
    // The returned task is discarded; the result is read through mayEndAt once the clock has
    // moved.
    std::optional<double> mayEndAt;
    (void)quitAt(bed, row.quitAt, mayEndAt);
    // The clock moves 1 ms past the expected end, so a wait that is still pending leaves mayEndAt
    // empty.
    bed.advance(row.mayEndAt - bed.loop.now() + 0.001);
    ASSERT_TRUE(mayEndAt) << "still waiting";
    EXPECT_NEAR(*mayEndAt, row.mayEndAt, 1e-6);
    EXPECT_EQ(bed.log.contains("✅ Paste completed successfully"), row.pasted);
    // The waiting line appears only in rows where the end comes after the quit.
    EXPECT_EQ(bed.log.contains("⏳ Finishing the dictation before quitting"),
              row.mayEndAt > row.quitAt);
    // The clipboard holds "abc" in every row: it is either untouched or restored.
    EXPECT_EQ(bed.clipboard.text(), "abc");
    EXPECT_EQ(bed.log.matching("♻️  Original clipboard restored").size(), row.pasted ? 1u : 0u);
  }
}

// A dictation that takes too long is not waited for without end: the quit goes on after the
// grace period, and a clipboard lent to a paste that has not happened is given back.
TEST_F(AppStateTest, AQuitWaitsForTheStopNoLongerThanItsGracePeriod) {
  // Each row makes the dictation overrun the grace period at a different stage.
  struct Row {
    const char* name;
    double transcriptionSeconds;
    bool clipboardLent;
  };
  // In the second row the transcription ends 0.1 s before the grace period, so the paste is
  // prepared and the clipboard lent, but the 0.2 s wait has not passed.
  const Row rows[] = {
      {"still transcribing", 10.0, false},
      {"the paste still waiting", AppState::quitGracePeriod - 0.1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DictationTestbed bed;
    bed.launch();
    bed.clipboard.copyFromAnotherProgram("abc");
    bed.recognizer.texts = {"hello"};
    bed.recognizer.transcriptionSeconds = row.transcriptionSeconds;
    bed.pressKey();
    bed.advance(1.0);
    bed.pressKey();
    std::optional<double> mayEndAt;
    (void)quitAt(bed, 1.0, mayEndAt);
    // The clock stops 1 ms before and 1 ms after 1.0 plus the grace period, pinning the end to
    // that moment.
    bed.advance(AppState::quitGracePeriod - 0.001);
    EXPECT_FALSE(mayEndAt);
    bed.advance(0.002);
    ASSERT_TRUE(mayEndAt);
    EXPECT_NEAR(*mayEndAt, 1.0 + AppState::quitGracePeriod, 1e-6);
    EXPECT_TRUE(
        bed.log.contains("⚠️  The dictation did not finish in time; quitting without it"));
    // The preparing line and the restore appear only where the transcription finished inside the
    // grace period.
    EXPECT_EQ(bed.log.contains("📋 Preparing to paste transcription: \"hello\""), row.clipboardLent);
    EXPECT_EQ(bed.log.contains("♻️  Original clipboard restored"), row.clipboardLent);
    EXPECT_EQ(bed.clipboard.text(), "abc");
    EXPECT_TRUE(bed.syntheticKeys.posted().empty());
    // The stop flow ends (the program would have ended already); the clipboard given back is not
    // pasted.
    bed.advance(10.0);
    if (row.clipboardLent) {
      EXPECT_TRUE(bed.syntheticKeys.posted().empty());
    }
  }
}

// Quit asked for a second time: the program ends now, with the earlier clipboard back.
TEST_F(AppStateTest, ASecondQuitEndsTheWaitAtOnce) {
  // The quit at 1.60 waits for the paste due at 1.70; the second quit at 1.65 ends the wait at
  // once and restores "abc" first.
  bed.recognizer.texts = {"hello"};
  bed.pressKey();
  bed.advance(1.0);
  bed.pressKey();
  std::optional<double> mayEndAt;
  (void)quitAt(bed, 1.6, mayEndAt);  // the paste waits until 1.70
  ASSERT_FALSE(mayEndAt);
  bed.advance(0.05);
  appState().hurryQuit();
  ASSERT_TRUE(mayEndAt);
  EXPECT_NEAR(*mayEndAt, 1.65, 1e-6);
  EXPECT_EQ(bed.clipboard.text(), "abc");
  EXPECT_TRUE(bed.log.contains("♻️  Original clipboard restored"));
  bed.advance(2.0);  // the stop flow ends (the program would have ended already)
  // The stop flow continues after the hurried quit, but it posts no Ctrl+V, so the restored
  // clipboard is never pasted.
  EXPECT_TRUE(bed.syntheticKeys.posted().empty()) << "no Ctrl+V of the earlier clipboard";
}

// A 1.0 s hold shows progress 0.20, one fifth of five seconds, then is released and counts as a
// short press that starts recording. A 5.5 s hold passes five seconds: confetti once, no release
// line, and no recognizer call.
TEST_F(AppStateTest, HoldingTheKeyShowsTheCountdownAndFiveSecondsThrowConfetti) {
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

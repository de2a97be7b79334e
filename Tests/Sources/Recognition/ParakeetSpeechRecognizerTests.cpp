// The recognizer as the rest of the program uses it, over the scripted engine and the microphone
// double: starts and their failures, stops, the transcript and its clearing, stops that overtake
// starts, and what its parts do together (a model load at the start, a device switch during a
// dictation, the mode a recording keeps).

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <algorithm>

#include "Tests/Sources/Recognition/RecognizerFixture.h"

namespace {

using murmel::ModelState;
using murmel::ParakeetModelVersion;
using murmel::ParakeetSpeechRecognizer;
using testsupport::RecognizerTest;
using velnor::AsrModelVersion;

using ParakeetSpeechRecognizerTest = RecognizerTest;

// ---- stops and the transcript ----

TEST_F(ParakeetSpeechRecognizerTest, ClearTranscriptEmptiesItAndSaysSo) {
  // After one dictation the transcript holds text; clearing it when no recording runs logs only
  // the two lines, without the buffer line that appears during a recording.
  createLoaded();
  dictate("Hello World");
  console.clear();
  recognizer->clearTranscript();
  EXPECT_EQ(recognizer->transcript(), "");
  EXPECT_EQ(console.outLines(),
            (std::vector<std::string>{"🗑️  Clearing transcript (immediate)",
                                      "✅ Transcript cleared - now empty: true"}));
}

// A stop with nothing captured returns empty text and sets the error, and the batch recogniser
// receives no samples.
TEST_F(ParakeetSpeechRecognizerTest, StopWithoutAudioSaysSo) {
  createLoaded();
  startBatch();
  EXPECT_EQ(stop(), "");
  EXPECT_FALSE(recognizer->isRecording());
  EXPECT_EQ(recognizer->errorMessage(), "No audio recorded");
  EXPECT_TRUE(batch().received.empty());
  EXPECT_TRUE(console.outLines().empty());
}

// In both modes a stop with no recording is already finished when it returns, and the microphone
// double records no event.
TEST_F(ParakeetSpeechRecognizerTest, StopWhileIdleDoesNothing) {
  createLoaded();
  for (bool live : {false, true}) {
    recognizer->setLiveTranscription(live);
    auto task = recognizer->stopRecording();
    EXPECT_TRUE(task.isDone());
  }
  EXPECT_TRUE(capture.events().empty());
  EXPECT_TRUE(recognizer->errorMessage().isEmpty());
}

// At 48 kHz the 14400 frames are 0.3 s, which becomes well under one second of samples, so the
// rest up to minimumSamples must be silence.
TEST_F(ParakeetSpeechRecognizerTest, ShortRecordingIsPaddedWithSilenceToOneSecond) {
  capture.setInputFormat(48000, 1);
  createLoaded();
  startBatch();
  batch().results.push_back("short");
  // 0.3 s: three whole buffers of 1365 samples each, and 2112 frames the stop hands on (704)
  speak(std::vector<float>(14400, 0.25f));
  stop();
  ASSERT_EQ(batch().received.size(), 1u);
  const auto& samples = batch().received[0];
  ASSERT_EQ(samples.size(), ParakeetSpeechRecognizer::minimumSamples);
  // 3 × 1365 + 704 = 4799 samples carry the spoken value, so index 4798 is the last of them and
  // 4799 the first padded zero.
  EXPECT_EQ(std::count(samples.begin(), samples.end(), 0.25f), 3 * 1365 + 704);
  EXPECT_EQ(samples[3 * 1365 + 703], 0.25f);
  EXPECT_EQ(samples[3 * 1365 + 704], 0.0f);
}

// Clearing during a recording also empties the audio gathered so far, so only what is spoken after
// the clear reaches the recogniser.
TEST_F(ParakeetSpeechRecognizerTest, ClearDuringARecordingDropsTheAudioSoFar) {
  createLoaded();
  startBatch();
  batch().results.push_back("later");
  speak(std::vector<float>(4096, 0.5f));
  console.clear();
  recognizer->clearTranscript();
  EXPECT_EQ(console.outLines(),
            (std::vector<std::string>{"🗑️  Clearing transcript (immediate)",
                                      "🗑️  Also cleared recording buffer",
                                      "✅ Transcript cleared - now empty: true"}));
  speak(std::vector<float>(20000, 0.75f));
  stop();
  const auto& samples = batch().received.at(0);
  EXPECT_EQ(samples.size(), 20000u);  // everything captured after the clear
  // None of the 4096 samples spoken before the clear survive.
  EXPECT_EQ(std::count(samples.begin(), samples.end(), 0.5f), 0);
}

// The flag passed to the start is copied into the model manager, and the stop leaves it unchanged
// until the next start sets it again.
TEST_F(ParakeetSpeechRecognizerTest, StartSetsTheSmallLettersFlag) {
  createLoaded();
  startBatch(false);
  EXPECT_FALSE(models->shouldMurmel());
  stop();
  EXPECT_FALSE(models->shouldMurmel());
  startBatch(true);
  EXPECT_TRUE(models->shouldMurmel());
  stop();
}

// ---- start failures ----

TEST_F(ParakeetSpeechRecognizerTest, StartFailuresEndWithTheirMessage) {
  // One failing start: its label, the setup that makes it fail, the mode, and the error text the
  // start must end with.
  struct Row {
    const char* name;
    std::function<void()> arrange;
    bool live;
    const char* message;
  };
  // Each row builds a fresh recognizer, so no row's failure state carries into the next.
  for (const Row& row : std::vector<Row>{
           {"no model", [this] { store.failNextLoad("offline"); }, false, "Model not loaded"},
           {"live recogniser does not start",
            [this] { recognizers.nextLiveStartFailure = "No models"; }, true,
            "Failed to start recording: No models"},
           {"no microphone", [this] { capture.setInputFormat(0, 0); }, false,
            "Microphone not available. Try switching mic in Settings."},
           {"no sound server", [this] { capture.stopSoundServer(); }, false,
            "Sound server not running. Start PulseAudio or PipeWire, then try again."},
           {"tap refused twice", [this] { capture.failTapInstalls(2, "Device gone"); }, true,
            "Microphone not available. Try switching mic in Settings."},
           {"capture does not start", [this] { capture.failStarts(1, "Input device busy"); }, false,
            "Failed to start recording: Input device busy"},
           {"live capture does not start", [this] { capture.failStarts(1, "Input device busy"); },
            true, "Failed to start recording: Input device busy"},
       }) {
    SCOPED_TRACE(row.name);
    // Only the "no model" row leaves v2 uncached, so its load fails and the start never reaches
    // the microphone.
    const bool loaded = std::string(row.name) != "no model";
    store.setCached(AsrModelVersion::v2, loaded);
    create();
    // The other rows load first, so their failure comes from the live recogniser or the capture,
    // not from the model.
    if (loaded) finish(recognizer->ensureModelLoaded());
    row.arrange();
    QSignalSpy recording(recognizer.get(), &ParakeetSpeechRecognizer::isRecordingChanged);
    recognizer->setLiveTranscription(row.live);

    finish(recognizer->startRecording(true));

    // The start marks itself recording before it can fail, so every failure shows as two changes
    // and ends with the flag false.
    EXPECT_EQ(recording.count(), 2);  // true, then false
    EXPECT_FALSE(recognizer->isRecording());
    EXPECT_EQ(recognizer->errorMessage().toStdString(), row.message);
    EXPECT_FALSE(capture.isRunning());
    EXPECT_FALSE(capture.isTapInstalled());
    // A live recogniser made for the start is finished off with it.
    for (const auto& live : recognizers.live) {
      // No failure leaves a live recogniser running: it was either never started or has been
      // cancelled.
      EXPECT_TRUE(live->cancelled || !live->started);
    }
    // Resets between rows: the recognizer is dropped, the 16 kHz mono format is restored after the
    // "no microphone" row zeroed it, and the old live recognisers are forgotten.
    recognizer.reset();
    capture.setInputFormat(16000, 1);
    recognizers.live.clear();
  }
}

// With no recogniser after a failed load, the recognizer's own text is the short one while the
// manager keeps the full reason, and the capture is never touched.
TEST_F(ParakeetSpeechRecognizerTest, FailedModelLoadThenNoRecogniserReadsModelNotLoaded) {
  create();
  store.failNextLoad("offline");
  finish(recognizer->startRecording(true));
  EXPECT_EQ(recognizer->errorMessage(), "Model not loaded");
  EXPECT_EQ(models->errorMessage(), "Failed to load model: offline");
  EXPECT_TRUE(capture.events().empty());
}

// ---- stops that overtake starts ----

TEST_F(ParakeetSpeechRecognizerTest, StopWhileTheModelLoadsKeepsTheMicrophoneClosed) {
  // The start waits on the gated load while already showing recording, so a stop issued then must
  // prevent the capture the start would otherwise begin.
  store.setCached(AsrModelVersion::v2, true);
  create();
  store.gate.close();
  auto& start = keep(recognizer->startRecording(true));
  ASSERT_TRUE(store.gate.waitForWaiter());
  EXPECT_TRUE(recognizer->isRecording());

  finish(recognizer->stopRecording());
  EXPECT_FALSE(recognizer->isRecording());
  store.gate.open();
  finish(start);

  EXPECT_FALSE(recognizer->isRecording());
  EXPECT_FALSE(capture.isTapInstalled());
  EXPECT_FALSE(capture.isRunning());
  // The only capture calls are the stop's tear-down; no start or tap install ever happens.
  EXPECT_EQ(capture.events(), (std::vector<std::string>{"stop", "removeTap"}));
}

// The live recogniser's start is still pending when the stop arrives, so the stop cancels it and
// neither capture nor tap is left on.
TEST_F(ParakeetSpeechRecognizerTest, StopWhileTheLiveRecogniserStartsFinishesItOff) {
  createLoaded();
  recognizer->setLiveTranscription(true);
  auto& start = keep(recognizer->startRecording(true));
  ASSERT_EQ(recognizers.live.size(), 1u);
  auto live = recognizers.live[0];
  // The live recogniser's start is under way on a worker; the stop comes first.
  finish(recognizer->stopRecording());
  finish(start);
  EXPECT_TRUE(live->cancelled);
  EXPECT_FALSE(capture.isRunning());
  EXPECT_FALSE(capture.isTapInstalled());
}

// Without a recogniser the immediate start defers its work but sets the recording flag at once, so
// a second trigger is taken as a stop.
TEST_F(ParakeetSpeechRecognizerTest, DeferredStartNowIsMarkedAtOnceAndAStopBeforeItRunsEndsIt) {
  store.setCached(AsrModelVersion::v2, true);
  create();  // no recogniser yet: the start is deferred
  auto& start = keep(recognizer->startRecordingNow(true));
  EXPECT_TRUE(recognizer->isRecording());  // a second trigger now stops instead of starting
  EXPECT_FALSE(start.isDone());

  finish(recognizer->stopRecording());
  finish(start);
  EXPECT_FALSE(recognizer->isRecording());
  // The stop came before the deferred work ran, so no model load was ever begun.
  EXPECT_EQ(store.loadCalls, 0);
  EXPECT_FALSE(capture.isRunning());
}

// With a recogniser already present, the start completes inside the call with the capture running,
// and its false argument clears the small-letters flag.
TEST_F(ParakeetSpeechRecognizerTest, StartNowWithARecogniserCapturesBeforeReturning) {
  createLoaded();
  capture.clearEvents();
  auto start = recognizer->startRecordingNow(false);
  EXPECT_TRUE(start.isDone());
  EXPECT_TRUE(recognizer->isRecording());
  EXPECT_TRUE(capture.isRunning());
  EXPECT_FALSE(models->shouldMurmel());
  batch().results.push_back("Now");
  speak(std::vector<float>(4096, 0.1f));
  stop();
  EXPECT_EQ(recognizer->transcript(), "Now");
}

// Here the deferred start runs to its end: it loads the cached model once and then starts the
// capture.
TEST_F(ParakeetSpeechRecognizerTest, DeferredStartNowLoadsTheModelFirst) {
  store.setCached(AsrModelVersion::v2, true);
  create();
  auto& start = keep(recognizer->startRecordingNow(true));
  finish(start);
  EXPECT_TRUE(recognizer->isRecording());
  EXPECT_TRUE(capture.isRunning());
  EXPECT_EQ(store.loadCalls, 1);
  stop();
}

// ---- the parts together ----

TEST_F(ParakeetSpeechRecognizerTest, NewVersionIsLoadedAtTheNextCheckAndReplacesTheOldTogether) {
  // Switching to a cached v3 only marks it downloaded; the load happens at the next start or
  // check.
  store.setCached(AsrModelVersion::v3, true);
  createLoaded();
  auto v2Recognizer = recognizers.batch.back();

  models->setSelectedModelVersion(ParakeetModelVersion::v3Multilingual);
  models->saveModelPreference();
  models->checkCachedModelState();
  EXPECT_EQ(models->modelState(), ModelState::downloaded);

  // The start loads v3, whose recogniser fails to initialise: the start records and transcribes
  // with the v2 recogniser, which stays in use as a whole.
  recognizers.initializeFailures.push_back("Decoder missing");
  v2Recognizer->results.push_back("still here");
  startBatch();
  // The failed v3 load is reported both in the manager and on the recognizer, yet the start goes
  // ahead on v2.
  EXPECT_EQ(models->modelState(), ModelState::error);
  EXPECT_EQ(models->errorMessage(), "Failed to load model: Decoder missing");
  EXPECT_EQ(recognizer->errorMessage(), "Failed to load model: Decoder missing");
  speak(std::vector<float>(4096, 0.1f));
  stop();
  // The old v2 recogniser receives the recording and yields the transcript, so the failed switch
  // costs no dictation.
  EXPECT_EQ(v2Recognizer->received.size(), 1u);
  EXPECT_EQ(recognizer->transcript(), "still here");

  // The scripted failure was used up once, so this check loads v3 and the next dictation goes to
  // its recogniser.
  finish(recognizer->ensureModelLoaded());
  EXPECT_EQ(models->modelState(), ModelState::ready);
  EXPECT_EQ(recognizers.batch.back()->version(), AsrModelVersion::v3);
  recognizer->clearTranscript();
  dictate("new model");
  EXPECT_EQ(recognizers.batch.back()->received.size(), 1u);
}

// A device switch whose restart fails stops the capture but keeps the dictation open, so the
// user's stop still transcribes what was captured before it.
TEST_F(ParakeetSpeechRecognizerTest,
       FailedRestartKeepsTheDictationOpenAndTheStopTranscribesWhatCameBefore) {
  createLoaded();
  startBatch();
  batch().results.push_back("before the switch");
  speak(std::vector<float>(8192, 0.5f));

  capture.failStarts(1, "No such device");
  console.clear();
  capture.raiseConfigurationChange();
  EXPECT_EQ(console.outLines().back(), "❌ Failed to resume recording: No such device");
  EXPECT_EQ(recognizer->errorMessage(),
            "Recording stopped after microphone switched: No such device");
  EXPECT_FALSE(capture.isRunning());
  EXPECT_TRUE(recognizer->isRecording());  // the user still ends the dictation

  stop();
  // The 8192 samples from before the switch, padded with silence up to 16000.
  EXPECT_EQ(batch().received.at(0).size(), 16000u);
  EXPECT_EQ(recognizer->transcript(), "before the switch");
  // A stop that transcribes successfully leaves the error text empty again.
  EXPECT_TRUE(recognizer->errorMessage().isEmpty());
}

// In live mode the configuration change keeps the same session, so buffers before and after it
// reach one live recogniser.
TEST_F(ParakeetSpeechRecognizerTest, ConfigurationChangeDuringALiveRecordingKeepsTheSession) {
  createLoaded();
  recognizer->setLiveTranscription(true);
  finish(recognizer->startRecording(true));
  auto live = recognizers.live.at(0);
  speak(std::vector<float>(4096, 0.5f));
  capture.raiseConfigurationChange();
  speak(std::vector<float>(4096, 0.5f));
  EXPECT_EQ(live->receivedBuffers().size(), 2u);
  live->finalText = "live";
  stop();
  EXPECT_EQ(recognizer->transcript(), "live");
}

// The mode is fixed when a recording starts; switching live mode on afterwards leaves this
// recording in batch mode and its text comes from the batch recogniser.
TEST_F(ParakeetSpeechRecognizerTest, RecordingKeepsTheModeItStartedIn) {
  createLoaded();
  // A batch recording runs; live mode is switched on under it: the recording keeps its mode.
  startBatch();
  recognizer->setLiveTranscription(true);
  batch().results.push_back("batch");
  speak(std::vector<float>(4096, 0.5f));
  EXPECT_EQ(levels.levels.size(), 1u);
  stop();
  EXPECT_EQ(recognizer->transcript(), "batch");
}

}  // namespace

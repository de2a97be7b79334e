// Recording with the scripted engine: starts and their failures, stops, the post-processing of
// batch and live results, and stops that overtake starts.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "Tests/Sources/Recognition/RecognizerFixture.h"

namespace {

using murmel::ParakeetSpeechRecognizer;
using testsupport::RecognizerTest;
using velnor::AsrModelVersion;

using RecordingTest = RecognizerTest;

// ---- post-processing ----

struct ProcessingCase {
  // The row's label: PrintTo prints it for a failing row, and the suite's name generator turns it
  // into the test name, such as Results/PostProcessingTest.SmallLetters.
  const char* name;
  // Passed to dictate() as the lowercase flag of startRecording. When it is true, the result is
  // lowered before the vocabulary rules see it.
  bool murmel;
  // The raw text that the scripted batch recognizer hands back for the single recording.
  const char* result;
  // Trigger and replacement pairs added to the vocabulary before the dictation. With no pairs, the
  // text comes out only trimmed and, when murmel is set, lowered.
  std::vector<std::pair<const char*, const char*>> rules;
  // What transcript() must read after the one dictation.
  const char* transcript;
  friend void PrintTo(const ProcessingCase& row, std::ostream* out) { *out << row.name; }
};

// Each instantiated row gets a fresh RecognizerTest fixture, so no preferences, store or
// recognizer state carries from one case to the next.
class PostProcessingTest : public RecognizerTest,
                           public ::testing::WithParamInterface<ProcessingCase> {};

TEST_P(PostProcessingTest, TrimsLowersThenAppliesTheRules) {
  const ProcessingCase& row = GetParam();
  // Seed version 2 with an empty rule array leaves the vocabulary without any preset rules, so
  // only the row's own rules act on the text.
  preferences.setInteger("customVocabularySeedVersion", 2);
  preferences.setData("customVocabularyRules", "[]");
  createLoaded();
  // The rules are added after createLoaded(), because the vocabulary object exists only once
  // create() has made it.
  for (const auto& [trigger, replacement] : row.rules) {
    vocabulary->addRule(QString::fromUtf8(trigger), QString::fromUtf8(replacement));
  }
  // dictate() starts a batch recording, queues row.result as the engine's answer, delivers 8192
  // samples and stops.
  dictate(row.result, row.murmel);
  EXPECT_EQ(recognizer->transcript().toStdString(), std::string(row.transcript));
}

// The trimming row shows that the no-break space counts as space. The dotted-I row shows that
// lowering is a full Unicode lowercase, so a single capital becomes two code points.
INSTANTIATE_TEST_SUITE_P(
    Results, PostProcessingTest,
    ::testing::Values(
        ProcessingCase{"SmallLetters", true, "Hello World", {}, "hello world"},
        ProcessingCase{"CapitalsKept", false, "Hello World", {}, "Hello World"},
        ProcessingCase{"TrimmedOfSpacesAndLineEnds", false, " \n\tHello\u00A0\r\n", {}, "Hello"},
        ProcessingCase{
            "RulesSeeTheSmallLetters", true, "Open GitHub", {{"github", "GitHub"}}, "open GitHub"},
        ProcessingCase{
            "RulesWithCapitalsKept", false, "Open Git Hub", {{"git hub", "GitHub"}}, "Open GitHub"},
        ProcessingCase{"FullLowercaseOfDottedI", true, "\xC4\xB0stanbul", {}, "i\xCC\x87stanbul"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each stop gives only its own recording's text. The transcript joins the recordings with a space
// until clearTranscript() empties it.
TEST_F(RecordingTest, BatchResultsAccumulateUntilCleared) {
  createLoaded();
  dictate("Hello World");
  // The log shows the raw result first and then the lowered transcript, since dictate() lowers by
  // default.
  EXPECT_EQ(console.outLines(), (std::vector<std::string>{"🎤 Transcribing audio...",
                                                          "📝 Transcription result: Hello World",
                                                          "✅ Transcript updated: hello world"}));
  EXPECT_EQ(dictate("again"), "again");  // the stop gives only its own text
  EXPECT_EQ(recognizer->transcript(), "hello world again");
  EXPECT_EQ(console.outLines().back(), "✅ Transcript updated: hello world again");

  // The console is emptied so that only the lines written by the clear are compared.
  console.clear();
  recognizer->clearTranscript();
  EXPECT_EQ(recognizer->transcript(), "");
  EXPECT_EQ(console.outLines(),
            (std::vector<std::string>{"🗑️  Clearing transcript (immediate)",
                                      "✅ Transcript cleared - now empty: true"}));
}

// With the batch gate closed, the first transcription blocks. The second stop must queue behind it
// rather than run alongside it, and the results are appended in stop order.
TEST_F(RecordingTest, OverlappingStopsAreTranscribedOneAfterAnotherInOrder) {
  createLoaded();
  batch().results = {"first", "second"};
  batch().gate.close();
  startBatch();
  speak(std::vector<float>(4096, 0.1f));
  auto& firstStop = keep(recognizer->stopRecording());
  // Waiting until the first transcription sits at the gate ensures that it has taken its audio
  // before the second recording starts.
  ASSERT_TRUE(batch().gate.waitForWaiter());

  // While the first transcription runs, a second recording empties the transcript, starts and
  // stops.
  recognizer->clearTranscript();
  startBatch();
  speak(std::vector<float>(4096, 0.2f));
  auto& secondStop = keep(recognizer->stopRecording());
  // Draining the posted work gives the second stop every chance to reach the engine; a received
  // count of one proves that it is still waiting.
  loop.runPosted();
  EXPECT_EQ(batch().received.size(), 1u);  // the second waits for its turn
  EXPECT_FALSE(secondStop.isDone());

  batch().gate.open();
  EXPECT_EQ(finishStop(firstStop), "first");
  EXPECT_EQ(finishStop(secondStop), "second");
  ASSERT_EQ(batch().received.size(), 2u);
  // The second transcription starts with the 0.2 samples, so its audio is that of the second
  // recording.
  EXPECT_EQ(batch().received[1][0], 0.2f);
  // The clear came before the first result arrived, so that pending result is still appended and
  // is followed by the second one.
  EXPECT_EQ(recognizer->transcript(), "first second");
}

// A result that trims to nothing makes the stop give an empty text and logs a warning. The earlier
// transcript and the error message stay as they were.
TEST_F(RecordingTest, EmptyResultLeavesTheTranscript) {
  createLoaded();
  dictate("first");
  EXPECT_EQ(dictate("  \n "), "");
  EXPECT_EQ(recognizer->transcript(), "first");
  EXPECT_EQ(console.outLines().back(), "⚠️  Empty transcription result");
  EXPECT_TRUE(recognizer->errorMessage().isEmpty());
}

// Off a terminal, the log shows a character count in place of the dictated text. "Secret words"
// has 12 characters, and so does its lowered form.
TEST_F(RecordingTest, DictatedTextLeavesTheLogAsItsLengthWhenNotOnATerminal) {
  createLoaded();
  platform::ConsoleLog::forceOutputIsTerminal(false);
  dictate("Secret words");
  EXPECT_EQ(console.outLines(),
            (std::vector<std::string>{"🎤 Transcribing audio...",
                                      "📝 Transcription result: (12 characters)",
                                      "✅ Transcript updated: (12 characters)"}));
}

// At 48 kHz, the 14400 samples fill three whole buffers, each coming out as 1365 samples. The
// part-filled rest never arrives. The 4095 real samples are then padded with zeros up to
// minimumSamples.
TEST_F(RecordingTest, ShortRecordingIsPaddedWithSilenceToOneSecond) {
  capture.setInputFormat(48000, 1);
  createLoaded();
  startBatch();
  batch().results.push_back("short");
  speak(std::vector<float>(14400, 0.25f));  // 0.3 s: three whole buffers of 1365 samples each
  stop();
  ASSERT_EQ(batch().received.size(), 1u);
  const auto& samples = batch().received[0];
  ASSERT_EQ(samples.size(), ParakeetSpeechRecognizer::minimumSamples);
  // Exactly 3 * 1365 copies of the value means no sample was dropped or doubled. The next two
  // checks place the start of the padding at index 4095.
  EXPECT_EQ(std::count(samples.begin(), samples.end(), 0.25f), 3 * 1365);
  EXPECT_EQ(samples[3 * 1365 - 1], 0.25f);
  EXPECT_EQ(samples[3 * 1365], 0.0f);
}

// A clear during recording empties the audio buffered so far while the recording itself goes on.
TEST_F(RecordingTest, ClearDuringARecordingDropsTheAudioSoFar) {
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
  // The 20000 samples form four whole buffers of 4096, which is 16384 samples. The remaining 3616
  // are not delivered before the stop.
  speak(std::vector<float>(20000, 0.75f));
  stop();
  const auto& samples = batch().received.at(0);
  EXPECT_EQ(samples.size(), 16384u);  // four whole buffers captured after the clear
  EXPECT_EQ(std::count(samples.begin(), samples.end(), 0.5f), 0);
}

// A stop with no audio sets "No audio recorded". It never calls the engine and logs nothing.
TEST_F(RecordingTest, StopWithoutAudioSaysSo) {
  createLoaded();
  startBatch();
  EXPECT_EQ(stop(), "");
  EXPECT_FALSE(recognizer->isRecording());
  EXPECT_EQ(recognizer->errorMessage(), "No audio recorded");
  EXPECT_TRUE(batch().received.empty());
  EXPECT_TRUE(console.outLines().empty());
}

// While idle, a stop returns an already finished task in both modes and makes no capture call.
TEST_F(RecordingTest, StopWhileIdleDoesNothing) {
  createLoaded();
  for (bool live : {false, true}) {
    recognizer->setLiveTranscription(live);
    auto task = recognizer->stopRecording();
    EXPECT_TRUE(task.isDone());
  }
  EXPECT_TRUE(capture.events().empty());
  EXPECT_TRUE(recognizer->errorMessage().isEmpty());
}

// A result beginning with "error:" makes the scripted engine fail with the rest as its message,
// which the expected error text shows. The transcript keeps its earlier text.
TEST_F(RecordingTest, TranscriptionFailureKeepsTheTranscript) {
  createLoaded();
  dictate("kept");
  EXPECT_EQ(dictate("error:Invalid audio data"), "");
  EXPECT_EQ(recognizer->transcript(), "kept");
  EXPECT_EQ(recognizer->errorMessage(), "Transcription failed: Invalid audio data");
}

// The flag given to startRecording is stored in the model manager at the start and is still set
// after the stop.
TEST_F(RecordingTest, StartSetsTheSmallLettersFlag) {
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

TEST_F(RecordingTest, StartFailuresEndWithTheirMessage) {
  // Each row arranges one failure before the start. The recognizer is rebuilt for every row, so
  // the outcome of one row cannot leak into the next.
  struct Row {
    const char* name;
    std::function<void()> arrange;
    bool live;
    const char* message;
  };
  for (const Row& row : std::vector<Row>{
           {"no model", [this] { store.failNextLoad("offline"); }, false, "Model not loaded"},
           {"live recogniser does not start",
            [this] { recognizers.nextLiveStartFailure = "No models"; }, true,
            "Failed to start recording: No models"},
           {"no microphone", [this] { capture.setInputFormat(0, 0); }, false,
            "Microphone not available. Try switching mic in Settings."},
           {"tap refused twice", [this] { capture.failTapInstalls(2, "Device gone"); }, true,
            "Microphone not available. Try switching mic in Settings."},
           {"capture does not start", [this] { capture.failStarts(1, "Input device busy"); }, false,
            "Failed to start recording: Input device busy"},
           {"live capture does not start", [this] { capture.failStarts(1, "Input device busy"); },
            true, "Failed to start recording: Input device busy"},
       }) {
    SCOPED_TRACE(row.name);
    // The "no model" row leaves the model uncached and skips ensureModelLoaded. The start itself
    // then tries the load that failNextLoad makes fail.
    const bool loaded = std::string(row.name) != "no model";
    store.setCached(AsrModelVersion::v2, loaded);
    create();
    if (loaded) finish(recognizer->ensureModelLoaded());
    row.arrange();
    // The spy is attached after loading, so it counts only the changes the start makes.
    QSignalSpy recording(recognizer.get(), &ParakeetSpeechRecognizer::isRecordingChanged);
    recognizer->setLiveTranscription(row.live);

    finish(recognizer->startRecording(true));

    EXPECT_EQ(recording.count(), 2);  // true, then false
    EXPECT_FALSE(recognizer->isRecording());
    EXPECT_EQ(recognizer->errorMessage().toStdString(), row.message);
    // Whatever failed, the capture must end stopped and without a tap.
    EXPECT_FALSE(capture.isRunning());
    EXPECT_FALSE(capture.isTapInstalled());
    // A live recogniser made for the start is finished off with it.
    for (const auto& live : recognizers.live) {
      // Any live recognizer either never started or was cancelled, so none is left running.
      EXPECT_TRUE(live->cancelled || !live->started);
    }
    // The recognizer is dropped before the next row. The 16 kHz mono format is restored after the
    // "no microphone" row, and the live list is emptied so that each row's check sees only its own
    // recognizers.
    recognizer.reset();
    capture.setInputFormat(16000, 1);
    recognizers.live.clear();
  }
}

// The model manager keeps the detailed load error, while the recognizer reports only "Model not
// loaded", and no capture call is made.
TEST_F(RecordingTest, FailedModelLoadThenNoRecogniserReadsModelNotLoaded) {
  create();
  store.failNextLoad("offline");
  finish(recognizer->startRecording(true));
  EXPECT_EQ(recognizer->errorMessage(), "Model not loaded");
  EXPECT_EQ(models->errorMessage(), "Failed to load model: offline");
  EXPECT_TRUE(capture.events().empty());
}

// ---- stops that overtake starts ----

TEST_F(RecordingTest, StopWhileTheModelLoadsKeepsTheMicrophoneClosed) {
  // With the store gate closed the load hangs while isRecording is already true. A stop during the
  // load must mark the recognizer stopped, and the start must not open the microphone once the
  // load ends.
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
  // Only the stop's cleanup calls appear: the tap was never installed and the capture was never
  // started.
  EXPECT_EQ(capture.events(), (std::vector<std::string>{"removeTap", "stop"}));
}

// The live recognizer's start runs on a worker and the stop overtakes it. The recognizer is
// cancelled once its start ends, and the capture stays closed.
TEST_F(RecordingTest, StopWhileTheLiveRecogniserStartsFinishesItOff) {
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

// Without a recognizer, startRecordingNow marks recording at once and leaves its task pending. A
// stop before the deferred work runs ends it without any model load.
TEST_F(RecordingTest, DeferredStartNowIsMarkedAtOnceAndAStopBeforeItRunsEndsIt) {
  store.setCached(AsrModelVersion::v2, true);
  create();  // no recogniser yet: the start is deferred
  auto& start = keep(recognizer->startRecordingNow(true));
  EXPECT_TRUE(recognizer->isRecording());  // a second trigger now stops instead of starting
  EXPECT_FALSE(start.isDone());

  finish(recognizer->stopRecording());
  finish(start);
  EXPECT_FALSE(recognizer->isRecording());
  EXPECT_EQ(store.loadCalls, 0);
  EXPECT_FALSE(capture.isRunning());
}

// With a loaded recognizer, startRecordingNow completes before it returns with the capture
// running. Passing false keeps "Now" capitalised.
TEST_F(RecordingTest, StartNowWithARecogniserCapturesBeforeReturning) {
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

// When no stop intervenes, the deferred start loads the model exactly once and then captures.
TEST_F(RecordingTest, DeferredStartNowLoadsTheModelFirst) {
  store.setCached(AsrModelVersion::v2, true);
  create();
  auto& start = keep(recognizer->startRecordingNow(true));
  finish(start);
  EXPECT_TRUE(recognizer->isRecording());
  EXPECT_TRUE(capture.isRunning());
  EXPECT_EQ(store.loadCalls, 1);
  stop();
}

// ---- live ----

TEST_F(RecordingTest, LiveUpdatesJoinConfirmedAndNewTextAndTheFinalTextReplacesThem) {
  createLoaded();
  recognizer->setLiveTranscription(true);
  finish(recognizer->startRecording(true));
  ASSERT_TRUE(recognizer->isRecording());
  ASSERT_EQ(recognizers.live.size(), 1u);
  auto live = recognizers.live[0];
  // Live mode uses the recognizer's fixed settings: one-second chunks and a confirmation threshold
  // of 0.6.
  EXPECT_EQ(recognizers.configs[0], ParakeetSpeechRecognizer::liveSettings());
  EXPECT_EQ(recognizers.configs[0].chunkSeconds, 1.0);
  EXPECT_EQ(recognizers.configs[0].confirmationThreshold, 0.6);

  speak(std::vector<float>(8192, 0.2f));
  // In live mode the 8192 samples go to the live recognizer as two buffers instead of being
  // collected, and each buffer gives one level update.
  EXPECT_EQ(live->receivedBuffers().size(), 2u);  // handed on, not collected
  EXPECT_EQ(levels.levels.size(), 2u);

  // An update's confirmed text and new text are joined with a space. An empty new part leaves the
  // confirmed text alone.
  live->update("", "Hello");
  EXPECT_EQ(recognizer->transcript(), "Hello");
  live->update("Hello", "World");
  EXPECT_EQ(recognizer->transcript(), "Hello World");
  live->update("Hello World", "");
  EXPECT_EQ(recognizer->transcript(), "Hello World");
  // A window that goes on from the text before it (the rest of a word, a full stop) is joined
  // without a space, as the final text has it.
  live->update("Hello World", ",", /*startsWord=*/false);
  EXPECT_EQ(recognizer->transcript(), "Hello World,");
  live->update("Hello World,", "Again", /*startsWord=*/true);
  EXPECT_EQ(recognizer->transcript(), "Hello World, Again");

  // The final text replaces the live text and is trimmed and lowered, because the recording was
  // started with true.
  live->finalText = " Hello World, Again ";
  console.clear();
  EXPECT_EQ(stop(), "hello world, again");
  EXPECT_TRUE(live->finished);
  EXPECT_EQ(recognizer->transcript(), "hello world, again");
  EXPECT_EQ(console.outLines(),
            (std::vector<std::string>{"📝 Live transcription result: Hello World, Again",
                                      "✅ Live transcript finalized: hello world, again"}));
  // Updates arriving after the stop are ignored.
  live->update("late", "update");
  EXPECT_EQ(recognizer->transcript(), "hello world, again");
}

// A final text that trims to nothing, or a failed one, leaves the last live text as the
// recording's result. Only the empty case logs a warning, and only the failure sets an error.
TEST_F(RecordingTest, EmptyOrFailedLiveResultLeavesTheLastLiveText) {
  createLoaded();
  recognizer->setLiveTranscription(true);
  for (const char* finalText : {"   ", "error:Streaming failed"}) {
    recognizer->clearTranscript();
    finish(recognizer->startRecording(true));
    auto live = recognizers.live.back();
    live->update("", "shown");
    live->finalText = finalText;
    EXPECT_EQ(stop(), "shown") << finalText;  // the live text stands as this recording's text
    EXPECT_EQ(recognizer->transcript(), "shown") << finalText;
  }
  // A count of one shows that the failing final text does not log the empty-result warning.
  EXPECT_EQ(console.count("⚠️  Empty live transcription result"), 1u);
  EXPECT_EQ(recognizer->errorMessage(), "Live transcription failed: Streaming failed");
}

}  // namespace

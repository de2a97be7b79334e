// The transcriber with the scripted engine: batch transcriptions one at a time in the order of
// the stops, live sessions and their text, and the post-processing of every result.

#include <gtest/gtest.h>

#include "Sources/Recognition/LiveDictationSettings.h"
#include "Sources/Recognition/Transcriber.h"
#include "Tests/Sources/Recognition/RecognizerFixture.h"

namespace {

using murmel::ParakeetSpeechRecognizer;
using testsupport::RecognitionTest;
using testsupport::ScriptedBatchRecognizer;
using testsupport::ScriptedLiveRecognizer;
using velnor::AsrModelVersion;

// A transcriber over the scripted recognisers; what it tells the user is collected. Tests set
// the preferences up, then call create().
class TranscriberTest : public RecognitionTest {
 protected:
  // Ends the tasks kept through keep() before the transcriber is destroyed, so none of them is
  // still pending on a transcriber that is gone.
  ~TranscriberTest() override {
    endKeptTasks();
    transcriber.reset();
  }

  // Reads the preferences as they stand, so the parameterised tests store their vocabulary keys
  // before calling it. The two reports only count transcript changes and collect shown messages,
  // which the tests inspect later.
  void create() {
    makeModels();
    transcriber = std::make_unique<murmel::Transcriber>(
        murmel::Transcriber::Services{.loop = loop,
                                      .recognizers = recognizers,
                                      .modelManager = *models,
                                      .vocabulary = *vocabulary},
        murmel::Transcriber::Reports{
            .transcriptChanged = [this] { ++transcriptChanges; },
            .showMessage = [this](const QString& message) { shown.push_back(message); }});
    // The batch recogniser that batch() and transcribe() reach through recognizers.batch.back(),
    // so each of them works on the one made last.
    recognizers.makeBatchRecognizer();
  }

  ScriptedBatchRecognizer& batch() { return *recognizers.batch.back(); }

  // Transcribes the samples with the batch recogniser; the text it gives.
  QString transcribe(std::vector<float> samples) {
    // finishText drives the loop until the task is done, so the returned text is the
    // transcription's own result and not the whole transcript.
    platform::Task<QString> transcription =
        transcriber->transcribe(recognizers.batch.back(), std::move(samples));
    return finishText(transcription);
  }

  // One recording whose batch result is the text; what its transcription gives.
  QString dictate(const std::string& result, bool lowercase = true) {
    // The lowercase flag reaches the transcriber through the model manager, so each dictation can
    // pick it: "Hello World" gives "hello world" with it and stays as it is without it.
    models->setShouldMurmel(lowercase);
    // The scripted recogniser answers with the queued results in turn; a result beginning with
    // "error:" makes the transcription fail with the rest as its message.
    batch().results.push_back(result);
    // The samples only have to be non-empty; the text comes from the script, whatever they hold.
    return transcribe(std::vector<float>(8192, 0.1f));
  }

  // A live session started over a v2 model set; its scripted live recogniser.
  std::shared_ptr<ScriptedLiveRecognizer> startLive() {
    auto liveModels = store.loadFromCache(AsrModelVersion::v2);
    // The callback always answers true, so nothing interrupts the session while it starts.
    finish(transcriber->startLiveSession(liveModels, [] { return true; }));
    return recognizers.live.back();
  }

  // Ends the live session; the text it gives.
  QString finishLive() {
    platform::Task<QString> finishing = transcriber->finishLiveSession();
    return finishText(finishing);
  }

  QString transcript() const { return transcriber->transcript(); }
  // A placeholder stands in when nothing was shown, so a test that finds lastShown() empty knows
  // an empty message really was shown.
  QString lastShown() const { return shown.empty() ? QString("(nothing shown)") : shown.back(); }

  std::unique_ptr<murmel::Transcriber> transcriber;
  // Counts every transcriptChanged report, so a test can see that one clear gives exactly one
  // change.
  int transcriptChanges = 0;
  std::vector<QString> shown;
};

// ---- post-processing ----

struct ProcessingCase {
  const char* name;
  bool lowercase;
  const char* result;
  std::vector<std::pair<const char*, const char*>> rules;
  const char* transcript;
  // Prints only the row's name, so a failing row is reported by its name and not by the bytes of
  // its text.
  friend void PrintTo(const ProcessingCase& row, std::ostream* out) { *out << row.name; }
};

class PostProcessingTest : public TranscriberTest,
                           public ::testing::WithParamInterface<ProcessingCase> {};

TEST_P(PostProcessingTest, TrimsLowersThenAppliesTheRules) {
  const ProcessingCase& row = GetParam();
  // A seed version of 2 with an empty rule list is stored so that the vocabulary starts with no
  // rules, and only the row's rules apply.
  preferences.setInteger("customVocabularySeedVersion", 2);
  preferences.setData("customVocabularyRules", "[]");
  create();
  for (const auto& [trigger, replacement] : row.rules) {
    vocabulary->addRule(QString::fromUtf8(trigger), QString::fromUtf8(replacement));
  }
  // With lowercasing on, the rules see the small letters: "Open GitHub" becomes "open github", and
  // the rule "github" then gives "open GitHub".
  dictate(row.result, row.lowercase);
  EXPECT_EQ(transcript().toStdString(), std::string(row.transcript));
}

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

// Each stop returns only its own text, while the transcript joins the results with a space. Two
// dictations give "hello world again", and the console line repeats the whole transcript.
TEST_F(TranscriberTest, BatchResultsAccumulateUntilCleared) {
  create();
  dictate("Hello World");
  EXPECT_EQ(console.outLines(), (std::vector<std::string>{"🎤 Transcribing audio...",
                                                          "📝 Transcription result: Hello World",
                                                          "✅ Transcript updated: hello world"}));
  EXPECT_EQ(dictate("again"), "again");  // the stop gives only its own text
  EXPECT_EQ(transcript(), "hello world again");
  EXPECT_EQ(console.outLines().back(), "✅ Transcript updated: hello world again");

  const int changes = transcriptChanges;
  transcriber->clearTranscript();
  EXPECT_EQ(transcript(), "");
  // A clear reports exactly one change.
  EXPECT_EQ(transcriptChanges, changes + 1);
}

TEST_F(TranscriberTest, OverlappingStopsAreTranscribedOneAfterAnotherInOrder) {
  create();
  batch().results = {"first", "second"};
  // With the gate closed, the first transcription stays inside the recogniser. waitForWaiter
  // confirms that it got there before the second stop is made.
  batch().gate.close();
  auto& firstStop =
      keep(transcriber->transcribe(recognizers.batch.back(), std::vector<float>(4096, 0.1f)));
  ASSERT_TRUE(batch().gate.waitForWaiter());

  // While the first transcription runs, a second recording empties the transcript and stops.
  transcriber->clearTranscript();
  // The second stop has to wait for the first. Its samples (0.2) let the test tell its audio from
  // the first one's (0.1).
  auto& secondStop =
      keep(transcriber->transcribe(recognizers.batch.back(), std::vector<float>(4096, 0.2f)));
  loop.runPosted();
  EXPECT_EQ(batch().received.size(), 1u);  // the second waits for its turn
  EXPECT_FALSE(secondStop.isDone());

  batch().gate.open();
  // The first result still lands in the transcript that was cleared while it ran, so the two
  // results give "first second".
  EXPECT_EQ(finishText(firstStop), "first");
  EXPECT_EQ(finishText(secondStop), "second");
  ASSERT_EQ(batch().received.size(), 2u);
  EXPECT_EQ(batch().received[1][0], 0.2f);
  EXPECT_EQ(transcript(), "first second");
}

TEST_F(TranscriberTest, EmptyResultLeavesTheTranscript) {
  create();
  dictate("first");
  // A result of only spaces and line ends gives an empty text, and the transcript keeps its
  // earlier words.
  EXPECT_EQ(dictate("  \n "), "");
  EXPECT_EQ(transcript(), "first");
  EXPECT_EQ(console.outLines().back(), "⚠️  Empty transcription result");
  EXPECT_TRUE(lastShown().isEmpty());
}

TEST_F(TranscriberTest, DictatedTextLeavesTheLogAsItsLengthWhenNotOnATerminal) {
  create();
  // Off a terminal, dictated text is logged only as its length: "Secret words" is 12 characters,
  // so both lines show "(12 characters)".
  platform::ConsoleLog::forceOutputIsTerminal(false);
  dictate("Secret words");
  EXPECT_EQ(console.outLines(),
            (std::vector<std::string>{"🎤 Transcribing audio...",
                                      "📝 Transcription result: (12 characters)",
                                      "✅ Transcript updated: (12 characters)"}));
}

TEST_F(TranscriberTest, TranscriptionFailureKeepsTheTranscript) {
  create();
  dictate("kept");
  // The failure returns no text and leaves "kept" in place; the message the user sees is the
  // scripted error after its "error:" prefix.
  EXPECT_EQ(dictate("error:Invalid audio data"), "");
  EXPECT_EQ(transcript(), "kept");
  EXPECT_EQ(lastShown(), "Transcription failed: Invalid audio data");
}

// ---- live ----

TEST_F(TranscriberTest, LiveUpdatesJoinConfirmedAndNewTextAndTheFinalTextReplacesThem) {
  create();
  auto live = startLive();
  ASSERT_EQ(recognizers.live.size(), 1u);
  EXPECT_TRUE(live->started);
  EXPECT_EQ(recognizers.configs[0], murmel::liveDictationSettings());
  EXPECT_EQ(recognizers.configs[0], ParakeetSpeechRecognizer::liveSettings());
  // Live sessions run in windows of 1 s and confirm text at a threshold of 0.6; these are the
  // shared live settings that both accessors give.
  EXPECT_EQ(recognizers.configs[0].chunkSeconds, 1.0);
  EXPECT_EQ(recognizers.configs[0].confirmationThreshold, 0.6);

  auto format = capture.inputFormat();
  for (int buffer = 0; buffer < 2; ++buffer) {
    transcriber->streamAudio(
        testsupport::FakeAudioCapture::makeBuffer(format, std::vector<float>(4096, 0.2f)));
  }
  // Every streamed buffer reaches the live recogniser: two buffers of 4096 samples arrive as two.
  EXPECT_EQ(live->receivedBuffers().size(), 2u);

  // The live transcript is the confirmed text followed by the new text, with a space between them
  // only when both are non-empty.
  live->update("", "Hello");
  EXPECT_EQ(transcript(), "Hello");
  live->update("Hello", "World");
  EXPECT_EQ(transcript(), "Hello World");
  live->update("Hello World", "");
  EXPECT_EQ(transcript(), "Hello World");
  // A window that goes on from the text before it (the rest of a word, a full stop) is joined
  // without a space, as the final text has it.
  live->update("Hello World", ",", /*startsWord=*/false);
  EXPECT_EQ(transcript(), "Hello World,");
  live->update("Hello World,", "Again", /*startsWord=*/true);
  EXPECT_EQ(transcript(), "Hello World, Again");

  // The final text replaces the live text after trimming and lowercasing. The console shows it
  // first as it came and then as it was stored.
  live->finalText = " Hello World, Again ";
  console.clear();
  EXPECT_EQ(finishLive(), "hello world, again");
  EXPECT_TRUE(live->finished);
  EXPECT_EQ(transcript(), "hello world, again");
  EXPECT_EQ(console.outLines(),
            (std::vector<std::string>{"📝 Live transcription result: Hello World, Again",
                                      "✅ Live transcript finalized: hello world, again"}));
  // Updates that come after the session has finished leave the final transcript as it is.
  live->update("late", "update");
  EXPECT_EQ(transcript(), "hello world, again");
}

TEST_F(TranscriberTest, EmptyOrFailedLiveResultLeavesTheLastLiveText) {
  create();
  // Each pass clears the transcript and starts a new session. Each of the two finals (blank, then
  // failed) is answered by one warning or one message.
  for (const char* finalText : {"   ", "error:Streaming failed"}) {
    transcriber->clearTranscript();
    auto live = startLive();
    live->update("", "shown");
    live->finalText = finalText;
    EXPECT_EQ(finishLive(), "shown") << finalText;  // the live text stands as this session's text
    EXPECT_EQ(transcript(), "shown") << finalText;
  }
  EXPECT_EQ(console.count("⚠️  Empty live transcription result"), 1u);
  EXPECT_EQ(lastShown(), "Live transcription failed: Streaming failed");
}

}  // namespace

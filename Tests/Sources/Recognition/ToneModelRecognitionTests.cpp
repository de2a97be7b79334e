// The application's recognizer over the real engine: the tone model's words, played into the
// microphone double, come out exactly, in batch and in live mode.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <filesystem>

#include "Sources/Recognition/AudioLevelSink.h"
#include "Sources/Recognition/CustomVocabulary.h"
#include "Sources/Recognition/ModelManager.h"
#include "Sources/Recognition/ParakeetSpeechRecognizer.h"
#include "Sources/Recognition/VelnorModelStore.h"
#include "Sources/Recognition/VelnorRecognizers.h"
#include "Tests/Support/App/FakeAudioCapture.h"
#include "Tests/Support/App/InMemoryPreferences.h"
#include "Tests/Support/App/ManualLoopFixture.h"
#include "Tests/Support/ModelCacheSupport.h"
#include "Tests/Support/ToneAsrModels.h"
#include "Tests/Support/ToneModel.h"
#include "Tests/Support/ToneNemo.h"

namespace {

using murmel::ModelState;
using murmel::ParakeetSpeechRecognizer;
using testsupport::ToneModelVersion;
using velnor::AsrModelVersion;

const std::vector<testsupport::ToneWord>& toneWords() {
  static const auto words = testsupport::toneNemoWords(ToneModelVersion::v3);
  return words;
}

class IgnoredLevels final : public murmel::AudioLevelSink {
 public:
  void updateAudioLevel(float) override {}
};

// The tone model's checkpoint on the hub as the multilingual version, which the user has chosen;
// the first dictation downloads and imports it.
class ToneModelRecognitionTest : public testsupport::ManualLoopTest {
 protected:
  ToneModelRecognitionTest() {
    preferences.setString("selectedModelVersion", "V3 (Multilingual - 100+ Languages)");
    models = std::make_unique<murmel::ModelManager>(preferences, modelStore);
    vocabulary = std::make_unique<murmel::CustomVocabulary>(preferences);
    recognizer = std::make_unique<ParakeetSpeechRecognizer>(
        ParakeetSpeechRecognizer::Services{.loop = loop,
                                           .capture = capture,
                                           .modelManager = *models,
                                           .modelStore = modelStore,
                                           .recognizers = recognizers,
                                           .vocabulary = *vocabulary,
                                           .levels = levels});
  }

  template <typename T>
  void finish(const platform::Task<T>& task) {
    ASSERT_TRUE(loop.runUntil([&] { return task.isDone(); })) << "the task did not end";
  }

  // Records the utterance from its first sample on, so that its words stay on the model's
  // 80 ms frame grid, and stops.
  void dictate(bool live) {
    dictateFirst((utterance.samples.size() / 4096 + 1) * 4096, live);  // in whole buffers
  }
  // The same up to the given number of samples (past the utterance's end: silence).
  void dictateFirst(size_t count, bool live) {
    recognizer->setLiveTranscription(live);
    finish(recognizer->startRecording(true));
    ASSERT_TRUE(recognizer->isRecording()) << recognizer->errorMessage().toStdString();
    std::vector<float> samples = utterance.samples;
    samples.resize(count, 0.0f);
    capture.deliverSamples(samples);
    loop.runPosted();
  }

  testsupport::ModelStoreEnvironment environment;
  murmel::VelnorModelStore modelStore{loop};
  murmel::VelnorRecognizers recognizers{loop};
  testsupport::InMemoryPreferences preferences;
  testsupport::FakeAudioCapture capture;
  IgnoredLevels levels;
  std::unique_ptr<murmel::ModelManager> models;
  std::unique_ptr<murmel::CustomVocabulary> vocabulary;
  std::unique_ptr<ParakeetSpeechRecognizer> recognizer;

  // Words placed where the live windows of 1 s, which alternate on and half a frame off the
  // grid, hear them.
  testsupport::ToneUtterance utterance =
      testsupport::synthesize(toneWords(), {11, 1, 8, 6, 14, 9}, {8, 8, 6, 17, 24});
  QString expectedText =
      QString::fromStdString(testsupport::toneText(toneWords(), utterance.tokens));
};

TEST_F(ToneModelRecognitionTest, BatchDictationGivesTheExactWordsWithTheRulesApplied) {
  EXPECT_EQ(models->modelState(), ModelState::notDownloaded);
  vocabulary->addRule("eleven", "11");
  dictate(false);
  finish(recognizer->stopRecording());

  QString expected = expectedText;
  expected.replace("eleven", "11");
  EXPECT_EQ(recognizer->transcript(), expected);
  EXPECT_TRUE(recognizer->errorMessage().isEmpty());
  EXPECT_EQ(models->modelState(), ModelState::ready);
  EXPECT_EQ(environment.requestsFor(environment.checkpointPath(AsrModelVersion::v3)), 1);
  EXPECT_TRUE(
      modelStore.modelsExist(modelStore.cacheDirectory(AsrModelVersion::v3), AsrModelVersion::v3));
  EXPECT_TRUE(expectedText.startsWith("eleven one")) << expectedText.toStdString();
}

TEST_F(ToneModelRecognitionTest, LiveDictationShowsTextWhileSpeakingAndEndsWithTheExactWords) {
  QSignalSpy shown(recognizer.get(), &ParakeetSpeechRecognizer::transcriptChanged);
  dictate(true);
  ASSERT_TRUE(loop.runUntil([&] { return !recognizer->transcript().isEmpty(); })) << "no live text";
  finish(recognizer->stopRecording());

  EXPECT_EQ(recognizer->transcript(), expectedText);
  EXPECT_TRUE(recognizer->errorMessage().isEmpty());
  EXPECT_GE(shown.count(), 2);  // live text, then the final text
}

// The user stops 80 ms after the last word, in the middle of a capture buffer: the last word is
// recognised whole, in batch and in live mode.
TEST_F(ToneModelRecognitionTest, AStopRightAfterTheLastWordKeepsIt) {
  const int lastWordEnd = utterance.onsets.back() + testsupport::kToneWordFrames;
  const size_t heard = size_t(lastWordEnd + 1) * testsupport::kToneSamplesPerFrame;
  ASSERT_GT(size_t(lastWordEnd) * testsupport::kToneSamplesPerFrame, heard / 4096 * 4096)
      << "the last word does not end in the unfinished buffer";
  for (bool live : {false, true}) {
    SCOPED_TRACE(live ? "live" : "batch");
    recognizer->clearTranscript();
    dictateFirst(heard, live);
    finish(recognizer->stopRecording());
    EXPECT_EQ(recognizer->transcript().toStdString(), expectedText.toStdString());
    EXPECT_TRUE(recognizer->errorMessage().isEmpty()) << recognizer->errorMessage().toStdString();
  }
}

}  // namespace

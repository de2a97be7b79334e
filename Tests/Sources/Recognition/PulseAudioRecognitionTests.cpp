// The application's recognizer on the real microphone capture: tone-model words written into a
// private PulseAudio daemon's pipe microphone are captured on the sound server's thread, handed
// to the main loop and recognised exactly by the real engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "Platform/Sound/PulseAudioCapture.h"
#include "Platform/Sound/PulseConnection.h"
#include "Sources/Recognition/AudioLevelSink.h"
#include "Sources/Recognition/CustomVocabulary.h"
#include "Sources/Recognition/ModelManager.h"
#include "Sources/Recognition/ParakeetSpeechRecognizer.h"
#include "Sources/Recognition/VelnorModelStore.h"
#include "Sources/Recognition/VelnorRecognizers.h"
#include "Tests/Support/App/FifoWriter.h"
#include "Tests/Support/App/InMemoryPreferences.h"
#include "Tests/Support/App/ManualLoopFixture.h"
#include "Tests/Support/App/PulseAudioServer.h"
#include "Tests/Support/ModelCacheSupport.h"
#include "Tests/Support/ToneAsrModels.h"
#include "Tests/Support/ToneModel.h"
#include "Tests/Support/ToneNemo.h"

namespace {

using murmel::ParakeetSpeechRecognizer;
using testsupport::ToneModelVersion;

class CountedLevels final : public murmel::AudioLevelSink {
 public:
  void updateAudioLevel(float) override { ++count; }
  int count = 0;
};

class PulseAudioRecognitionTest : public testsupport::ManualLoopTest {
 protected:
  void SetUp() override {
    if (!pulse.start()) GTEST_SKIP() << pulse.failure();
    environment.emplace("PULSE_SERVER", pulse.serverAddress().c_str());
    ASSERT_TRUE(pulse.pactl({"set-default-source", "pipe_mic"}).has_value());
    // The model comes the user's way: the hub's checkpoint, downloaded and imported.
    preferences.setString("selectedModelVersion", "V3 (Multilingual - 100+ Languages)");
    capture.emplace(std::make_shared<platform::PulseConnection>(), loop);
    // No replacement rules: the words come out as the model says them.
    preferences.setInteger("customVocabularySeedVersion", 2);
    preferences.setData("customVocabularyRules", "[]");
    models = std::make_unique<murmel::ModelManager>(preferences, modelStore);
    vocabulary = std::make_unique<murmel::CustomVocabulary>(preferences);
    recognizer = std::make_unique<ParakeetSpeechRecognizer>(
        ParakeetSpeechRecognizer::Services{.loop = loop,
                                           .capture = *capture,
                                           .modelManager = *models,
                                           .modelStore = modelStore,
                                           .recognizers = recognizers,
                                           .vocabulary = *vocabulary,
                                           .levels = levels});
  }
  void TearDown() override {
    recognizer.reset();
    capture.reset();
  }

  template <typename T>
  bool finish(const platform::Task<T>& task) {
    return loop.runUntil([&] { return task.isDone(); });
  }

  testsupport::PulseAudioServer pulse;
  std::optional<testsupport::ScopedEnvironment> environment;
  testsupport::ModelStoreEnvironment modelEnvironment;
  murmel::VelnorModelStore modelStore{loop};
  murmel::VelnorRecognizers recognizers{loop};
  testsupport::InMemoryPreferences preferences;
  std::optional<platform::PulseAudioCapture> capture;
  CountedLevels levels;
  std::unique_ptr<murmel::ModelManager> models;
  std::unique_ptr<murmel::CustomVocabulary> vocabulary;
  std::unique_ptr<ParakeetSpeechRecognizer> recognizer;
};

// Batch and live mode hear the same words; the first sample written is the recording's first, so
// the words stay where the model's frame grid and the live windows hear them.
TEST_F(PulseAudioRecognitionTest, DictationFromThePipeMicrophoneGivesTheExactWords) {
  const auto table = testsupport::toneNemoWords(ToneModelVersion::v3);
  const testsupport::ToneUtterance utterance =
      testsupport::synthesize(table, {11, 1, 8, 6, 14, 9}, {8, 8, 6, 17, 24});
  std::vector<int16_t> written;
  for (float sample : utterance.samples) {
    written.push_back(static_cast<int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767)));
  }
  // Silence after the words up to whole buffers: once the last buffer has arrived the pipe is
  // empty, and the next recording begins with the first sample written for it.
  const size_t frames = platform::AudioCapture::framesPerBuffer;
  const int buffers = int((written.size() + 16000) / frames + 1);
  written.resize(buffers * frames, 0);
  ASSERT_TRUE(finish(recognizer->ensureModelLoaded()));

  for (bool live : {false, true}) {
    SCOPED_TRACE(live ? "live" : "batch");
    levels.count = 0;
    recognizer->clearTranscript();
    recognizer->setLiveTranscription(live);
    ASSERT_TRUE(finish(recognizer->startRecording(false)));
    ASSERT_TRUE(recognizer->isRecording()) << recognizer->errorMessage().toStdString();
    {
      testsupport::FifoWriter writer(pulse.fifoPath(), written);
      ASSERT_TRUE(loop.runUntil([&] { return levels.count >= buffers; }, std::chrono::seconds(30)))
          << levels.count << " buffers";
    }
    ASSERT_TRUE(finish(recognizer->stopRecording()));

    EXPECT_EQ(recognizer->transcript().toStdString(),
              testsupport::toneText(table, utterance.tokens));
    EXPECT_TRUE(recognizer->errorMessage().isEmpty()) << recognizer->errorMessage().toStdString();
  }
}

// The user stops 80 ms after the last word, in the middle of a capture buffer: every word spoken
// into the pipe microphone comes out, the last one whole, in batch and in live mode.
TEST_F(PulseAudioRecognitionTest, AStopRightAfterTheLastWordKeepsIt) {
  const auto table = testsupport::toneNemoWords(ToneModelVersion::v3);
  const testsupport::ToneUtterance utterance =
      testsupport::synthesize(table, {11, 1, 8, 6, 14, 9}, {8, 8, 6, 17, 24});
  const int lastWordEnd = utterance.onsets.back() + testsupport::kToneWordFrames;
  std::vector<int16_t> written;
  for (float sample : utterance.samples) {
    written.push_back(static_cast<int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767)));
  }
  written.resize(size_t(lastWordEnd + 1) * testsupport::kToneSamplesPerFrame);
  ASSERT_NE(written.size() % platform::AudioCapture::framesPerBuffer, 0u);
  ASSERT_TRUE(finish(recognizer->ensureModelLoaded()));

  for (bool live : {false, true}) {
    SCOPED_TRACE(live ? "live" : "batch");
    recognizer->clearTranscript();
    recognizer->setLiveTranscription(live);
    ASSERT_TRUE(finish(recognizer->startRecording(false)));
    ASSERT_TRUE(recognizer->isRecording()) << recognizer->errorMessage().toStdString();
    {
      // Held open after the words: nothing more arrives, as when the user stops at once.
      testsupport::FifoWriter writer(pulse.fifoPath(), written, /*keepOpen=*/true);
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!writer.isDrained() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_TRUE(writer.isDrained()) << "the sound server did not read the microphone";
      ASSERT_TRUE(finish(recognizer->stopRecording()));
    }
    EXPECT_EQ(recognizer->transcript().toStdString(),
              testsupport::toneText(table, utterance.tokens));
    EXPECT_TRUE(recognizer->errorMessage().isEmpty()) << recognizer->errorMessage().toStdString();
  }
}

}  // namespace

#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "Sources/Recognition/AudioLevelSink.h"
#include "Sources/Recognition/CustomVocabulary.h"
#include "Sources/Recognition/ModelManager.h"
#include "Sources/Recognition/ParakeetSpeechRecognizer.h"
#include "Tests/Support/App/CapturedConsole.h"
#include "Tests/Support/App/FakeAudioCapture.h"
#include "Tests/Support/App/InMemoryPreferences.h"
#include "Tests/Support/App/ManualLoopFixture.h"
#include "Tests/Support/App/ScriptedModelStore.h"
#include "Tests/Support/App/ScriptedRecognizers.h"

namespace testsupport {

// The levels the recognizer hands to the indicator.
class RecordedLevels final : public murmel::AudioLevelSink {
 public:
  void updateAudioLevel(float level) override { levels.push_back(level); }
  std::vector<float> levels;
};

// A recognizer over the scripted engine, the in-memory microphone and preferences, on the
// manual clock. Tests set the store and preferences up, then call create().
class RecognizerTest : public ManualLoopTest {
 protected:
  RecognizerTest() { platform::ConsoleLog::forceOutputIsTerminal(true); }
  ~RecognizerTest() override {
    store.gate.open();
    for (auto& live : recognizers.live) live->gate.open();
    for (auto& batch : recognizers.batch) batch->gate.open();
    for (auto& task : kept) {
      EXPECT_TRUE(loop.runUntil([&] { return task.isDone(); })) << "a task did not end";
    }
    for (auto& stop : keptStops) {
      EXPECT_TRUE(loop.runUntil([&] { return stop.isDone(); })) << "a stop did not end";
    }
    recognizer.reset();
    platform::ConsoleLog::forceOutputIsTerminal(std::nullopt);
  }

  void create() {
    models = std::make_unique<murmel::ModelManager>(preferences, store);
    vocabulary = std::make_unique<murmel::CustomVocabulary>(preferences);
    recognizer = std::make_unique<murmel::ParakeetSpeechRecognizer>(
        murmel::ParakeetSpeechRecognizer::Services{.loop = loop,
                                                   .capture = capture,
                                                   .modelManager = *models,
                                                   .modelStore = store,
                                                   .recognizers = recognizers,
                                                   .vocabulary = *vocabulary,
                                                   .levels = levels});
  }

  // A task the test lets run on; it must have ended when the test ends.
  platform::Task<>& keep(platform::Task<> task) {
    kept.push_back(std::move(task));
    return kept.back();
  }
  platform::Task<QString>& keep(platform::Task<QString> stop) {
    keptStops.push_back(std::move(stop));
    return keptStops.back();
  }

  // Runs the main loop until the task has ended.
  template <typename T>
  void finish(const platform::Task<T>& task) {
    ASSERT_TRUE(loop.runUntil([&] { return task.isDone(); })) << "the task did not end";
  }
  // Runs the main loop until the stop has ended; the text it gives.
  QString finishStop(platform::Task<QString>& stop) {
    EXPECT_TRUE(loop.runUntil([&] { return stop.isDone(); })) << "the stop did not end";
    return stop.isDone() ? stop.await_resume() : QString("(not ended)");
  }

  // A recognizer with v2 loaded from the cache, nothing logged yet.
  void createLoaded() {
    store.setCached(velnor::AsrModelVersion::v2, true);
    create();
    finish(recognizer->ensureModelLoaded());
    console.clear();
  }

  void startBatch(bool murmel = true) {
    recognizer->setLiveTranscription(false);
    finish(recognizer->startRecording(murmel));
    ASSERT_TRUE(recognizer->isRecording());
  }

  // Hands the samples to the running capture and lets the recognizer take them in.
  void speak(const std::vector<float>& samples) {
    capture.deliverSamples(samples);
    loop.runPosted();
  }

  // Stops the recording; the text that this recording produced.
  QString stop() {
    platform::Task<QString> stopping = recognizer->stopRecording();
    return finishStop(stopping);
  }

  // One recording whose batch result is the text; what its stop gives.
  QString dictate(const std::string& result, bool murmel = true) {
    startBatch(murmel);
    batch().results.push_back(result);
    speak(std::vector<float>(8192, 0.1f));
    return stop();
  }

  ScriptedBatchRecognizer& batch() { return *recognizers.batch.back(); }

  InMemoryPreferences preferences;
  ScriptedModelStore store;
  ScriptedRecognizers recognizers;
  FakeAudioCapture capture;
  RecordedLevels levels;
  CapturedConsole console;
  std::unique_ptr<murmel::ModelManager> models;
  std::unique_ptr<murmel::CustomVocabulary> vocabulary;
  std::unique_ptr<murmel::ParakeetSpeechRecognizer> recognizer;
  std::deque<platform::Task<>> kept;
  std::deque<platform::Task<QString>> keptStops;
};

}  // namespace testsupport

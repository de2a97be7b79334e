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

// The doubles the recognizer and its parts work with: the scripted engine, the in-memory
// microphone and preferences, on the manual clock, with the log captured as on a terminal. Tests
// set the store and preferences up before they make the model manager (makeModels()).
// A fixture that makes a recognizer or a part calls endKeptTasks() before destroying it.
class RecognitionTest : public ManualLoopTest {
 protected:
  RecognitionTest() { platform::ConsoleLog::forceOutputIsTerminal(true); }
  ~RecognitionTest() override { platform::ConsoleLog::forceOutputIsTerminal(std::nullopt); }

  void makeModels() {
    models = std::make_unique<murmel::ModelManager>(preferences, store);
    vocabulary = std::make_unique<murmel::CustomVocabulary>(preferences);
  }

  // Opens every gate and lets every kept task run to its end.
  void endKeptTasks() {
    store.gate.open();
    for (auto& live : recognizers.live) live->gate.open();
    for (auto& batch : recognizers.batch) batch->gate.open();
    for (auto& task : kept) {
      EXPECT_TRUE(loop.runUntil([&] { return task.isDone(); })) << "a task did not end";
    }
    for (auto& text : keptTexts) {
      EXPECT_TRUE(loop.runUntil([&] { return text.isDone(); })) << "a stop did not end";
    }
  }

  // A task the test lets run on; it must have ended when the test ends.
  platform::Task<>& keep(platform::Task<> task) {
    kept.push_back(std::move(task));
    return kept.back();
  }
  platform::Task<QString>& keep(platform::Task<QString> text) {
    keptTexts.push_back(std::move(text));
    return keptTexts.back();
  }

  // Runs the main loop until the task has ended.
  template <typename T>
  void finish(const platform::Task<T>& task) {
    ASSERT_TRUE(loop.runUntil([&] { return task.isDone(); })) << "the task did not end";
  }
  // Runs the main loop until the task has ended; the text it gives.
  QString finishText(platform::Task<QString>& task) {
    EXPECT_TRUE(loop.runUntil([&] { return task.isDone(); })) << "the task did not end";
    return task.isDone() ? task.await_resume() : QString("(not ended)");
  }

  InMemoryPreferences preferences;
  // Posts the scripted progress reports of each load to the loop.
  ScriptedModelStore store{&loop};
  ScriptedRecognizers recognizers;
  FakeAudioCapture capture;
  RecordedLevels levels;
  CapturedConsole console;
  std::unique_ptr<murmel::ModelManager> models;
  std::unique_ptr<murmel::CustomVocabulary> vocabulary;
  std::deque<platform::Task<>> kept;
  std::deque<platform::Task<QString>> keptTexts;
};

// The recognizer itself over the doubles. Tests set the store and preferences up, then call
// create().
class RecognizerTest : public RecognitionTest {
 protected:
  ~RecognizerTest() override {
    endKeptTasks();
    recognizer.reset();
  }

  void create() {
    makeModels();
    recognizer = std::make_unique<murmel::ParakeetSpeechRecognizer>(
        murmel::ParakeetSpeechRecognizer::Services{.loop = loop,
                                                   .capture = capture,
                                                   .modelManager = *models,
                                                   .modelStore = store,
                                                   .recognizers = recognizers,
                                                   .vocabulary = *vocabulary,
                                                   .levels = levels});
  }

  // A recognizer with v2 loaded from the cache, nothing logged yet.
  void createLoaded() {
    store.setCached(velnor::AsrModelVersion::v2, true);
    create();
    finish(recognizer->ensureModelLoaded());
    console.clear();
  }

  void startBatch(bool lowercase = true) {
    recognizer->setLiveTranscription(false);
    finish(recognizer->startRecording(lowercase));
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
    return finishText(stopping);
  }

  // One recording whose batch result is the text; what its stop gives.
  QString dictate(const std::string& result, bool lowercase = true) {
    startBatch(lowercase);
    batch().results.push_back(result);
    speak(std::vector<float>(8192, 0.1f));
    return stop();
  }

  ScriptedBatchRecognizer& batch() { return *recognizers.batch.back(); }

  std::unique_ptr<murmel::ParakeetSpeechRecognizer> recognizer;
};

}  // namespace testsupport

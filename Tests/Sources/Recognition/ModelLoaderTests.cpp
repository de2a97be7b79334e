// The model loader: state, progress on the manual clock, texts, one load per version, the
// recogniser and model set it keeps, and what a load that ends after the selection changed may
// and may not change.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <atomic>
#include <cmath>
#include <coroutine>

#include "Platform/MainLoop/Await.h"
#include "Sources/Recognition/ModelLoader.h"
#include "Tests/Sources/Recognition/RecognizerFixture.h"

namespace {

using murmel::ModelState;
using murmel::ParakeetModelVersion;
using testsupport::RecognitionTest;
using velnor::AsrModelVersion;

// The progress values the bar shows, one per change.
class ProgressLog {
 public:
  explicit ProgressLog(murmel::ModelManager& models) : models_(models) {
    QObject::connect(&models, &murmel::ModelManager::downloadProgressChanged,
                     [this] { values.push_back(models_.downloadProgress()); });
  }
  std::vector<double> values;

 private:
  murmel::ModelManager& models_;
};

std::vector<double> expectedProgress(double first, double step, double wrap, int count) {
  std::vector<double> values;
  double value = first;
  for (int index = 0; index < count; ++index) {
    values.push_back(value);
    value += step;
    if (value > 0.95) value = wrap;
  }
  return values;
}

// A model loader over the scripted store; `shown` collects what it tells the user at the end of
// each load. Tests set the store and preferences up, then call create().
class ModelLoaderTest : public RecognitionTest {
 protected:
  ~ModelLoaderTest() override {
    endKeptTasks();
    loader.reset();
  }

  void create() {
    makeModels();
    loader = std::make_unique<murmel::ModelLoader>(
        murmel::ModelLoader::Services{
            .loop = loop, .modelManager = *models, .modelStore = store, .recognizers = recognizers},
        murmel::ModelLoader::Reports{
            .showMessage = [this](const QString& message) { shown.push_back(message); }});
  }

  // A loader with v2 loaded from the cache, nothing logged yet.
  void createLoaded() {
    store.setCached(AsrModelVersion::v2, true);
    create();
    finish(loader->ensureModelLoaded());
    console.clear();
  }

  QString lastShown() const { return shown.empty() ? QString("(nothing shown)") : shown.back(); }

  std::unique_ptr<murmel::ModelLoader> loader;
  std::vector<QString> shown;
};

TEST_F(ModelLoaderTest, LoadFromTheCacheShowsItsProgressThenReady) {
  store.setCached(AsrModelVersion::v2, true);
  create();
  ProgressLog progress(*models);
  store.gate.close();

  auto& load = keep(loader->ensureModelLoaded());
  EXPECT_EQ(models->modelState(), ModelState::loading);
  EXPECT_TRUE(models->errorMessage().isEmpty());
  // 0.5, then at once 0.52 and 0.02 more every 0.1 s up to 0.94, then from 0.5 again.
  for (int tick = 0; tick < 24; ++tick) loop.advance(0.1);
  std::vector<double> expected = {0.5};
  for (double value : expectedProgress(0.52, 0.02, 0.5, 25)) expected.push_back(value);
  ASSERT_EQ(progress.values.size(), expected.size());
  for (size_t index = 0; index < expected.size(); ++index) {
    EXPECT_NEAR(progress.values[index], expected[index], 1e-9) << index;
  }
  EXPECT_NEAR(progress.values[22], 0.94, 1e-9);
  EXPECT_EQ(progress.values[23], 0.5);

  store.gate.open();
  finish(load);
  EXPECT_EQ(models->modelState(), ModelState::ready);
  EXPECT_EQ(models->downloadProgress(), 1.0);
  EXPECT_TRUE(models->errorMessage().isEmpty());
  EXPECT_EQ(store.loadCalls, 1);
  EXPECT_EQ(store.downloadCalls, 0);
  EXPECT_EQ(console.outLines(), (std::vector<std::string>{"📂 Model cached, loading: V2 (English)",
                                                          "🔄 Model loaded, initializing...",
                                                          "✅ Model ready: V2 (English)"}));
  // Nothing moves the bar once the load has ended.
  const size_t changes = progress.values.size();
  loop.advance(1.0);
  EXPECT_EQ(progress.values.size(), changes);
}

TEST_F(ModelLoaderTest, DownloadClimbsToNinetyFourHundredthsThenWrapsToATenth) {
  preferences.setString("selectedModelVersion", "V3 (Multilingual - 100+ Languages)");
  create();
  ProgressLog progress(*models);
  store.gate.close();

  auto& load = keep(loader->ensureModelLoaded());
  EXPECT_EQ(models->modelState(), ModelState::downloading);
  EXPECT_EQ(models->errorMessage(), "Downloading model files...");
  for (int tick = 0; tick < 96; ++tick) loop.advance(0.1);

  // 0 is already the bar's value; then 0.01 at once and 0.01 more every 0.1 s. Adding 0.01 to
  // 0.94 gives slightly more than 0.95, so the bar drops to 0.1 without showing 0.95.
  ASSERT_EQ(progress.values.size(), 97u);
  EXPECT_EQ(progress.values[0], 0.01);
  EXPECT_NEAR(progress.values[93], 0.94, 1e-9);
  EXPECT_EQ(progress.values[94], 0.1);
  EXPECT_NEAR(progress.values[95], 0.11, 1e-9);
  EXPECT_EQ(*std::max_element(progress.values.begin(), progress.values.end()), progress.values[93]);
  EXPECT_EQ(models->errorMessage(), "Downloading model files...");

  store.gate.open();
  finish(load);
  EXPECT_EQ(store.downloadCalls, 1);
  EXPECT_EQ(models->modelState(), ModelState::ready);
  EXPECT_EQ(console.outLines().front(), "📥 Downloading model: V3 (Multilingual - 100+ Languages)");
}

// With the checkpoint's bytes reported, the bar shows them instead of the simulated progress,
// and the page has the bytes to show beside it.
TEST_F(ModelLoaderTest, ADownloadsReportedBytesMoveTheBarInsteadOfTheSimulatedProgress) {
  create();
  ProgressLog progress(*models);
  store.progressReports = {
      {.fractionCompleted = 0.0, .phase = velnor::DownloadPhase::listing()},
      {.fractionCompleted = 0.1,
       .phase = velnor::DownloadPhase::downloading(0, 1),
       .receivedBytes = 500,
       .totalBytes = 2500},
      {.fractionCompleted = 0.25,
       .phase = velnor::DownloadPhase::downloading(0, 1),
       .receivedBytes = 1250,
       .totalBytes = 2500},
  };
  store.gate.close();

  auto& load = keep(loader->ensureModelLoaded());
  EXPECT_EQ(models->modelState(), ModelState::downloading);
  EXPECT_EQ(progress.values, (std::vector<double>{0.01})) << "simulated until bytes arrive";
  ASSERT_TRUE(loop.runUntil([&] { return models->receivedBytes() == 1250; }));
  EXPECT_EQ(models->totalBytes(), 2500);
  EXPECT_EQ(progress.values, (std::vector<double>{0.01, 0.2, 0.5}));
  for (int tick = 0; tick < 10; ++tick) loop.advance(0.1);
  EXPECT_EQ(progress.values.back(), 0.5) << "the simulated progress has stopped";
  EXPECT_EQ(models->errorMessage(), "Downloading model files...");

  store.gate.open();
  finish(load);
  EXPECT_EQ(models->modelState(), ModelState::ready);
  EXPECT_EQ(models->downloadProgress(), 1.0);

  // The next download starts without the last one's bytes.
  preferences.setString("selectedModelVersion", "V3 (Multilingual - 100+ Languages)");
  models->setSelectedModelVersion(ParakeetModelVersion::v3Multilingual);
  store.progressReports.clear();
  store.gate.close();
  auto& next = keep(loader->ensureModelLoaded());
  EXPECT_EQ(models->modelState(), ModelState::downloading);
  EXPECT_EQ(models->totalBytes(), 0);
  EXPECT_EQ(models->receivedBytes(), 0);
  store.gate.open();
  finish(next);
}

TEST_F(ModelLoaderTest, FailureSetsBothTextsAndTheNextCheckTriesAgain) {
  create();
  store.failNextLoad("The network connection was lost.");
  ProgressLog progress(*models);

  finish(loader->ensureModelLoaded());

  EXPECT_EQ(models->modelState(), ModelState::error);
  EXPECT_EQ(models->errorMessage(), "Failed to load model: The network connection was lost.");
  EXPECT_EQ(lastShown(), models->errorMessage());
  EXPECT_EQ(console.outLines().back(),
            "❌ Model load failed: Full: The network connection was lost.");
  const size_t changes = progress.values.size();
  loop.advance(0.5);
  EXPECT_EQ(progress.values.size(), changes);  // the simulated progress has stopped

  finish(loader->ensureModelLoaded());
  EXPECT_EQ(store.downloadCalls, 2);
  EXPECT_EQ(models->modelState(), ModelState::ready);
  EXPECT_TRUE(lastShown().isEmpty());
}

// A model that arrived but cannot be imported, or does not fit on the disk, says so in its own
// sentence.
TEST_F(ModelLoaderTest, UnusableDownloadIsShownAsItsOwnSentence) {
  struct Case {
    murmel::EngineError::Code code;
    std::string sentence;
  };
  for (const Case& c :
       {Case{murmel::EngineError::Code::modelUnusable,
             "The downloaded model cannot be used: the tokenizer has 12 pieces; Parakeet TDT v2 "
             "has 1024 and v3 has 8192"},
        Case{murmel::EngineError::Code::diskFull,
             "Not enough disk space for the model: it needs about 384 KB in /models, where 32 KB "
             "are free. The downloaded model is kept for the next attempt."}}) {
    SCOPED_TRACE(c.sentence);
    create();
    store.failNextLoad(c.sentence, c.code);
    finish(loader->ensureModelLoaded());
    EXPECT_EQ(models->modelState(), ModelState::error);
    EXPECT_EQ(models->errorMessage(), QString::fromStdString(c.sentence));
    EXPECT_EQ(lastShown(), models->errorMessage());
    EXPECT_EQ(console.outLines().back(), "❌ Model load failed: Full: " + c.sentence);
  }
}

TEST_F(ModelLoaderTest, LoadedVersionReturnsAtOnceWithoutLinesOrChanges) {
  createLoaded();
  ProgressLog progress(*models);
  QSignalSpy state(models.get(), &murmel::ModelManager::modelStateChanged);
  auto task = loader->ensureModelLoaded();
  EXPECT_TRUE(task.isDone());
  EXPECT_TRUE(console.outLines().empty());
  EXPECT_TRUE(progress.values.empty());
  EXPECT_EQ(state.count(), 0);
  EXPECT_EQ(store.loadCalls, 1);
}

TEST_F(ModelLoaderTest, SecondCallerAwaitsTheRunningLoad) {
  store.setCached(AsrModelVersion::v2, true);
  create();
  store.gate.close();
  auto& first = keep(loader->ensureModelLoaded());
  auto& second = keep(loader->ensureModelLoaded());
  ASSERT_TRUE(store.gate.waitForWaiter());
  loop.runPosted();
  EXPECT_FALSE(second.isDone());

  store.gate.open();
  finish(second);
  EXPECT_TRUE(first.isDone());
  EXPECT_EQ(store.loadCalls, 1);
  EXPECT_EQ(recognizers.batch.size(), 1u);
  EXPECT_EQ(console.count("📂 Model cached, loading: V2 (English)"), 1u);
}

// A download runs on a thread of its own, not in the engine worker's queue (a dictation on the
// model already loaded must not wait behind it), with a stop token that quitting stops.
TEST_F(ModelLoaderTest, DownloadRunsBesideTheEngineWorkWithAStopToken) {
  create();
  store.gate.close();
  auto& load = keep(loader->ensureModelLoaded());
  ASSERT_TRUE(store.gate.waitForWaiter());

  // Set on the engine worker's thread, read on this one.
  std::atomic<bool> engineWorkRan = false;
  auto engineWork = platform::offMain(loop, [&engineWorkRan] { engineWorkRan = true; });
  engineWork.await_suspend(std::noop_coroutine());
  EXPECT_TRUE(loop.runUntil([&] { return engineWorkRan.load(); })) << "held back by the download";
  EXPECT_TRUE(store.lastStopToken().stop_possible());
  EXPECT_FALSE(store.lastStopToken().stop_requested());

  store.gate.open();
  finish(load);
  EXPECT_EQ(models->modelState(), ModelState::ready);
}

TEST_F(ModelLoaderTest, FailedLoadOfANewVersionKeepsTheOldRecogniserAndModelsTogether) {
  store.setCached(AsrModelVersion::v3, true);
  createLoaded();
  auto v2Recognizer = loader->batchRecognizer();
  auto v2Models = loader->loadedModels();

  models->setSelectedModelVersion(ParakeetModelVersion::v3Multilingual);
  recognizers.initializeFailures.push_back("Decoder missing");
  finish(loader->ensureModelLoaded());
  EXPECT_EQ(models->modelState(), ModelState::error);
  EXPECT_EQ(lastShown(), "Failed to load model: Decoder missing");
  EXPECT_EQ(loader->batchRecognizer(), v2Recognizer);
  EXPECT_EQ(loader->loadedModels(), v2Models);

  finish(loader->ensureModelLoaded());
  EXPECT_EQ(models->modelState(), ModelState::ready);
  EXPECT_EQ(recognizers.batch.back()->version(), AsrModelVersion::v3);
  EXPECT_EQ(loader->batchRecognizer(), recognizers.batch.back());
  EXPECT_EQ(loader->loadedModels()->version, AsrModelVersion::v3);
}

TEST_F(ModelLoaderTest, LoadEndingAfterTheSelectionChangedDoesNotReportTheNewSelectionReady) {
  store.setCached(AsrModelVersion::v2, true);
  create();
  store.gate.close();
  auto& load = keep(loader->ensureModelLoaded());
  ASSERT_TRUE(store.gate.waitForWaiter());

  models->setSelectedModelVersion(ParakeetModelVersion::v3Multilingual);
  models->checkCachedModelState();
  EXPECT_EQ(models->modelState(), ModelState::notDownloaded);
  ProgressLog progress(*models);
  loop.advance(0.5);
  EXPECT_TRUE(progress.values.empty());  // the bar no longer belongs to the v2 load

  store.gate.open();
  finish(load);
  EXPECT_EQ(models->modelState(), ModelState::notDownloaded);
  EXPECT_TRUE(progress.values.empty());

  // v2 is loaded all the same: switching back shows it ready and loads nothing.
  models->setSelectedModelVersion(ParakeetModelVersion::v2);
  models->checkCachedModelState();
  EXPECT_EQ(models->modelState(), ModelState::ready);
  finish(loader->ensureModelLoaded());
  EXPECT_EQ(store.loadCalls, 1);
}

}  // namespace

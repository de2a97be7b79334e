/*
 * Tests the recognition engine against a fake hub that serves a synthetic tone checkpoint. The
 * model store downloads and caches that checkpoint, and batch and live recognizers turn a
 * synthesized utterance into its exact text. Engine failures are mapped into EngineError codes and
 * descriptions. The fixture's store and recognizers share the manual main loop, so posted work
 * such as progress callbacks and live updates runs only when a test calls runPosted or runUntil.
 * The EngineErrorTest cases need no fixture: they pass exceptions to EngineError::from and compare
 * the code, the full description and the localized description.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

#include "Platform/Audio/PcmBuffer.h"
#include "Platform/MainLoop/Await.h"
#include "Platform/MainLoop/Task.h"
#include "Sources/Recognition/EngineError.h"
#include "Sources/Recognition/LiveDictationSettings.h"
#include "Sources/Recognition/VelnorModelStore.h"
#include "Sources/Recognition/VelnorRecognizers.h"
#include "Tests/Support/App/ManualLoopFixture.h"
#include "Tests/Support/ModelCacheSupport.h"
#include "Tests/Support/ToneAsrModels.h"
#include "Tests/Support/ToneModel.h"
#include "Tests/Support/ToneNemo.h"
#include "Velnor/ASR/ASRError.h"
#include "Velnor/ModelStore/AsrModelsError.h"
#include "Velnor/ModelStore/DownloadProgress.h"
#include "Velnor/ModelStore/DownloadUtils.h"
#include "Velnor/ModelStore/NemoImportError.h"
#include "Velnor/Shared/CancellationError.h"

namespace {

using murmel::EngineError;
using velnor::AsrModelVersion;
namespace fs = std::filesystem;

// The words of the tone checkpoint the hub serves.
const std::vector<testsupport::ToneWord>& toneWords() {
  // A function-local static, built on the first call and shared by every later caller, so the
  // returned reference stays valid for the whole run.
  static const auto words = testsupport::toneNemoWords(testsupport::ToneModelVersion::v3);
  return words;
}

// The dictation's live settings. With 1 s chunks every other window starts half an encoder frame
// off the tone model's grid; the utterance below places its words where the windows on the grid
// hear them.
velnor::StreamingAsrConfig toneLiveSettings() {
  return murmel::liveDictationSettings();
}

// Splits the samples into mono 16 kHz float buffers of at most 4096 frames, the way a microphone
// delivers them; 10000 samples become buffers of 4096, 4096 and 1808 frames.
std::vector<std::shared_ptr<const platform::PcmBuffer>> microphoneBuffers(
    const std::vector<float>& samples) {
  const platform::AudioFormat format(platform::AudioCommonFormat::pcmFormatFloat32, 16000, 1,
                                     false);
  constexpr uint32_t frames = 4096;
  std::vector<std::shared_ptr<const platform::PcmBuffer>> buffers;
  for (size_t at = 0; at < samples.size(); at += frames) {
    auto count = static_cast<uint32_t>(std::min<size_t>(frames, samples.size() - at));
    // Every buffer is allocated with room for 4096 frames, and setFrameLength then marks how many
    // of them hold samples, so the last buffer is only partly filled.
    auto buffer = platform::PcmBuffer::make(format, frames);
    buffer->setFrameLength(count);
    std::copy_n(samples.begin() + static_cast<long>(at), count, buffer->floatChannelData()[0]);
    buffers.push_back(std::move(buffer));
  }
  return buffers;
}

// The engine's cache in a temporary data folder and a fake hub that serves the tone model's
// checkpoint as the v3 repository.
class EngineBoundaryTest : public testsupport::ManualLoopTest {
 protected:
  // Members are constructed in declaration order, so the temporary data folder and the hub exist
  // before the model store and the recognizers are built.
  testsupport::ModelStoreEnvironment environment;
  murmel::VelnorModelStore modelStore{loop};
  murmel::VelnorRecognizers recognizers{loop};
  testsupport::ToneUtterance utterance =
      testsupport::synthesize(toneWords(), {11, 1, 8, 6, 14, 9}, {8, 8, 6, 17, 24});
  // Depends on utterance, declared just above it: the expected text is made from the tone words of
  // the tokens the synthesized audio carries.
  std::string expectedText = testsupport::toneText(toneWords(), utterance.tokens);

  // Fetches and loads the v3 models through the store on each call; in a fresh fixture this goes
  // to the fake hub.
  std::shared_ptr<const velnor::AsrModels> downloadedModels() {
    return modelStore.downloadAndLoad(AsrModelVersion::v3);
  }
};

TEST_F(EngineBoundaryTest, DownloadsThroughTheHubOnceThenLoadsFromTheCacheWithProgress) {
  fs::path cache = modelStore.cacheDirectory(AsrModelVersion::v3);
  EXPECT_EQ(cache.parent_path(), environment.models());
  EXPECT_FALSE(modelStore.modelsExist(cache, AsrModelVersion::v3));

  std::vector<double> fractions;
  std::int64_t receivedBytes = 0;
  std::int64_t totalBytes = 0;
  bool onMainThread = true;
  auto downloaded = modelStore.downloadAndLoad(
      AsrModelVersion::v3, [&](const velnor::DownloadProgress& progress) {
        // Latches to false as soon as any callback runs off the main thread.
        onMainThread = onMainThread && loop.isMainThread();
        fractions.push_back(progress.fractionCompleted);
        // Keeps the largest values seen rather than the last ones, so the check below only needs
        // some report to have reached the full size.
        receivedBytes = std::max(receivedBytes, progress.receivedBytes);
        totalBytes = std::max(totalBytes, progress.totalBytes);
      });
  EXPECT_EQ(downloaded->version, AsrModelVersion::v3);
  EXPECT_TRUE(modelStore.modelsExist(cache, AsrModelVersion::v3));
  int served = environment.fileRequests();
  EXPECT_GT(served, 0);
  // downloadAndLoad has returned with the files in place, but its progress reports are still
  // posted and waiting on the loop.
  EXPECT_TRUE(fractions.empty()) << "progress arrives through the main loop";
  loop.runPosted();
  ASSERT_FALSE(fractions.empty());
  EXPECT_TRUE(onMainThread);
  for (double fraction : fractions) {
    EXPECT_GE(fraction, 0.0);
    EXPECT_LE(fraction, 1.0);
  }
  // The checkpoint's bytes come along, up to its whole size.
  EXPECT_GT(totalBytes, 0);
  // The largest byte count received equals the total, so the whole checkpoint was reported.
  EXPECT_EQ(receivedBytes, totalBytes);

  // The files are already on disk, so an unchanged request count shows this load reads only the
  // cache.
  auto cached = modelStore.loadFromCache(AsrModelVersion::v3);
  EXPECT_EQ(cached->version, AsrModelVersion::v3);
  EXPECT_EQ(environment.fileRequests(), served) << "nothing fetched again";
  // A separate model object proves the cache load built new models rather than handing back the
  // downloaded instance.
  EXPECT_NE(cached, downloaded);
}

TEST_F(EngineBoundaryTest, BatchRecognitionOffTheMainThreadGivesTheExactText) {
  auto recognizer = recognizers.makeBatchRecognizer();
  std::optional<std::string> text;
  // Each step runs off the main thread through offMain, and the coroutine resumes on the loop
  // between steps, so the models are loaded before initialize and initialize finishes before
  // transcribe.
  auto dictation = [&]() -> platform::Task<> {
    auto models = co_await platform::offMain(loop, [&] { return downloadedModels(); });
    co_await platform::offMain(loop, [&] { recognizer->initialize(models); });
    text =
        co_await platform::offMain(loop, [&] { return recognizer->transcribe(utterance.samples); });
  };
  auto task = dictation();
  // runUntil drives the loop until the coroutine completes; the assertion stops the test if it
  // returns false before the task is done.
  ASSERT_TRUE(loop.runUntil([&] { return task.isDone(); }));
  EXPECT_EQ(text, expectedText);
}

TEST_F(EngineBoundaryTest, LiveRecognitionSendsUpdatesToTheMainThreadAndEndsWithTheExactText) {
  auto models = downloadedModels();
  auto live = recognizers.makeLiveRecognizer(toneLiveSettings());
  std::vector<std::pair<std::string, std::string>> updates;
  bool onMainThread = true;
  // The third argument is ignored; each update is stored as its confirmed text and its latest
  // text.
  live->setUpdateHandler([&](std::string confirmed, std::string update, bool) {
    onMainThread = onMainThread && loop.isMainThread();
    updates.emplace_back(std::move(confirmed), std::move(update));
  });
  live->start(models);
  for (const auto& buffer : microphoneBuffers(utterance.samples)) live->streamAudio(buffer);
  // finish returns the final text directly, while the updates sent during streaming stay posted
  // until runPosted below.
  EXPECT_EQ(live->finish(), expectedText);

  loop.runPosted();
  ASSERT_FALSE(updates.empty());
  EXPECT_TRUE(onMainThread);
  std::string heard;
  // Updates are partial hypotheses, so the test joins the non-empty ones and looks for one spoken
  // word instead of the exact text.
  for (const auto& [confirmed, update] : updates) heard += update.empty() ? "" : update + " ";
  EXPECT_NE(heard.find("eleven"), std::string::npos) << heard;
}

TEST_F(EngineBoundaryTest, EngineFailuresArriveAsACodeAndTheEnginesDescription) {
  auto models = downloadedModels();
  struct Row {
    const char* name;
    std::function<void()> call;
    EngineError::Code code;
    std::string description;
  };
  // Each row holds a call that must throw an EngineError, the code it must carry and the engine's
  // description; an empty description skips the description check.
  const Row rows[] = {
      {"transcribe before initialize",
       [&] { recognizers.makeBatchRecognizer()->transcribe(utterance.samples); },
       EngineError::Code::notInitialized, velnor::ASRError::notInitialized().what()},
      {"less than a second of audio",
       [&] {
         auto recognizer = recognizers.makeBatchRecognizer();
         recognizer->initialize(models);
         // 8000 samples at 16 kHz is half a second of silence, shorter than the one second the row
         // names.
         recognizer->transcribe(std::vector<float>(8000, 0.0f));
       },
       EngineError::Code::invalidAudio, velnor::ASRError::invalidAudioData().what()},
      {"live settings that cannot work",
       [&] {
         auto settings = toneLiveSettings();
         settings.chunkSeconds = 0;
         recognizers.makeLiveRecognizer(settings);
       },
       EngineError::Code::recognitionFailed, ""},
      {"live finish after cancel",
       [&] {
         auto live = recognizers.makeLiveRecognizer(toneLiveSettings());
         live->start(models);
         live->cancel();
         live->finish();
       },
       EngineError::Code::cancelled, velnor::CancellationError().what()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      row.call();
      // Records the failure without aborting, so the remaining rows still run.
      ADD_FAILURE() << "no error";
    } catch (const EngineError& error) {
      EXPECT_EQ(error.code(), row.code);
      if (!row.description.empty()) {
        EXPECT_EQ(error.localizedDescription(), row.description);
      }
      EXPECT_FALSE(error.fullDescription().empty());
    }
  }
}

TEST_F(EngineBoundaryTest, AFailedDownloadIsADownloadFailure) {
  // The hub answers 404 for the v3 checkpoint file, so the download fails before anything is
  // loaded.
  environment.hub().answerStatus(environment.checkpointPath(AsrModelVersion::v3), 404);
  try {
    modelStore.downloadAndLoad(AsrModelVersion::v3);
    FAIL() << "loaded without the checkpoint";
  } catch (const EngineError& error) {
    EXPECT_EQ(error.code(), EngineError::Code::downloadFailed);
    // The full description names the checkpoint file that could not be fetched.
    EXPECT_NE(error.fullDescription().find("parakeet-tdt-0.6b-v3.nemo"), std::string::npos)
        << error.fullDescription();
  }
}

TEST(EngineErrorTest, EachEngineErrorKeepsItsDescriptionAndNamesItsCase) {
  struct Row {
    std::exception_ptr thrown;
    EngineError::Code code;
    std::string full;
  };
  using Hub = velnor::DownloadUtils::HuggingFaceDownloadError;
  const Row rows[] = {
      {std::make_exception_ptr(velnor::AsrModelsError::modelNotFound("Encoder.mlmodelc", "/m")),
       EngineError::Code::modelNotFound, R"(modelNotFound("Encoder.mlmodelc", "/m"))"},
      {std::make_exception_ptr(velnor::AsrModelsError::loadingFailed("bad")),
       EngineError::Code::loadFailed, R"(loadingFailed("bad"))"},
      {std::make_exception_ptr(Hub::rateLimited(429, "slow down")),
       EngineError::Code::downloadFailed, R"(rateLimited(statusCode: 429, message: "slow down"))"},
      {std::make_exception_ptr(Hub::modelNotFound("vocab.json")), EngineError::Code::modelNotFound,
       R"(modelNotFound("vocab.json"))"},
      {std::make_exception_ptr(velnor::ASRError::processingFailed("Invalid encoder output")),
       EngineError::Code::recognitionFailed, R"(processingFailed("Invalid encoder output"))"},
      {std::make_exception_ptr(velnor::CancellationError()), EngineError::Code::cancelled,
       "cancelled"},
      {std::make_exception_ptr(std::runtime_error("disk full")), EngineError::Code::loadFailed,
       "disk full"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.full);
    // loadFailed is the fallback code; the plain runtime_error row shows an exception the engine
    // does not know ending up with it.
    EngineError error = EngineError::from(row.thrown, EngineError::Code::loadFailed);
    EXPECT_EQ(error.code(), row.code);
    EXPECT_EQ(error.fullDescription(), row.full);
    try {
      std::rethrow_exception(row.thrown);
    } catch (const std::exception& original) {
      // Rethrowing the stored exception gives the original message, which the localized
      // description must repeat unchanged.
      EXPECT_EQ(error.localizedDescription(), original.what());
    }
  }
}

// A checkpoint that cannot be imported is a model of its own kind of failure, whose sentence
// says that the download arrived but cannot be used.
TEST(EngineErrorTest, ImportFailureSaysTheDownloadedModelCannotBeUsed) {
  const EngineError error = EngineError::from(
      std::make_exception_ptr(velnor::NemoImportError::unsupportedModel("key \"x\" is unknown")));
  EXPECT_EQ(error.code(), EngineError::Code::modelUnusable);
  EXPECT_EQ(error.localizedDescription(),
            "The downloaded model cannot be used: key \"x\" is unknown");
  // The full description puts the message between quotes exactly as it came, including its own
  // quotes.
  EXPECT_EQ(error.fullDescription(), R"(modelUnusable("key "x" is unknown"))");
}

// A checkpoint that does not fit on the disk once imported is fine: the sentence says how much room
// the model needs and that the download is kept.
TEST(EngineErrorTest, ImportOntoAFullDiskSaysTheRoomNeeded) {
  const EngineError error = EngineError::from(
      std::make_exception_ptr(velnor::NemoImportError::noSpace(384 << 10, "/no/such/disk")));
  EXPECT_EQ(error.code(), EngineError::Code::diskFull);
  EXPECT_EQ(error.localizedDescription(),
            "Not enough disk space for the model: it needs about 384 KB in /no/such/disk. The "
            "downloaded model is kept for the next attempt.");
  EXPECT_EQ(
      error.fullDescription(),
      R"(noSpace("not enough disk space for the model: it needs about 384 KB in /no/such/disk"))");
}

}  // namespace

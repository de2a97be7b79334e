/*
 * Tests AsrModels, which finds, downloads and loads the four speech networks and the vocabulary
 * for a model version. The tests run against a temporary data folder and a fake hub that serves
 * checkpoints. The fixture's store provides the models folder and a record of hub requests, and
 * its log capture lets tests check messages by their source. The tests cover configuration
 * defaults, error texts, where caches live, when a cache counts as complete, downloading with and
 * without force, and loading with default or given compute units. One test goes from an empty
 * cache to running networks in a single call.
 */
#include "Velnor/ModelStore/AsrModels.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Tests/Support/ModelCacheSupport.h"
#include "Tests/Support/ToneModel.h"
#include "Tests/Support/ToneNemo.h"
#include "Velnor/ModelStore/DownloadUtils.h"

namespace velnor {
namespace {

namespace fs = std::filesystem;

// The folder names of the two versions' caches under the models folder, as defaultCacheDirectory
// returns them.
const std::string v3Folder = "parakeet-tdt-0.6b-v3";
const std::string v2Folder = "parakeet-tdt-0.6b-v2";

// A temporary data folder and a fake hub serving both repositories' checkpoints.
class AsrModelsTest : public ::testing::Test {
 protected:
  testsupport::ModelStoreEnvironment store;
  // Members are initialised in declaration order, so store exists before v3Cache reads its models
  // folder.
  const fs::path v3Cache = store.models() / v3Folder;
  // The capture starts with the fixture, so an expectation of no messages covers the whole test.
  testsupport::LogCapture log;
};

TEST_F(AsrModelsTest, DefaultConfigurationIsNewEachTimeWithNeuralEngineUnits) {
  auto first = AsrModels::defaultConfiguration();
  auto second = AsrModels::defaultConfiguration();
  // EXPECT_NE compares the shared pointers, so the two calls must return distinct objects.
  EXPECT_NE(first, second);
  EXPECT_EQ(first->computeUnits, mlrt::MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(first->allowLowPrecisionAccumulationOnGPU);
}

TEST_F(AsrModelsTest, PredictionOptionsAreNewEachTimeWithoutBackings) {
  auto first = AsrModels::optimizedPredictionOptions();
  EXPECT_NE(first, AsrModels::optimizedPredictionOptions());
  EXPECT_TRUE(first->outputBackings.empty());
}

TEST_F(AsrModelsTest, ErrorTextsNameTheirDetails) {
  const std::vector<std::pair<AsrModelsError, std::string>> cases = {
      {AsrModelsError::modelNotFound("parakeet_vocab.json", "/m/v3/parakeet_vocab.json"),
       "ASR model 'parakeet_vocab.json' not found at: /m/v3/parakeet_vocab.json"},
      {AsrModelsError::downloadFailed("x"), "Failed to download ASR models: x"},
      {AsrModelsError::loadingFailed("Vocabulary parsing failed"),
       "Failed to load ASR models: Vocabulary parsing failed"},
      {AsrModelsError::modelCompilationFailed("y"),
       "Failed to compile ASR models: y. Try deleting the models and re-downloading."}};
  // For each error, localizedDescription and what() must give the same text, with the details
  // filled in.
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.localizedDescription(), text);
    EXPECT_EQ(std::string(error.what()), text);
  }
}

TEST_F(AsrModelsTest, VersionsMapToTheirRepositories) {
  EXPECT_EQ(AsrModelVersion(AsrModelVersion::v3).repo(), Repo::parakeet);
  EXPECT_EQ(AsrModelVersion(AsrModelVersion::v2).repo(), Repo::parakeetV2);
}

TEST_F(AsrModelsTest, DefaultCacheDirectoryLiesInTheDataFolder) {
  EXPECT_EQ(AsrModels::defaultCacheDirectory(), store.models() / v3Folder);
  EXPECT_EQ(AsrModels::defaultCacheDirectory(AsrModelVersion::v2), store.models() / v2Folder);
  // Only paths are computed: the models folder must still not exist afterwards.
  EXPECT_FALSE(fs::exists(store.models()));
}

struct PresenceCase {
  std::string name;
  void (*change)(const fs::path& repository);
  bool present;
};

TEST_F(AsrModelsTest, ModelsExistNeedsFourBundlesAndTheVocabulary) {
  const std::vector<PresenceCase> cases = {
      {"complete", [](const fs::path&) {}, true},
      {"no vocabulary", [](const fs::path& r) { fs::remove(r / "parakeet_vocab.json"); }, false},
      {"no decoder", [](const fs::path& r) { fs::remove_all(r / "Decoder.mlmodelc"); }, false},
      {"file in place of a bundle",
       [](const fs::path& r) {
         fs::remove_all(r / "Encoder.mlmodelc");
         testsupport::writeTextFile(r / "Encoder.mlmodelc", "");
       },
       true},
  };
  // Each case starts from a complete repository and applies one change. A plain file under a
  // bundle's name still counts as present, so presence depends on the name existing, not on it
  // being a folder.
  for (const auto& presence : cases) {
    SCOPED_TRACE(presence.name);
    // Removing the whole models folder first keeps one case's change from reaching the next.
    fs::remove_all(store.models());
    testsupport::writePassThroughRepository(v3Cache);
    presence.change(v3Cache);
    EXPECT_EQ(AsrModels::modelsExist(v3Cache, AsrModelVersion::v3), presence.present);
    // Any folder beside the repository folder stands for it.
    EXPECT_EQ(AsrModels::modelsExist(store.models() / "elsewhere", AsrModelVersion::v3),
              presence.present);
    // The repository holds v3 files only, so asking for v2 on the same folder is false in every
    // case.
    EXPECT_FALSE(AsrModels::modelsExist(v3Cache, AsrModelVersion::v2));
  }
  // Presence checks must not log anything.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(AsrModelsTest, CompleteCacheIsLeftAlone) {
  testsupport::writePassThroughRepository(v3Cache);

  // With no arguments the download targets v3 in the default cache. A complete cache makes no hub
  // requests and logs only the two AsrModels lines.
  EXPECT_EQ(AsrModels::download(), v3Cache);

  EXPECT_TRUE(store.hub().requestPaths().empty());
  EXPECT_EQ(log.messages("AsrModels"),
            (std::vector<std::string>{"Downloading ASR models to: " + v3Cache.string(),
                                      "ASR models already present at: " + v3Cache.string()}));
  EXPECT_TRUE(log.messages("DownloadUtils").empty());
}

TEST_F(AsrModelsTest, EmptyCacheIsFetchedAndEveryNetworkLoadedOnce) {
  std::vector<DownloadUtils::DownloadProgress> reports;
  // An empty cache with version v2 and no force: the checkpoint is fetched, the DownloadUtils log
  // must show each of the four networks loaded once, and progress is reported at least once.
  const auto target =
      AsrModels::download(std::nullopt, false, AsrModelVersion::v2,
                          [&](const DownloadUtils::DownloadProgress& p) { reports.push_back(p); });

  EXPECT_EQ(target, store.models() / v2Folder);
  EXPECT_TRUE(AsrModels::modelsExist(target, AsrModelVersion::v2));
  EXPECT_EQ(log.count("DownloadUtils", "Loaded model "), 4);
  EXPECT_EQ(log.messages("AsrModels").back(), "Successfully downloaded ASR models");
  EXPECT_FALSE(reports.empty());
}

// Forcing a download replaces the repository folder that is fetched, never the folder the
// caller named when that is only its neighbour.
TEST_F(AsrModelsTest, ForceReplacesOnlyTheRepositoryFolder) {
  const fs::path mine = store.models() / "mine";
  testsupport::writeTextFile(mine / "keep.txt", "mine");
  testsupport::writePassThroughRepository(v3Cache);
  testsupport::writeTextFile(v3Cache / "stale.txt", "old");

  // Given mine, the download returns mine as it is while writing into v3Cache; with force, the
  // stale file there goes and mine's own file stays.
  EXPECT_EQ(AsrModels::download(mine, true), mine);

  EXPECT_TRUE(fs::exists(mine / "keep.txt"));
  EXPECT_FALSE(fs::exists(v3Cache / "stale.txt"));
  EXPECT_TRUE(AsrModels::modelsExist(v3Cache, AsrModelVersion::v3));
  EXPECT_GT(store.fileRequests(), 0);
}

TEST_F(AsrModelsTest, ForceOnMissingFolderDownloads) {
  // Force with nothing to replace must still download rather than fail.
  EXPECT_EQ(AsrModels::download(std::nullopt, true), v3Cache);
  EXPECT_TRUE(AsrModels::modelsExist(v3Cache, AsrModelVersion::v3));
}

TEST_F(AsrModelsTest, DefaultConfigurationPutsThePreprocessorOnTheCpu) {
  // The vocabulary JSON maps string ids to pieces. It loads as integer keys 0 to 2, and the log
  // reports 3 tokens.
  testsupport::writePassThroughRepository(v3Cache, R"({"0":"a","1":"b","2":"c"})");

  const auto models = AsrModels::loadFromCache();

  EXPECT_TRUE(store.hub().requestPaths().empty());
  EXPECT_EQ(models.version, AsrModelVersion::v3);
  EXPECT_TRUE(models.usesSplitFrontend());
  EXPECT_EQ(models.vocabulary, (AsrModels::Vocabulary{{0, "a"}, {1, "b"}, {2, "c"}}));
  EXPECT_EQ(models.configuration->computeUnits, mlrt::MLComputeUnits::cpuAndNeuralEngine);
  // By default only the preprocessor is moved to the CPU; the other three networks keep the
  // configured units.
  EXPECT_EQ(models.preprocessor->configuration()->computeUnits, mlrt::MLComputeUnits::cpuOnly);
  for (const auto& network : {models.encoder, models.decoder, models.joint}) {
    EXPECT_EQ(network->configuration()->computeUnits, mlrt::MLComputeUnits::cpuAndNeuralEngine);
  }
  // The log lines and their order are fixed: where the models load from, the units for the
  // preprocessor and encoder, the vocabulary size and path, then success.
  EXPECT_EQ(
      log.messages("AsrModels"),
      (std::vector<std::string>{
          "Loading ASR models from: " + v3Cache.string(),
          "Loaded Preprocessor.mlmodelc with compute units: CPU",
          "Loaded Encoder.mlmodelc with compute units: CPU",
          "Loaded vocabulary with 3 tokens from " + (v3Cache / "parakeet_vocab.json").string(),
          "Successfully loaded all ASR models with optimized compute units"}));
}

TEST_F(AsrModelsTest, GivenConfigurationIsKeptAndLogged) {
  testsupport::writePassThroughRepository(v3Cache);
  // Whatever units are asked for, the networks run on the CPU, and the line says so.
  const std::vector<std::pair<mlrt::MLComputeUnits, std::string>> cases = {
      {mlrt::MLComputeUnits::cpuOnly, "CPU"},
      {mlrt::MLComputeUnits::cpuAndGPU, "CPU"},
      {mlrt::MLComputeUnits::all, "CPU"},
      {static_cast<mlrt::MLComputeUnits>(7), "CPU"}};
  // The log is cleared for each case so each count sees only that case's load. The given
  // configuration object is kept as it is and the joint gets its units, including a value outside
  // the named units.
  for (const auto& [units, text] : cases) {
    log.clear();
    auto configuration = std::make_shared<mlrt::MLModelConfiguration>();
    configuration->computeUnits = units;

    const auto models = AsrModels::load(v3Cache, configuration);

    EXPECT_EQ(models.configuration, configuration);
    EXPECT_EQ(models.joint->configuration()->computeUnits, units);
    EXPECT_EQ(log.count("AsrModels", "Loaded Encoder.mlmodelc with compute units: " + text), 1)
        << text;
  }
}

TEST_F(AsrModelsTest, SiblingOfTheGivenFolderIsUsed) {
  testsupport::writePassThroughRepository(store.models() / v2Folder);
  // The trailing empty component makes the path end in a separator, but the log shows it without
  // one. The v2 sibling is loaded, and the given folder is never created.
  const fs::path given = store.models() / "somewhere" / "";

  const auto models = AsrModels::load(given, nullptr, AsrModelVersion::v2);

  EXPECT_EQ(models.version, AsrModelVersion::v2);
  EXPECT_EQ(log.messages("AsrModels").front(),
            "Loading ASR models from: " + (store.models() / "somewhere").string());
  EXPECT_FALSE(fs::exists(store.models() / "somewhere"));
}

// A cache that lost only its vocabulary is completed by the next load instead of failing at
// every attempt.
TEST_F(AsrModelsTest, MissingVocabularyIsFetchedAgain) {
  testsupport::writePassThroughRepository(v3Cache);
  fs::remove(v3Cache / "parakeet_vocab.json");
  ASSERT_FALSE(AsrModels::modelsExist(v3Cache, AsrModelVersion::v3));

  // downloadAndLoad sees the incomplete cache and makes exactly one file request; the loaded
  // vocabulary has 8192 entries.
  const auto models = AsrModels::downloadAndLoad();

  EXPECT_EQ(models.vocabulary.size(), 8192u);
  EXPECT_EQ(store.fileRequests(), 1);
}

TEST_F(AsrModelsTest, LoaderErrorsPassUnwrapped) {
  // The hub answers 404 for the v3 checkpoint, so loadFromCache on an empty cache has to download
  // and then fail.
  store.hub().answerStatus(store.checkpointPath(AsrModelVersion::v3), 404);

  try {
    AsrModels::loadFromCache();
    FAIL() << "loaded without the checkpoint";
  } catch (const DownloadUtils::HuggingFaceDownloadError& error) {
    EXPECT_EQ(error.code(), DownloadUtils::HuggingFaceDownloadError::Code::downloadFailed);
    EXPECT_EQ(error.path(), "parakeet-tdt-0.6b-v3.nemo");
  }
  // A failed fetch must log no network as loaded.
  EXPECT_EQ(log.count("AsrModels", "Loaded "), 0);
}

// The application's first launch: nothing cached, one call fetches the version's checkpoint from
// the hub, imports it and returns a set whose networks run.
TEST_F(AsrModelsTest, ToneModelGoesFromEmptyCacheToLoadedSetInOneCall) {
  const auto models = AsrModels::downloadAndLoad();

  EXPECT_TRUE(AsrModels::modelsExist(v3Cache, AsrModelVersion::v3));
  EXPECT_EQ(models.version, AsrModelVersion::v3);
  EXPECT_TRUE(
      models.preprocessor->modelDescription().inputDescriptionsByName.contains("audio_signal"));
  EXPECT_TRUE(models.decoder->modelDescription().inputDescriptionsByName.contains("targets"));
  EXPECT_TRUE(models.joint->modelDescription().inputDescriptionsByName.contains("encoder_step"));
  EXPECT_TRUE(models.encoder->modelDescription().outputDescriptionsByName.contains("encoder"));
  // Every token piece the tone checkpoint was built with must appear under its id in the loaded
  // vocabulary.
  for (const auto& word : testsupport::toneNemoWords(testsupport::ToneModelVersion::v3)) {
    for (const auto& token : word.tokens) {
      ASSERT_TRUE(models.vocabulary.contains(token.id)) << token.id;
      EXPECT_EQ(models.vocabulary.at(token.id), token.piece);
    }
  }

  // A batch of one with 16000 samples, with the length set to match, must give a mel output, which
  // shows the imported preprocessor runs.
  auto samples = mlrt::MLMultiArray::make({1, 16000}, mlrt::MLMultiArrayDataType::Float32);
  auto length = mlrt::MLMultiArray::make({1}, mlrt::MLMultiArrayDataType::Int32);
  length->setNumber(0, 16000);
  const auto output = models.preprocessor->prediction(mlrt::MLDictionaryFeatureProvider(
      {{"audio_signal", mlrt::MLFeatureValue::multiArray(samples)},
       {"audio_length", mlrt::MLFeatureValue::multiArray(length)}}));
  EXPECT_TRUE(output->featureValue("mel").has_value());
}

}  // namespace
}  // namespace velnor

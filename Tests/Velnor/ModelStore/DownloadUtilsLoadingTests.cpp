#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/FileError.h"
#include "Tests/Support/FakeHub.h"
#include "Tests/Support/ModelCacheSupport.h"
#include "Velnor/ModelStore/DownloadUtils.h"

namespace velnor {
namespace {

namespace fs = std::filesystem;
using testsupport::FakeHub;
using Phase = DownloadUtils::DownloadPhase;

const std::string repositoryId = "Brenlow/parakeet-tdt-0.6b-v3-coreml";
const std::string folderName = "parakeet-tdt-0.6b-v3-coreml";

class ModelLoadingTest : public ::testing::Test {
 protected:
  DownloadUtils::LoadedModels load(const std::vector<std::string>& names,
                                   const fs::path& directory) {
    return DownloadUtils::loadModels(
        Repo::parakeet, names, directory,
        {.computeUnits = mlrt::MLComputeUnits::cpuOnly,
         .progressHandler = [this](const DownloadUtils::DownloadProgress& progress) {
           std::lock_guard lock(mutex);
           reports.push_back(progress);
         }});
  }
  DownloadUtils::LoadedModels load(const std::vector<std::string>& names) {
    return load(names, models);
  }
  int requestsFor(const std::string& path) const { return store.requestsFor(path); }

  testsupport::ModelStoreEnvironment store;
  FakeHub& hub = store.hub();
  const fs::path hubRepository = store.hubRoot() / repositoryId;
  const fs::path models = store.models();
  const fs::path repository = models / folderName;
  testsupport::LogCapture log;
  std::mutex mutex;
  std::vector<DownloadUtils::DownloadProgress> reports;
};

TEST_F(ModelLoadingTest, CompleteCacheLoadsWithoutRequest) {
  testsupport::writePassThroughRepository(repository);

  const auto loaded = load({"Encoder.mlmodelc", "Decoder.mlmodelc"});

  EXPECT_TRUE(hub.requestPaths().empty());
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded.at("Encoder.mlmodelc")->configuration()->computeUnits,
            mlrt::MLComputeUnits::cpuOnly);
  EXPECT_TRUE(loaded.at("Decoder.mlmodelc")->configuration()->allowLowPrecisionAccumulationOnGPU);
  const std::vector<std::pair<double, Phase>> expected = {
      {0.5, Phase::downloading(0, 0)},
      {0.5, Phase::compiling("Encoder.mlmodelc")},
      {0.75, Phase::compiling("Decoder.mlmodelc")},
      {1.0, Phase::compiling("")}};
  ASSERT_EQ(reports.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_DOUBLE_EQ(reports[i].fractionCompleted, expected[i].first) << i;
    EXPECT_EQ(reports[i].phase, expected[i].second) << i;
  }
  const auto messages = log.messages("DownloadUtils");
  EXPECT_EQ(log.count("DownloadUtils", "Found " + folderName + " locally, no download needed"), 1);
  const std::regex compiled(R"(Loaded model (\S+) in \d+\.\d\d ms :: Linux .*, mem=.+)");
  std::vector<std::string> compiledNames;
  for (const auto& message : messages) {
    std::smatch match;
    if (std::regex_match(message, match, compiled)) compiledNames.push_back(match[1]);
  }
  EXPECT_EQ(compiledNames, (std::vector<std::string>{"Encoder.mlmodelc", "Decoder.mlmodelc"}));
}

TEST_F(ModelLoadingTest, EmptyCacheDownloadsThenLoads) {
  const auto loaded = load({"JointDecision.mlmodelc"}, models / "deeper" / "still");

  EXPECT_EQ(loaded.size(), 1u);
  const fs::path created = models / "deeper" / "still" / folderName;
  EXPECT_TRUE(fs::exists(created / "JointDecision.mlmodelc" / "coremldata.bin"));
  EXPECT_TRUE(fs::exists(created / "parakeet_vocab.json"));
  EXPECT_EQ(log.count("DownloadUtils", "Models not found in cache at " + created.string()), 1);
  EXPECT_EQ(log.count("DownloadUtils", "First load failed"), 0);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().phase, Phase::listing());
  EXPECT_DOUBLE_EQ(reports.back().fractionCompleted, 1.0);
}

TEST_F(ModelLoadingTest, EmptyNameListStillMakesTheRepositoryPresent) {
  EXPECT_TRUE(load({}).empty());
  EXPECT_TRUE(fs::exists(repository / "Preprocessor.mlmodelc" / "model.json"));
  ASSERT_FALSE(reports.empty());
  EXPECT_DOUBLE_EQ(reports.back().fractionCompleted, 1.0);
  EXPECT_EQ(reports.back().phase, Phase::compiling(""));
}

struct BrokenBundle {
  std::string name;
  void (*damage)(const fs::path& bundle);
  std::string firstError;
};

// The cached files themselves are bad: the folder goes and the second attempt fetches it again.
TEST_F(ModelLoadingTest, BrokenBundleIsDeletedAndFetchedAgain) {
  const std::vector<BrokenBundle> cases = {
      {"plain file",
       [](const fs::path& bundle) {
         fs::remove_all(bundle);
         testsupport::writeTextFile(bundle, "not a bundle");
       },
       "Model path is not a directory: Encoder.mlmodelc"},
      {"no marker", [](const fs::path& bundle) { fs::remove(bundle / "coremldata.bin"); },
       "Missing coremldata.bin in model: Encoder.mlmodelc"},
      {"foreign marker",
       [](const fs::path& bundle) {
         testsupport::writeTextFile(bundle / "coremldata.bin", "compiled elsewhere");
       },
       "Unsupported model bundle format: "},
  };
  for (const auto& broken : cases) {
    SCOPED_TRACE(broken.name);
    fs::remove_all(models);
    testsupport::writePassThroughRepository(repository);
    testsupport::writeTextFile(repository / "stale.json", "{}");
    broken.damage(repository / "Encoder.mlmodelc");
    log.clear();

    const auto loaded = load({"Encoder.mlmodelc"});

    EXPECT_EQ(loaded.size(), 1u);
    EXPECT_TRUE(fs::is_directory(repository / "Encoder.mlmodelc"));
    EXPECT_FALSE(fs::exists(repository / "stale.json"));
    EXPECT_EQ(log.count("DownloadUtils", "First load failed: " + broken.firstError), 1);
    EXPECT_EQ(log.count("DownloadUtils", "Deleting cache and re-downloading\u2026"), 1);
  }
}

TEST_F(ModelLoadingTest, MissingMarkerIsLoggedAtEveryAttempt) {
  fs::remove(hubRepository / "Decoder.mlmodelc" / "coremldata.bin");
  testsupport::writePassThroughRepository(repository);
  fs::remove(repository / "Decoder.mlmodelc" / "coremldata.bin");

  try {
    load({"Decoder.mlmodelc"});
    FAIL() << "loaded a bundle without its marker";
  } catch (const platform::FileError& error) {
    EXPECT_EQ(error.fileCode(), platform::FileError::Code::fileReadCorruptFile);
    EXPECT_EQ(error.path(), repository / "Decoder.mlmodelc" / "coremldata.bin");
    EXPECT_EQ(error.localizedDescription(), "Missing coremldata.bin in model: Decoder.mlmodelc");
  }
  const auto lines = log.lines();
  int errorLines = 0;
  for (const auto& line : lines) {
    if (line.level == "ERROR" && line.message == "Missing coremldata.bin in Decoder.mlmodelc") {
      ++errorLines;
    }
  }
  EXPECT_EQ(errorLines, 2);
}

TEST_F(ModelLoadingTest, NameThatNoDownloadBringsFailsBothAttempts) {
  testsupport::writePassThroughRepository(repository);

  try {
    load({"Missing.mlmodelc"});
    FAIL() << "loaded a bundle that does not exist";
  } catch (const platform::FileError& error) {
    EXPECT_EQ(error.fileCode(), platform::FileError::Code::fileNoSuchFile);
    EXPECT_EQ(error.path(), repository / "Missing.mlmodelc");
    EXPECT_EQ(std::string(error.what()), "Model file not found: Missing.mlmodelc");
  }
  EXPECT_EQ(log.count("DownloadUtils", "First load failed: Model file not found: Missing.mlmodelc"),
            1);
  EXPECT_EQ(log.count("DownloadUtils", "Deleting cache and re-downloading\u2026"), 1);
  // The deleted repository came back through the download of the second attempt.
  EXPECT_EQ(requestsFor(FakeHub::listingPath(repositoryId)), 1);
  EXPECT_TRUE(fs::exists(repository / "Encoder.mlmodelc" / "coremldata.bin"));
}

// A rate limit is the hub's fault, not the cache's: what arrived stays and is not fetched again.
TEST_F(ModelLoadingTest, RateLimitMidDownloadKeepsCompletedFiles) {
  const std::string limited = "JointDecision.mlmodelc/model.json";
  hub.answerStatus(FakeHub::filePath(repositoryId, limited), 429);

  try {
    load({"Encoder.mlmodelc"});
    FAIL() << "a rate-limited download succeeded";
  } catch (const DownloadUtils::HuggingFaceDownloadError& error) {
    EXPECT_EQ(error.code(), DownloadUtils::HuggingFaceDownloadError::Code::rateLimited);
    EXPECT_EQ(error.statusCode(), 429);
  }
  EXPECT_EQ(log.count("DownloadUtils",
                      "First load failed: Hugging Face rate limit encountered: "
                      "Rate limited while downloading " +
                          limited),
            1);
  EXPECT_EQ(log.count("DownloadUtils", "Deleting cache"), 0);
  EXPECT_TRUE(fs::exists(repository / "Decoder.mlmodelc" / "model.json"));
  EXPECT_TRUE(fs::exists(repository / "Encoder.mlmodelc" / "coremldata.bin"));
  EXPECT_FALSE(fs::exists(repository / limited));
  EXPECT_EQ(requestsFor(FakeHub::filePath(repositoryId, "Decoder.mlmodelc/model.json")), 1);
  EXPECT_EQ(requestsFor(FakeHub::filePath(repositoryId, limited)), 2);
}

// A cache that lost only its vocabulary is completed instead of failing at every load.
TEST_F(ModelLoadingTest, MissingVocabularyIsFetchedWithoutTheBundles) {
  testsupport::writePassThroughRepository(repository);
  fs::remove(repository / "parakeet_vocab.json");

  load({"Preprocessor.mlmodelc"});

  EXPECT_TRUE(fs::exists(repository / "parakeet_vocab.json"));
  EXPECT_EQ(store.fileRequests(), 1);
  EXPECT_EQ(requestsFor(FakeHub::filePath(repositoryId, "parakeet_vocab.json")), 1);
}

// Several first loads at once still write one host line. It runs in a child process, where no
// load has happened yet.
TEST_F(ModelLoadingTest, HostLineOncePerProcessEvenWithConcurrentLoads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::vector<std::thread> loads;
        for (int i = 0; i < 4; ++i) {
          const fs::path directory = models / ("parallel" + std::to_string(i));
          testsupport::writePassThroughRepository(directory / folderName);
          loads.emplace_back([directory] {
            DownloadUtils::loadModels(Repo::parakeet, {"Encoder.mlmodelc"}, directory,
                                      {.computeUnits = mlrt::MLComputeUnits::cpuOnly});
          });
        }
        for (auto& thread : loads) thread.join();
        DownloadUtils::loadModels(Repo::parakeet, {"Encoder.mlmodelc"}, models / "parallel0",
                                  {.computeUnits = mlrt::MLComputeUnits::cpuOnly});
        _exit(log.count("DownloadUtils", "Host environment: Linux ") == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velnor

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/FileError.h"
#include "Tests/Support/FakeHub.h"
#include "Tests/Support/ModelCacheSupport.h"
#include "Tests/Support/SmallFileSystem.h"
#include "Velnor/ModelStore/DownloadUtils.h"
#include "Velnor/ModelStore/NemoImportError.h"
#include "Velnor/Shared/CancellationError.h"

namespace velnor {
namespace {

namespace fs = std::filesystem;
using testsupport::FakeHub;
using Phase = DownloadUtils::DownloadPhase;
using AsrModelVersion = velnor::AsrModelVersion;

const std::string folderName = "parakeet-tdt-0.6b-v3";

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
  const std::string checkpoint = store.checkpointPath(AsrModelVersion::v3);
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

TEST_F(ModelLoadingTest, EmptyCacheDownloadsImportsThenLoads) {
  const auto loaded = load({"JointDecision.mlmodelc"}, models / "deeper" / "still");

  EXPECT_EQ(loaded.size(), 1u);
  const fs::path created = models / "deeper" / "still" / folderName;
  EXPECT_TRUE(fs::exists(created / "JointDecision.mlmodelc" / "coremldata.bin"));
  EXPECT_TRUE(fs::exists(created / "parakeet_vocab.json"));
  EXPECT_TRUE(fs::exists(created / "parakeet-tdt-0.6b-v3.nemo")) << "the weights are read from it";
  // The partial folder went once the import had taken the checkpoint.
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(models / "deeper" / "still")) {
    beside.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(beside, std::vector<std::string>{folderName});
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

// A bundle without its marker is said and fails the attempt; the second attempt meets the bundle
// the import brings instead.
TEST_F(ModelLoadingTest, MissingMarkerIsLoggedAndTheImportBringsTheBundleBack) {
  testsupport::writePassThroughRepository(repository);
  fs::remove(repository / "Decoder.mlmodelc" / "coremldata.bin");

  EXPECT_EQ(load({"Decoder.mlmodelc"}).size(), 1u);

  int errorLines = 0;
  for (const auto& line : log.lines()) {
    errorLines +=
        line.level == "ERROR" && line.message == "Missing coremldata.bin in Decoder.mlmodelc";
  }
  EXPECT_EQ(errorLines, 1);
  EXPECT_EQ(log.count("DownloadUtils",
                      "First load failed: Missing coremldata.bin in model: Decoder.mlmodelc"),
            1);
  EXPECT_TRUE(fs::exists(repository / "Decoder.mlmodelc" / "coremldata.bin"));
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
  EXPECT_EQ(requestsFor(FakeHub::listingPath(Repo(Repo::parakeet).remotePath())), 1);
  EXPECT_TRUE(fs::exists(repository / "Encoder.mlmodelc" / "coremldata.bin"));
}

// A rate limit is the hub's fault, not the cache's: nothing is deleted, the retry asks again.
TEST_F(ModelLoadingTest, RateLimitIsRetriedOnceWithoutDeleting) {
  hub.answerStatus(checkpoint, 429);
  testsupport::writeTextFile(repository / "kept.txt", "kept");

  try {
    load({"Encoder.mlmodelc"});
    FAIL() << "a rate-limited download succeeded";
  } catch (const DownloadUtils::HuggingFaceDownloadError& error) {
    EXPECT_EQ(error.code(), DownloadUtils::HuggingFaceDownloadError::Code::rateLimited);
    EXPECT_EQ(error.statusCode(), 429);
  }
  EXPECT_EQ(log.count("DownloadUtils",
                      "First load failed: Hugging Face rate limit encountered: "
                      "Rate limited while downloading parakeet-tdt-0.6b-v3.nemo"),
            1);
  EXPECT_EQ(log.count("DownloadUtils", "Deleting cache"), 0);
  EXPECT_EQ(log.count("DownloadUtils", "Keeping cached files and retrying\u2026"), 1);
  EXPECT_TRUE(fs::exists(repository / "kept.txt"));
  EXPECT_EQ(requestsFor(checkpoint), 2);
}

// A transfer that breaks off is the link's fault: the retry continues the partial file with a
// Range request, and the load succeeds.
TEST_F(ModelLoadingTest, BrokenTransferIsContinuedByTheRetry) {
  const auto size = fs::file_size(store.servedCheckpoint(AsrModelVersion::v3));
  hub.dropBody(checkpoint, size * 6 / 10);

  EXPECT_EQ(load({"Encoder.mlmodelc"}).size(), 1u);

  EXPECT_EQ(requestsFor(checkpoint), 2);
  EXPECT_EQ(hub.requests().back().header("Range"), "bytes=" + std::to_string(size * 6 / 10) + "-");
  EXPECT_EQ(log.count("DownloadUtils", "Keeping cached files and retrying\u2026"), 1);
  EXPECT_TRUE(fs::exists(repository / "parakeet-tdt-0.6b-v3.nemo"));
}

// A download stopped by its caller (the program quitting) ends with CancellationError at the next
// piece: no retry, nothing deleted, and what arrived stays for the next launch to continue.
TEST_F(ModelLoadingTest, StoppedDownloadIsNotRetriedAndKeepsWhatArrived) {
  hub.slowBody(checkpoint, std::chrono::milliseconds(200), 50);
  std::stop_source stop;
  const auto stopOnTheFirstBytes = [&](const DownloadUtils::DownloadProgress& progress) {
    if (progress.fractionCompleted > 0) stop.request_stop();
  };
  EXPECT_THROW(DownloadUtils::loadModels(Repo::parakeet, {"Encoder.mlmodelc"}, models,
                                         {.computeUnits = mlrt::MLComputeUnits::cpuOnly,
                                          .progressHandler = stopOnTheFirstBytes,
                                          .stopToken = stop.get_token()}),
               CancellationError);

  EXPECT_EQ(requestsFor(checkpoint), 1);
  EXPECT_EQ(log.count("DownloadUtils", "Keeping cached files and retrying\u2026"), 0);
  std::vector<fs::path> partials;
  for (const auto& entry : fs::recursive_directory_iterator(models / ".downloads")) {
    if (entry.path().extension() == ".part") partials.push_back(entry.path());
  }
  ASSERT_EQ(partials.size(), 1u);
  EXPECT_GT(fs::file_size(partials[0]), 0u);
  EXPECT_FALSE(fs::exists(repository));
}

// A cache that lost its vocabulary (or a bundle) keeps the checkpoint the bundles were imported
// from: the import runs again without a transfer.
TEST_F(ModelLoadingTest, IncompleteImportedCacheIsImportedAgainWithoutTransfer) {
  load({});
  fs::remove(repository / "parakeet_vocab.json");
  hub.clearRequests();
  log.clear();

  load({"Preprocessor.mlmodelc"});

  EXPECT_TRUE(fs::exists(repository / "parakeet_vocab.json"));
  EXPECT_EQ(store.fileRequests(), 0);
  EXPECT_EQ(log.count("DownloadUtils", "Models not found in cache at " + repository.string()), 1);
}

// The bundles and the vocabulary are made from the checkpoint kept in the repository folder: one
// that went missing or was damaged is made again from it, without the hub, and the folder with
// its intact checkpoint is never deleted.
TEST_F(ModelLoadingTest, LostBundleFilesAreImportedAgainFromTheIntactCheckpoint) {
  struct Damage {
    const char* name;
    void (*apply)(const fs::path& repository);
  };
  const std::vector<Damage> damages = {
      {"lost manifest",
       [](const fs::path& repository) {
         fs::remove(repository / "Encoder.mlmodelc" / "model.json");
       }},
      {"damaged manifest",
       [](const fs::path& repository) {
         testsupport::writeTextFile(repository / "Encoder.mlmodelc" / "model.json", "{");
       }},
      {"lost vocabulary",
       [](const fs::path& repository) { fs::remove(repository / "parakeet_vocab.json"); }},
      // As an older murmel left it: nothing to check the checkpoint against.
      {"lost stamp",
       [](const fs::path& repository) { fs::remove(repository / "imported_checkpoint.json"); }},
  };
  load({});
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    damage.apply(repository);
    const auto checkpoint = fs::status(repository / "parakeet-tdt-0.6b-v3.nemo");
    hub.clearRequests();
    log.clear();

    EXPECT_EQ(load({"Encoder.mlmodelc"}).size(), 1u);

    EXPECT_TRUE(hub.requestPaths().empty()) << "no request to the hub";
    EXPECT_EQ(log.count("DownloadUtils", "Importing the model again from " +
                                             (repository / "parakeet-tdt-0.6b-v3.nemo").string()),
              1);
    EXPECT_EQ(log.count("DownloadUtils", "Deleting cache"), 0);
    EXPECT_TRUE(fs::exists(repository / "parakeet_vocab.json"));
    EXPECT_TRUE(fs::exists(repository / "imported_checkpoint.json"));
    EXPECT_EQ(fs::status(repository / "parakeet-tdt-0.6b-v3.nemo").type(), checkpoint.type());
  }
}

// The bundles read their weights from the checkpoint, so a checkpoint changed after its import
// (written over in place, or replaced) makes the cached model damaged: it is imported again, and
// downloaded again where its bytes are bad.
TEST_F(ModelLoadingTest, CheckpointChangedAfterItsImportIsImportedAgainOrDownloadedAgain) {
  struct Change {
    const char* name;
    void (*apply)(const fs::path& checkpoint);
    bool bad;
  };
  const std::vector<Change> changes = {
      {"other bytes of the same size",
       [](const fs::path& checkpoint) {
         std::fstream file(checkpoint, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(static_cast<std::streamoff>(fs::file_size(checkpoint) / 2));
         file << std::string(4096, '\x55');
       },
       true},
      {"only its time",
       [](const fs::path& checkpoint) {
         fs::last_write_time(checkpoint, fs::last_write_time(checkpoint) - std::chrono::hours(1));
       },
       false},
      {"replaced by a copy",
       [](const fs::path& checkpoint) {
         const fs::path copy = checkpoint.string() + ".copy";
         fs::copy_file(checkpoint, copy);
         fs::rename(copy, checkpoint);
       },
       false},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    fs::remove_all(models);
    load({});
    const fs::path checkpoint = repository / "parakeet-tdt-0.6b-v3.nemo";
    change.apply(checkpoint);
    hub.clearRequests();
    log.clear();

    const auto loaded = load({"Decoder.mlmodelc"});

    EXPECT_EQ(loaded.size(), 1u);
    EXPECT_EQ(log.count("DownloadUtils", "The model's checkpoint " + checkpoint.string() +
                                             " was changed after its import; the cached model "
                                             "is damaged"),
              1);
    EXPECT_EQ(log.count("DownloadUtils", "Importing the model again from " + checkpoint.string()),
              1);
    EXPECT_EQ(log.count("DownloadUtils", "is damaged (model_weights.ckpt's record "),
              change.bad ? 1 : 0);
    EXPECT_EQ(requestsFor(this->checkpoint), change.bad ? 1 : 0);
    EXPECT_EQ(testsupport::contentOf(checkpoint),
              testsupport::contentOf(store.servedCheckpoint(AsrModelVersion::v3)));
    // Sound again: the next load finds it as it is.
    log.clear();
    load({"Decoder.mlmodelc"});
    EXPECT_EQ(log.count("DownloadUtils", "Found " + folderName + " locally, no download needed"),
              1);
  }
}

// A link the user made for the repository folder (the model on another disk) stays, whether the
// model is downloaded into it or its cached files are deleted and fetched again. On another file
// system (/dev/shm here, where it is one) the download is copied there, and its own copy goes.
TEST_F(ModelLoadingTest, UsersLinkForTheRepositoryFolderIsWrittenThrough) {
  testsupport::TemporaryDirectory temporary("murmel-other-disk");
  struct stat shm {
  }, here{};
  fs::create_directories(models);
  const bool shmIsAnotherDisk = ::stat("/dev/shm", &shm) == 0 &&
                                ::stat(models.c_str(), &here) == 0 && shm.st_dev != here.st_dev;
  const fs::path disk =
      shmIsAnotherDisk ? fs::path("/dev/shm") / temporary.path().filename() : temporary.path();
  const fs::path elsewhere = disk / "v3";
  fs::create_directories(disk);
  fs::create_directory_symlink(elsewhere, repository);

  EXPECT_EQ(load({"Encoder.mlmodelc"}).size(), 1u);
  ASSERT_TRUE(fs::is_symlink(repository));
  EXPECT_TRUE(fs::exists(elsewhere / "parakeet-tdt-0.6b-v3.nemo"));
  std::vector<std::string> inModels;
  for (const auto& entry : fs::directory_iterator(models)) {
    inModels.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(inModels, std::vector<std::string>{folderName}) << "nothing of the download is left";

  // Bundles of their own without a checkpoint, one of them broken: deleted and fetched again.
  fs::remove_all(elsewhere);
  testsupport::writePassThroughRepository(elsewhere);
  fs::remove(elsewhere / "Encoder.mlmodelc" / "coremldata.bin");
  log.clear();
  EXPECT_EQ(load({"Encoder.mlmodelc"}).size(), 1u);
  EXPECT_EQ(log.count("DownloadUtils", "Deleting cache and re-downloading\u2026"), 1);
  ASSERT_TRUE(fs::is_symlink(repository));
  EXPECT_TRUE(fs::exists(elsewhere / "parakeet-tdt-0.6b-v3.nemo"));
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(disk)) {
    beside.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(beside, std::vector<std::string>{"v3"});
  if (shmIsAnotherDisk) fs::remove_all(disk);
}

// What an import that was killed left beside the cache goes at the next download.
TEST_F(ModelLoadingTest, StagingFolderOfAKilledImportGoesAtTheNextDownload) {
  const fs::path killed = models / ".parakeet-tdt-0.6b-v3.import-Xy12Zw";
  testsupport::writeTextFile(killed / "parakeet-tdt-0.6b-v3.nemo", "a partial copy");

  EXPECT_EQ(load({"Encoder.mlmodelc"}).size(), 1u);

  EXPECT_FALSE(fs::exists(killed));
  EXPECT_EQ(log.count("NemoImport", "Removing " + killed.string()), 1);
}

// A full disk during the transfer says how much room the rest needs and keeps what arrived for
// the next attempt to continue; during the import of the checked file it says how much room the
// import needs, and the checked file stays for the next attempt.
TEST_F(ModelLoadingTest, FullDiskIsSaidWithTheRoomNeededAndKeepsWhatArrived) {
  const auto size = fs::file_size(store.servedCheckpoint(AsrModelVersion::v3));
  const auto partialFiles = [&] {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(models / ".downloads")) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    return files;
  };
  auto whyNot = testsupport::runOnSmallFileSystem(models, 256 << 10, [&] {
    try {
      load({"Encoder.mlmodelc"});
      ADD_FAILURE() << "downloaded onto a full disk";
    } catch (const DownloadUtils::HuggingFaceDownloadError& error) {
      const std::string said =
          "Failed to download parakeet-tdt-0.6b-v3.nemo: Not enough disk space for the rest of "
          "the file: it needs about ";
      EXPECT_EQ(error.localizedDescription().rfind(said, 0), 0u) << error.localizedDescription();
      EXPECT_NE(error.localizedDescription().find(" in " + models.string() + ", where "),
                std::string::npos)
          << error.localizedDescription();
    }
    const auto partials = partialFiles();
    ASSERT_EQ(partials.size(), 1u);
    EXPECT_EQ(partials[0].extension(), ".part");
    EXPECT_GT(fs::file_size(partials[0]), 0u) << "kept to continue from";
  });
  if (whyNot) GTEST_SKIP() << "no small file system for the test: " << *whyNot;

  hub.clearRequests();
  log.clear();
  whyNot = testsupport::runOnSmallFileSystem(models, size + (32 << 10), [&] {
    try {
      load({"Encoder.mlmodelc"});
      ADD_FAILURE() << "imported onto a full disk";
    } catch (const NemoImportError& error) {
      EXPECT_EQ(error.code(), NemoImportError::Code::noSpace);
      EXPECT_EQ(
          error.description().rfind("not enough disk space for the model: it needs about ", 0), 0u)
          << error.description();
    }
    EXPECT_EQ(log.count("DownloadUtils",
                        "The downloaded model does not fit on the disk: not "
                        "enough disk space for the model: it needs about "),
              1);
    EXPECT_EQ(log.count("DownloadUtils", "The downloaded model cannot be used"), 0);
    const auto partials = partialFiles();
    ASSERT_EQ(partials.size(), 1u);
    EXPECT_EQ(partials[0].filename(), "parakeet-tdt-0.6b-v3.nemo") << "checked and kept";
    EXPECT_FALSE(fs::exists(repository)) << "no half folder";
  });
  if (whyNot) GTEST_SKIP() << "no small file system for the test: " << *whyNot;
}

// A checkpoint that cannot be imported is said in one line and not tried again: the same file
// would fail the same way. The checked file stays beside the cache, so the next load does not
// fetch it again; once the hub serves a usable one, the next load imports that.
TEST_F(ModelLoadingTest, UnusableCheckpointFailsInOneLineAndTheNextUsableOneImports) {
  const fs::path served = store.servedCheckpoint(AsrModelVersion::v3);
  fs::remove(served);
  fs::copy_file(fs::path(MURMEL_SOURCE_DIR) / "Tests/Velnor/ModelStore/Nemo/tiny_biased.nemo",
                served);
  const std::string why = "the tokenizer has 12 pieces; Parakeet TDT v2 has 1024 and v3 has 8192";
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    log.clear();
    try {
      load({"Encoder.mlmodelc"});
      FAIL() << "loaded a checkpoint of another model";
    } catch (const NemoImportError& error) {
      EXPECT_EQ(std::string(error.what()), why);
    }
    EXPECT_EQ(log.count("DownloadUtils", "The downloaded model cannot be used: " + why), 1);
    EXPECT_EQ(log.count("DownloadUtils", "First load failed"), 0);
    EXPECT_FALSE(fs::exists(repository)) << "no half folder";
    EXPECT_EQ(requestsFor(checkpoint), 1) << "the checked file is not fetched again";
  }

  fs::remove(served);
  fs::create_symlink(testsupport::toneCheckpoint(testsupport::ToneModelVersion::v3), served);
  log.clear();
  EXPECT_EQ(load({"Encoder.mlmodelc"}).size(), 1u);
  EXPECT_EQ(requestsFor(checkpoint), 2);
  EXPECT_EQ(log.count("DownloadUtils", "Removing the partial download "), 1);
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(models)) {
    beside.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(beside, std::vector<std::string>{folderName});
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

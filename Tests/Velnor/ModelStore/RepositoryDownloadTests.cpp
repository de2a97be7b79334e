#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Platform/Foundation/PlatformError.h"
#include "Platform/ML/MLModel.h"
#include "Tests/Support/HubFixture.h"
#include "Tests/Support/ToneModel.h"
#include "Velnor/ModelStore/DownloadUtils.h"
#include "Velnor/ModelStore/ModelNames.h"

namespace velnor {
namespace {

using namespace testsupport;
using Error = DownloadUtils::HuggingFaceDownloadError;
using Phase = DownloadUtils::DownloadPhase;

// Kept files of the recognition repository in the order the listing meets them.
const std::vector<std::string> keptInOrder = {"Decoder.mlmodelc/coremldata.bin",
                                              "Decoder.mlmodelc/model.json",
                                              "Encoder.mlmodelc/coremldata.bin",
                                              "Encoder.mlmodelc/model.json",
                                              "Encoder.mlmodelc/weights/weight.bin",
                                              "JointDecision.mlmodelc/coremldata.bin",
                                              "JointDecision.mlmodelc/model.json",
                                              "Preprocessor.mlmodelc/coremldata.bin",
                                              "Preprocessor.mlmodelc/model.json",
                                              "config.txt",
                                              "parakeet_vocab.json"};

const std::string cacheName = repositoryFolderName;

class RepositoryDownloadTest : public HubFixture {
 protected:
  void download(const DownloadUtils::ProgressHandler& handler = {}) {
    DownloadUtils::downloadRepo(Repo::parakeetV2, cache.path(), std::nullopt, handler);
  }

  std::vector<std::string> downloadLog() {
    std::vector<std::string> lines;
    const std::string prefix = "[INFO] [Velnor.DownloadUtils] ";
    for (const auto& line : log.untimedLinesOf("DownloadUtils")) {
      lines.push_back(line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line);
    }
    return lines;
  }

  // Runs the download and returns its HuggingFaceDownloadError.
  Error downloadFailure() {
    try {
      download();
    } catch (const Error& error) {
      return error;
    }
    ADD_FAILURE() << "the download did not fail with HuggingFaceDownloadError";
    return Error::invalidResponse();
  }

  std::vector<std::string> sortedKept() const {
    auto files = keptInOrder;
    std::sort(files.begin(), files.end());
    return files;
  }
};

TEST_F(RepositoryDownloadTest, ListsDepthFirstAndKeepsBundlesAndMetadataOnly) {
  writeRecognitionRepository();
  download();

  EXPECT_EQ(filesBelow(repositoryFolder()), sortedKept());
  std::vector<std::string> expectedRequests = {listing(),
                                               listing("Decoder.mlmodelc"),
                                               listing("Encoder.mlmodelc"),
                                               listing("Encoder.mlmodelc/weights"),
                                               listing("JointDecision.mlmodelc"),
                                               listing("Preprocessor.mlmodelc")};
  for (const auto& path : keptInOrder) expectedRequests.push_back(file(path));
  EXPECT_EQ(hub.requestPaths(), expectedRequests);
  EXPECT_EQ(contentOf(repositoryFolder() / "Encoder.mlmodelc/weights/weight.bin"),
            std::string(4096, 'w'));
  EXPECT_EQ(downloadLog(),
            (std::vector<std::string>{"Downloading " + cacheName + " from HuggingFace...",
                                      "Found 11 files to download", "Downloaded 10/11 files",
                                      "Downloaded 11/11 files",
                                      "Downloaded all required models for " + cacheName}));
  EXPECT_TRUE(filesBelow(temporaries.path()).empty());
}

TEST_F(RepositoryDownloadTest, PresentFilesAreSkippedWithoutRequest) {
  writeRecognitionRepository();
  writeTextFile(repositoryFolder() / "Encoder.mlmodelc/model.json", "kept as it was");
  writeTextFile(repositoryFolder() / "config.txt", "");
  download();

  EXPECT_EQ(contentOf(repositoryFolder() / "Encoder.mlmodelc/model.json"), "kept as it was");
  EXPECT_EQ(contentOf(repositoryFolder() / "config.txt"), "");
  const auto paths = hub.requestPaths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), file("Encoder.mlmodelc/model.json")), 0);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), file("config.txt")), 0);
  EXPECT_EQ(paths.size(), 6u + keptInOrder.size() - 2);
}

TEST_F(RepositoryDownloadTest, CompleteCacheCostsOnlyListings) {
  writeRecognitionRepository();
  download();
  hub.clearRequests();
  std::vector<DownloadUtils::DownloadProgress> reports;
  download([&](const auto& progress) { reports.push_back(progress); });

  for (const auto& path : hub.requestPaths()) EXPECT_EQ(path.find("/resolve/"), std::string::npos);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].fractionCompleted, 0.0);
  EXPECT_EQ(reports[0].phase, Phase::listing());
  const auto lines = downloadLog();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Downloaded 11/11 files"), 1);
  EXPECT_EQ(lines.back(), "Downloaded all required models for " + cacheName);
}

TEST_F(RepositoryDownloadTest, RateLimitOnTheThirdFileKeepsTheFirstTwoForTheNextRun) {
  writeRecognitionRepository();
  hub.answerStatus(file(keptInOrder[2]), 503);
  const Error error = downloadFailure();
  EXPECT_EQ(error.code(), Error::Code::rateLimited);
  EXPECT_EQ(error.statusCode(), 503);
  EXPECT_EQ(error.message(), "Rate limited while downloading " + keptInOrder[2]);
  EXPECT_EQ(filesBelow(repositoryFolder()),
            (std::vector<std::string>{keptInOrder[0], keptInOrder[1]}));
  EXPECT_TRUE(filesBelow(temporaries.path()).empty());

  hub.clearScript(file(keptInOrder[2]));
  hub.clearRequests();
  download();
  const auto paths = hub.requestPaths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), file(keptInOrder[0])), 0);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), file(keptInOrder[1])), 0);
  EXPECT_EQ(filesBelow(repositoryFolder()), sortedKept());
}

TEST_F(RepositoryDownloadTest, FileErrorStatusFailsWithTheHttpStatusAndWritesNothing) {
  writeRecognitionRepository();
  for (int status : {404, 500, 429}) {
    hub.answerStatus(file("Encoder.mlmodelc/model.json"), status);
    const Error error = downloadFailure();
    EXPECT_FALSE(fs::exists(repositoryFolder() / "Encoder.mlmodelc/model.json")) << status;
    EXPECT_TRUE(filesBelow(temporaries.path()).empty()) << status;
    if (status == 429) {
      EXPECT_EQ(error.code(), Error::Code::rateLimited);
      continue;
    }
    ASSERT_EQ(error.code(), Error::Code::downloadFailed);
    EXPECT_EQ(error.path(), "Encoder.mlmodelc/model.json");
    try {
      std::rethrow_exception(error.underlying());
    } catch (const platform::PlatformError& underlying) {
      EXPECT_EQ(underlying.domain(), "HTTP");
      EXPECT_EQ(underlying.code(), status);
      EXPECT_EQ(error.localizedDescription(), "Failed to download Encoder.mlmodelc/model.json: " +
                                                  underlying.localizedDescription());
    }
  }
}

TEST_F(RepositoryDownloadTest, ListingAnswers) {
  writeRecognitionRepository();
  hub.answerStatus(listing("Encoder.mlmodelc"), 429);
  Error error = downloadFailure();
  EXPECT_EQ(error.code(), Error::Code::rateLimited);
  EXPECT_EQ(error.localizedDescription(),
            "Hugging Face rate limit encountered: Rate limited while listing files");
  EXPECT_TRUE(filesBelow(repositoryFolder()).empty()) << "listing ends before any transfer";
  EXPECT_TRUE(fs::is_directory(repositoryFolder()));

  // An error answer is a failure, not an empty folder.
  hub.answerStatus(listing("Encoder.mlmodelc"), 500);
  error = downloadFailure();
  ASSERT_EQ(error.code(), Error::Code::downloadFailed);
  try {
    std::rethrow_exception(error.underlying());
  } catch (const platform::PlatformError& underlying) {
    EXPECT_EQ(underlying.domain(), "HTTP");
    EXPECT_EQ(underlying.code(), 500);
  }

  hub.answerBody(listing("Encoder.mlmodelc"), "not json");
  EXPECT_THROW(download(), nlohmann::json::parse_error);

  // JSON that is no array of objects adds nothing: the encoder is then missing.
  for (const char* body : {R"({"error":"x"})", "[1, {\"type\":\"file\"}]", "[]"}) {
    hub.answerBody(listing("Encoder.mlmodelc"), body);
    error = downloadFailure();
    EXPECT_EQ(error.code(), Error::Code::modelNotFound) << body;
    EXPECT_EQ(error.localizedDescription(), "Model file not found: Encoder.mlmodelc") << body;
    EXPECT_FALSE(fs::exists(repositoryFolder() / "Encoder.mlmodelc")) << body;
  }
}

TEST_F(RepositoryDownloadTest, EmptyListingFindsNothingAndReportsTheFirstMissingBundle) {
  hub.answerBody(listing(), "[]");
  const Error error = downloadFailure();
  EXPECT_EQ(error.code(), Error::Code::modelNotFound);
  EXPECT_EQ(error.path(), "Decoder.mlmodelc");
  EXPECT_EQ(downloadLog(),
            (std::vector<std::string>{"Downloading " + cacheName + " from HuggingFace...",
                                      "Found 0 files to download"}));
}

TEST_F(RepositoryDownloadTest, CountLinesEveryTenthTransferredFileAndAtTheEnd) {
  // 25 kept files: Decoder 1-2, Encoder 3-21, JointDecision 22-23, Preprocessor 24-25.
  writeRecognitionRepository();
  fs::remove_all(repositorySource() / "Encoder.mlmodelc");
  fs::remove(repositorySource() / "parakeet_vocab.json");
  fs::remove(repositorySource() / "config.txt");
  writeTextFile(repositorySource() / "Encoder.mlmodelc/coremldata.bin", "marker");
  for (int i = 0; i < 18; ++i) {
    writeTextFile(repositorySource() / "Encoder.mlmodelc" /
                      ("part" + std::string(i < 10 ? "0" : "") + std::to_string(i)),
                  "x");
  }
  struct Case {
    std::vector<std::string> present;
    std::vector<std::string> countLines;
  };
  const std::vector<Case> cases = {
      {{}, {"Downloaded 10/25 files", "Downloaded 20/25 files", "Downloaded 25/25 files"}},
      {{"Encoder.mlmodelc/part16", "Preprocessor.mlmodelc/model.json"},
       {"Downloaded 10/25 files"}}};
  for (const auto& c : cases) {
    LogCapture runLog;
    fs::remove_all(repositoryFolder());
    for (const auto& path : c.present) writeTextFile(repositoryFolder() / path, "present");
    download();
    std::vector<std::string> countLines;
    for (const auto& line : runLog.untimedLinesOf("DownloadUtils")) {
      if (line.find("] Downloaded ") != std::string::npos &&
          line.find(" files") != std::string::npos) {
        countLines.push_back(line.substr(line.find("Downloaded ")));
      }
    }
    EXPECT_EQ(countLines, c.countLines);
  }
}

TEST_F(RepositoryDownloadTest, ProgressRisesToHalfInOrder) {
  writeRecognitionRepository();
  writeTextFile(repositoryFolder() / "config.txt", "already here");
  std::mutex mutex;
  std::vector<DownloadUtils::DownloadProgress> reports;
  download([&](const DownloadUtils::DownloadProgress& progress) {
    std::lock_guard lock(mutex);
    reports.push_back(progress);
  });

  ASSERT_GT(reports.size(), keptInOrder.size());
  EXPECT_EQ(reports.front().phase, Phase::listing());
  EXPECT_EQ(reports.front().fractionCompleted, 0.0);
  EXPECT_EQ(reports.back().fractionCompleted, 0.5);
  EXPECT_EQ(reports.back().phase, Phase::downloading(11, 11));
  for (size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GE(reports[i].fractionCompleted, reports[i - 1].fractionCompleted) << i;
    EXPECT_LE(reports[i].fractionCompleted, 0.5) << i;
    ASSERT_EQ(reports[i].phase.kind, Phase::Kind::downloading);
    EXPECT_EQ(reports[i].phase.totalFiles, 11);
    EXPECT_GE(reports[i].phase.completedFiles, reports[i - 1].phase.completedFiles);
  }
}

// A listing forged for the root folder, with sizes the hub itself does not know.
TEST_F(RepositoryDownloadTest, SizesFromTheListingDriveProgressAndChecks) {
  writeRecognitionRepository();
  const auto bundles =
      nlohmann::json::array({{{"type", "directory"}, {"path", "Decoder.mlmodelc"}},
                             {{"type", "directory"}, {"path", "Encoder.mlmodelc"}},
                             {{"type", "directory"}, {"path", "JointDecision.mlmodelc"}},
                             {{"type", "directory"}, {"path", "Preprocessor.mlmodelc"}}});
  auto root = bundles;
  root.push_back({{"type", "file"}, {"path", "empty.json"}, {"size", 0}});
  root.push_back({{"type", "file"}, {"path", "config.txt"}, {"size", "6"}});
  hub.answerBody(listing(), root.dump());
  std::vector<DownloadUtils::DownloadProgress> reports;
  download([&](const auto& progress) { reports.push_back(progress); });
  EXPECT_EQ(reports.back().fractionCompleted, 0.5);
  EXPECT_EQ(contentOf(repositoryFolder() / "empty.json"), "");
  EXPECT_EQ(contentOf(repositoryFolder() / "config.txt"), "config");
  const auto paths = hub.requestPaths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), file("empty.json")), 0);

  // A size that the transfer does not match is a failed download, not a cached file.
  fs::remove_all(repositoryFolder());
  root = bundles;
  root.push_back({{"type", "file"}, {"path", "config.txt"}, {"size", 7}});
  hub.answerBody(listing(), root.dump());
  const Error error = downloadFailure();
  EXPECT_EQ(error.code(), Error::Code::downloadFailed);
  EXPECT_EQ(error.path(), "config.txt");
  EXPECT_FALSE(fs::exists(repositoryFolder() / "config.txt"));
  EXPECT_TRUE(filesBelow(temporaries.path()).empty());
}

// Listed sizes are the hub's: a total that cannot be counted refuses the listing before any
// transfer; totals up to the largest count pass, and sizes below zero count as nothing.
TEST_F(RepositoryDownloadTest, ListedSizesMustAddUpToACountableTotal) {
  constexpr int64_t most = std::numeric_limits<int64_t>::max();
  constexpr int64_t least = std::numeric_limits<int64_t>::min();
  const std::vector<std::string> markers = {
      "Decoder.mlmodelc/coremldata.bin", "Encoder.mlmodelc/coremldata.bin",
      "JointDecision.mlmodelc/coremldata.bin", "Preprocessor.mlmodelc/coremldata.bin"};
  struct Case {
    const char* name;
    std::vector<int64_t> sizes;  // of the four markers, all already in the cache
    bool refused;
  };
  const std::vector<Case> cases = {
      {"two huge sizes", {most, most, 0, 0}, true},
      {"one past the largest total", {most - 2, 1, 1, 1}, true},
      {"two halves past it", {most / 2 + 1, most / 2 + 1, 0, 0}, true},
      {"exactly the largest total", {most - 3, 1, 1, 1}, false},
      {"negative sizes count as nothing", {most, least, -1, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(repositoryFolder());
    nlohmann::json root = nlohmann::json::array();
    for (size_t i = 0; i < markers.size(); ++i) {
      root.push_back({{"type", "file"}, {"path", markers[i]}, {"size", c.sizes[i]}});
      writeTextFile(repositoryFolder() / markers[i], "present");
    }
    hub.answerBody(listing(), root.dump());
    hub.clearRequests();
    std::vector<DownloadUtils::DownloadProgress> reports;
    const auto handler = [&](const auto& progress) { reports.push_back(progress); };
    if (!c.refused) {
      EXPECT_NO_THROW(download(handler));
      continue;
    }
    try {
      download(handler);
      ADD_FAILURE() << "accepted";
    } catch (const Error& error) {
      ASSERT_EQ(error.code(), Error::Code::downloadFailed);
      EXPECT_EQ(error.path(), repositoryId);
      EXPECT_EQ(error.localizedDescription(),
                "Failed to download " + repositoryId +
                    ": The listed file sizes add up to more than 9223372036854775807 bytes");
    }
    EXPECT_EQ(hub.requestPaths(), std::vector<std::string>{listing()});
    EXPECT_EQ(reports.size(), 1u);
  }
}

// A hub may send more bytes than it listed: the progress during the transfer still counts
// safely and stops at half, and the file is refused for its size.
TEST_F(RepositoryDownloadTest, InTransferProgressCountsSafelyNearTheLargestTotal) {
  writeRecognitionRepository();
  constexpr int64_t most = std::numeric_limits<int64_t>::max();
  nlohmann::json root = nlohmann::json::array();
  const std::vector<std::pair<std::string, int64_t>> listed = {
      {"Decoder.mlmodelc/coremldata.bin", most - 1},
      {"Encoder.mlmodelc/coremldata.bin", 0},
      {"JointDecision.mlmodelc/coremldata.bin", 0},
      {"Preprocessor.mlmodelc/weights/weight.bin", 1}};
  for (const auto& [path, size] : listed) {
    root.push_back({{"type", "file"}, {"path", path}, {"size", size}});
    if (size != 1) writeTextFile(repositoryFolder() / path, "present");
  }
  writeTextFile(repositorySource() / "Preprocessor.mlmodelc/weights/weight.bin",
                std::string(65536, 'w'));
  hub.answerBody(listing(), root.dump());
  std::mutex mutex;
  std::vector<DownloadUtils::DownloadProgress> reports;
  try {
    download([&](const DownloadUtils::DownloadProgress& progress) {
      std::lock_guard lock(mutex);
      reports.push_back(progress);
    });
    ADD_FAILURE() << "accepted";
  } catch (const Error& error) {
    EXPECT_EQ(error.code(), Error::Code::downloadFailed);
    EXPECT_EQ(error.path(), "Preprocessor.mlmodelc/weights/weight.bin");
  }
  for (const auto& report : reports) {
    EXPECT_GE(report.fractionCompleted, 0.0);
    EXPECT_LE(report.fractionCompleted, 0.5);
  }
}

TEST_F(RepositoryDownloadTest, WithoutSizesProgressCountsFiles) {
  writeRecognitionRepository();
  nlohmann::json root = nlohmann::json::array();
  for (const char* path :
       {"Decoder.mlmodelc/coremldata.bin", "Encoder.mlmodelc/coremldata.bin",
        "JointDecision.mlmodelc/coremldata.bin", "Preprocessor.mlmodelc/coremldata.bin"}) {
    root.push_back({{"type", "file"}, {"path", path}});
  }
  hub.answerBody(listing(), root.dump());
  std::vector<DownloadUtils::DownloadProgress> reports;
  download([&](const auto& progress) { reports.push_back(progress); });
  std::vector<double> fractions;
  for (const auto& report : reports) fractions.push_back(report.fractionCompleted);
  EXPECT_EQ(fractions, (std::vector<double>{0.0, 0.125, 0.25, 0.375, 0.5}));
}

TEST_F(RepositoryDownloadTest, TokenIsSentToTheHubButNotAcrossHosts) {
  writeRecognitionRepository();
  testsupport::ScopedEnvironment token("HF_TOKEN", "hf_secret");
  testsupport::FakeHub mirror(hubRoot.path());
  hub.redirect(file("config.txt"), mirror.baseURL() + file("config.txt"));
  download();

  for (const auto& request : hub.requests()) {
    EXPECT_EQ(request.header("Authorization"), "Bearer hf_secret") << request.path;
  }
  ASSERT_EQ(mirror.requests().size(), 1u);
  EXPECT_FALSE(mirror.requests()[0].header("Authorization"));
  EXPECT_EQ(contentOf(repositoryFolder() / "config.txt"), "config");
}

// A file is received beside the cache, under a name that follows from its own, never in the
// system's temporary folder: a download killed half-way leaves it where the next one finds it.
TEST_F(RepositoryDownloadTest, AFileArrivesInItsPartialFileBesideTheCache) {
  writeRecognitionRepository();
  const std::string weights = "Encoder.mlmodelc/weights/weight.bin";
  const fs::path partial = cache.path() / ".downloads" / cacheName / (weights + ".part");
  hub.slowBody(file(weights), std::chrono::milliseconds(20), 4);
  std::vector<std::string> seenWhileArriving;
  bool temporaryFolderUsed = false;
  download([&](const DownloadUtils::DownloadProgress& progress) {
    if (progress.phase.kind != Phase::Kind::downloading || progress.phase.completedFiles != 4) {
      return;
    }
    if (fs::exists(partial)) seenWhileArriving.push_back(contentOf(partial));
    temporaryFolderUsed = temporaryFolderUsed || !filesBelow(temporaries.path()).empty();
  });
  ASSERT_FALSE(seenWhileArriving.empty()) << "no partial file at " << partial;
  EXPECT_LT(seenWhileArriving.front().size(), 4096u) << "the partial file grows as data arrives";
  EXPECT_FALSE(temporaryFolderUsed);
  EXPECT_EQ(contentOf(repositoryFolder() / weights), std::string(4096, 'w'));
  EXPECT_FALSE(fs::exists(cache.path() / ".downloads")) << "nothing is left once complete";
}

TEST_F(RepositoryDownloadTest, PartialFilesLeftByAKilledDownloadAreRemovedByTheNextOne) {
  writeRecognitionRepository();
  const fs::path partials = cache.path() / ".downloads" / cacheName;
  writeTextFile(partials / "Encoder.mlmodelc/weights/weight.bin.part", "half of it");
  writeTextFile(partials / "no-longer-listed.bin.part", "stale");
  // Another repository's download is not this one's business.
  const fs::path otherRepository = cache.path() / ".downloads" / "another-repository";
  writeTextFile(otherRepository / "file.part", "in progress elsewhere");

  download();

  EXPECT_EQ(filesBelow(repositoryFolder()), sortedKept());
  EXPECT_EQ(contentOf(repositoryFolder() / "Encoder.mlmodelc/weights/weight.bin"),
            std::string(4096, 'w'));
  EXPECT_FALSE(fs::exists(partials));
  EXPECT_EQ(contentOf(otherRepository / "file.part"), "in progress elsewhere");
}

TEST_F(RepositoryDownloadTest, AFailedTransferRemovesItsPartialFile) {
  writeRecognitionRepository();
  hub.answerStatus(file("Encoder.mlmodelc/model.json"), 500);
  downloadFailure();
  EXPECT_TRUE(filesBelow(cache.path() / ".downloads").empty());
  EXPECT_TRUE(filesBelow(temporaries.path()).empty());
}

// Partial files stay on the cache's file system whatever the temporary folder is (here /dev/shm,
// a tmpfs of its own on this kind of machine), so every file lands whole by a rename.
TEST_F(RepositoryDownloadTest, TransfersFromAnotherFileSystemLandWhole) {
  struct stat shm {
  }, tmp{};
  if (stat("/dev/shm", &shm) != 0 || stat(cache.path().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  writeRecognitionRepository();
  testsupport::ScopedEnvironment sharedMemory("TMPDIR", "/dev/shm");
  testsupport::TemporaryDirectory transfers("murmel-transfers");
  testsupport::ScopedEnvironment temporaryFolder("TMPDIR", transfers.path().c_str());
  download();
  EXPECT_EQ(filesBelow(repositoryFolder()), sortedKept());
  EXPECT_EQ(contentOf(repositoryFolder() / "Encoder.mlmodelc/weights/weight.bin"),
            std::string(4096, 'w'));
  EXPECT_TRUE(filesBelow(transfers.path()).empty());
}

// The whole road with real bundles: the hub serves a tone model, the download fetches every file
// byte for byte, and the runtime loads each bundle from the cache.
TEST_F(RepositoryDownloadTest, ToneModelFolderDownloadsCompleteAndLoads) {
  testsupport::writeToneModel({}, repositorySource());
  std::vector<DownloadUtils::DownloadProgress> reports;
  download([&](const auto& progress) { reports.push_back(progress); });

  const auto served = filesBelow(repositorySource());
  ASSERT_FALSE(served.empty());
  EXPECT_EQ(filesBelow(repositoryFolder()), served);
  for (const auto& path : served) {
    EXPECT_EQ(contentOf(repositoryFolder() / path), contentOf(repositorySource() / path)) << path;
  }
  EXPECT_EQ(reports.back().fractionCompleted, 0.5);
  for (const auto& bundle : ModelNames::getRequiredModelNames(Repo::parakeetV2, std::nullopt)) {
    EXPECT_NO_THROW(mlrt::MLModel::load(repositoryFolder() / bundle, nullptr)) << bundle;
  }
}

TEST_F(RepositoryDownloadTest, NoTokenNoHeader) {
  writeRecognitionRepository();
  download();
  for (const auto& request : hub.requests()) EXPECT_FALSE(request.header("Authorization"));
}

}  // namespace
}  // namespace velnor

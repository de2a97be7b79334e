#include "Velnor/ModelStore/RepositoryDownload.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Platform/Foundation/PlatformError.h"
#include "Platform/Foundation/Sha256.h"
#include "Tests/Support/HubFixture.h"
#include "Velnor/ModelStore/DownloadUtils.h"

namespace velnor {
namespace {

using namespace testsupport;
using Error = DownloadUtils::HuggingFaceDownloadError;
using Phase = DownloadUtils::DownloadPhase;

const std::string cacheName = repositoryFolderName;

std::string upperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}
constexpr int64_t checkpointSize = 300000;

class RepositoryDownloadTest : public HubFixture {
 protected:
  RepositoryDownload::Fetched download(const DownloadUtils::ProgressHandler& handler = {}) {
    return RepositoryDownload(Repo::parakeetV2, cache.path(), handler).run();
  }

  std::vector<std::string> downloadLog() {
    std::vector<std::string> lines;
    for (const auto& line : log.untimedLinesOf("DownloadUtils")) {
      const size_t tag = line.find("[Velnor.DownloadUtils] ");
      lines.push_back(tag == std::string::npos ? line : line.substr(tag + 23));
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

  std::string served() const { return contentOf(repositorySource() / checkpointName); }
  std::string servedDigest() const {
    return platform::Sha256::ofFile(repositorySource() / checkpointName);
  }
  // Where the checkpoint as the hub lists it goes.
  fs::path partialFolder() const {
    return RepositoryDownload::partialFolder(Repo::parakeetV2, cache.path(), checkpointSize,
                                             servedDigest());
  }
  // The file while it arrives, and once checked.
  fs::path partial() const { return partialFolder() / (checkpointName + ".part"); }
  fs::path checked() const { return partialFolder() / checkpointName; }

  // Everything in the cache folder, files and folders, relative to it.
  std::vector<std::string> cacheEntries() const {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(cache.path())) {
      entries.push_back(entry.path().lexically_relative(cache.path()).string());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  // A root listing with the checkpoint entry as given.
  void listCheckpointAs(nlohmann::json entry) {
    entry["type"] = "file";
    entry["path"] = checkpointName;
    hub.answerBody(listing(), nlohmann::json::array({entry}).dump());
  }

  // The partial file holds the first bytes of the checkpoint, as a broken transfer leaves it.
  void writeBrokenTransfer(size_t bytes) { writeTextFile(partial(), served().substr(0, bytes)); }

  std::vector<std::optional<std::string>> checkpointRanges() const {
    std::vector<std::optional<std::string>> ranges;
    for (const auto& request : hub.requests()) {
      if (request.path == file(checkpointName)) ranges.push_back(request.header("Range"));
    }
    return ranges;
  }
};

TEST_F(RepositoryDownloadTest, KeepsOnlyTheCheckpointAndChecksIt) {
  writeCheckpointRepository();
  const auto fetched = download();

  EXPECT_EQ(fetched.checkpoint, checked());
  EXPECT_EQ(fetched.partialFolder, partialFolder());
  EXPECT_EQ(contentOf(fetched.checkpoint), served());
  // Only the root is listed, and only the checkpoint fetched.
  EXPECT_EQ(hub.requestPaths(), (std::vector<std::string>{listing(), file(checkpointName)}));
  EXPECT_EQ(filesBelow(cache.path()),
            std::vector<std::string>{".downloads/" + cacheName + "/300000-" + servedDigest() + "/" +
                                     checkpointName});
  EXPECT_EQ(downloadLog(),
            (std::vector<std::string>{"Downloading " + cacheName + " from HuggingFace...",
                                      "Found 1 files to download", "Downloaded 1/1 files",
                                      "Downloaded all required models for " + cacheName}));
  EXPECT_TRUE(filesBelow(temporaries.path()).empty());
}

// An imported checkpoint stays in the repository folder: the import can run again without a
// transfer.
TEST_F(RepositoryDownloadTest, CheckpointInTheRepositoryFolderIsUsedAsItIs) {
  writeCheckpointRepository();
  writeTextFile(repositoryFolder() / checkpointName, "imported earlier");
  std::vector<DownloadUtils::DownloadProgress> reports;
  const auto fetched = download([&](const auto& progress) { reports.push_back(progress); });

  EXPECT_EQ(fetched.checkpoint, repositoryFolder() / checkpointName);
  EXPECT_FALSE(fetched.partialFolder);
  EXPECT_EQ(hub.requestPaths(), std::vector<std::string>{listing()});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].phase, Phase::listing());
  EXPECT_EQ(downloadLog().back(), "Downloaded all required models for " + cacheName);
}

TEST_F(RepositoryDownloadTest, FileAnswersThatAreNoSuccessFailAndLeaveNothing) {
  writeCheckpointRepository();
  for (int status : {404, 500, 429, 503}) {
    SCOPED_TRACE(status);
    hub.answerStatus(file(checkpointName), status);
    const Error error = downloadFailure();
    EXPECT_TRUE(cacheEntries().empty());
    if (status == 429 || status == 503) {
      EXPECT_EQ(error.code(), Error::Code::rateLimited);
      EXPECT_EQ(error.statusCode(), status);
      EXPECT_EQ(error.message(), "Rate limited while downloading " + checkpointName);
      continue;
    }
    ASSERT_EQ(error.code(), Error::Code::downloadFailed);
    EXPECT_EQ(error.path(), checkpointName);
    try {
      std::rethrow_exception(error.underlying());
    } catch (const platform::PlatformError& underlying) {
      EXPECT_EQ(underlying.domain(), "HTTP");
      EXPECT_EQ(underlying.code(), status);
      EXPECT_EQ(error.localizedDescription(),
                "Failed to download " + checkpointName + ": " + underlying.localizedDescription());
    }
  }
}

TEST_F(RepositoryDownloadTest, ListingAnswers) {
  writeCheckpointRepository();
  hub.answerStatus(listing(), 429);
  Error error = downloadFailure();
  EXPECT_EQ(error.code(), Error::Code::rateLimited);
  EXPECT_EQ(error.localizedDescription(),
            "Hugging Face rate limit encountered: Rate limited while listing files");
  EXPECT_TRUE(cacheEntries().empty()) << "listing ends before any transfer";

  // An error answer is a failure, not an empty folder; an answer that is no JSON is not either.
  // The user reads the model's name and what the hub answered, never a library's text; the
  // answer itself goes to the log.
  struct Refusal {
    int status;
    std::string body;
    std::string said;
    std::string logged;
  };
  const std::string list = "Failed to download the file list of " + repositoryId + ": ";
  for (const Refusal& refusal : std::vector<Refusal>{
           {500, "", list + "The model hub answered 500", "The hub answered 500"},
           {404, R"({"error":"Repository not found"})",
            list + "The model hub answered 404 (Repository not found)", R"(Repository not found)"},
           {401, R"({"error":"forged\n[00:00:00.000] [INFO] line"})",
            list + R"(The model hub answered 401 (forged\n[00:00:00.000] [INFO] line))", "forged"},
           {200, "not json", list + "The model hub's answer could not be read",
            "[json.exception.parse_error.101]"},
       }) {
    SCOPED_TRACE(refusal.body);
    hub.answerBody(listing(), refusal.body, refusal.status);
    log.clear();
    error = downloadFailure();
    ASSERT_EQ(error.code(), Error::Code::downloadFailed);
    EXPECT_EQ(error.localizedDescription(), refusal.said);
    if (refusal.status != 200) {
      try {
        std::rethrow_exception(error.underlying());
      } catch (const platform::PlatformError& underlying) {
        EXPECT_EQ(underlying.domain(), "HTTP");
        EXPECT_EQ(underlying.code(), refusal.status);
      }
    }
    EXPECT_EQ(log.count("DownloadUtils", refusal.logged), 1);
    EXPECT_TRUE(cacheEntries().empty());
  }

  // JSON that is no array of objects, or an array without the checkpoint, keeps nothing.
  for (const std::string& body : std::vector<std::string>{
           R"({"error":"x"})", "[1, {\"type\":\"file\"}]", "[]",
           nlohmann::json::array({{{"type", "directory"}, {"path", checkpointName}},
                                  {{"type", "file"}, {"path", "plots/" + checkpointName}},
                                  {{"type", "file"}, {"path", "parakeet-tdt-0.6b-v3.nemo"}}})
               .dump()}) {
    SCOPED_TRACE(body);
    hub.answerBody(listing(), body);
    log.clear();
    error = downloadFailure();
    EXPECT_EQ(error.code(), Error::Code::modelNotFound);
    EXPECT_EQ(error.localizedDescription(), "Model file not found: " + checkpointName);
    EXPECT_EQ(downloadLog(),
              (std::vector<std::string>{"Downloading " + cacheName + " from HuggingFace...",
                                        "Found 0 files to download"}));
  }
  EXPECT_TRUE(cacheEntries().empty());
}

TEST_F(RepositoryDownloadTest, ProgressRisesToHalfInOrder) {
  writeCheckpointRepository();
  std::mutex mutex;
  std::vector<DownloadUtils::DownloadProgress> reports;
  download([&](const DownloadUtils::DownloadProgress& progress) {
    std::lock_guard lock(mutex);
    reports.push_back(progress);
  });

  ASSERT_GT(reports.size(), 2u);
  EXPECT_EQ(reports.front().phase, Phase::listing());
  EXPECT_EQ(reports.front().fractionCompleted, 0.0);
  EXPECT_EQ(reports.front().totalBytes, 0) << "no size is known before the listing";
  EXPECT_EQ(reports.back().fractionCompleted, 0.5);
  EXPECT_EQ(reports.back().phase, Phase::downloading(1, 1));
  EXPECT_EQ(reports.back().receivedBytes, checkpointSize);
  EXPECT_EQ(reports.back().totalBytes, checkpointSize);
  for (size_t i = 1; i + 1 < reports.size(); ++i) {
    EXPECT_GE(reports[i].fractionCompleted, reports[i - 1].fractionCompleted) << i;
    EXPECT_LE(reports[i].fractionCompleted, 0.5) << i;
    EXPECT_EQ(reports[i].phase, Phase::downloading(0, 1)) << i;
    // The bytes say what the fraction says, of the listed size.
    EXPECT_EQ(reports[i].totalBytes, checkpointSize) << i;
    EXPECT_GE(reports[i].receivedBytes, reports[i - 1].receivedBytes) << i;
    EXPECT_DOUBLE_EQ(reports[i].fractionCompleted,
                     0.5 * static_cast<double>(reports[i].receivedBytes) / checkpointSize)
        << i;
  }
}

// The listed size and SHA-256 are checked; without them, what arrives is taken as it is.
TEST_F(RepositoryDownloadTest, ListedSizeAndDigestAreChecked) {
  writeCheckpointRepository();
  const std::string digest = servedDigest();
  const std::string otherDigest = std::string(64, '0');
  struct Case {
    const char* name;
    nlohmann::json entry;
    std::string problem;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"size and digest", {{"size", checkpointSize}, {"lfs", {{"oid", digest}}}}, ""},
      {"digest in capitals with its prefix",
       {{"size", checkpointSize}, {"lfs", {{"oid", "sha256:" + upperCase(digest)}}}},
       ""},
      {"size only", {{"size", checkpointSize}}, ""},
      {"neither", nlohmann::json::object(), ""},
      {"a size the body does not match",
       {{"size", checkpointSize + 1}},
       "Received 300000 bytes, expected 300001"},
      {"a digest the body does not match",
       {{"size", checkpointSize}, {"lfs", {{"oid", otherDigest}}}},
       "The file's SHA-256 is " + digest + ", the listing gives " + otherDigest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cache.path());
    fs::create_directories(cache.path());
    listCheckpointAs(c.entry);
    log.clear();
    if (c.problem.empty()) {
      EXPECT_EQ(contentOf(download().checkpoint), served());
      continue;
    }
    const Error error = downloadFailure();
    ASSERT_EQ(error.code(), Error::Code::downloadFailed);
    EXPECT_EQ(error.localizedDescription(),
              "Failed to download " + checkpointName + ": " + c.problem);
    EXPECT_EQ(filesBelow(cache.path()), std::vector<std::string>{}) << "the file is removed";
    EXPECT_EQ(
        log.count("DownloadUtils", "Removed the downloaded " + checkpointName + ": " + c.problem),
        1);
  }
}

// The hub's digest names the partial folder and is compared: one that is not a SHA-256 refuses
// the listing before any transfer.
TEST_F(RepositoryDownloadTest, ListedDigestThatIsNoSha256IsRefused) {
  writeCheckpointRepository();
  for (const nlohmann::json& oid :
       {nlohmann::json("../../etc"), nlohmann::json(std::string(63, 'a')), nlohmann::json(42),
        nlohmann::json("")}) {
    SCOPED_TRACE(oid.dump());
    listCheckpointAs({{"size", checkpointSize}, {"lfs", {{"oid", oid}}}});
    hub.clearRequests();
    const Error error = downloadFailure();
    EXPECT_EQ(error.localizedDescription(),
              "Failed to download " + checkpointName +
                  ": The listing gives no valid SHA-256 for the file");
    EXPECT_EQ(hub.requestPaths(), std::vector<std::string>{listing()});
    EXPECT_TRUE(cacheEntries().empty());
  }
}

// A hub may send more bytes than it listed: the progress still stops at half, and the file is
// refused for its size.
TEST_F(RepositoryDownloadTest, InTransferProgressStaysAtMostHalfWhenTheHubSendsMore) {
  writeCheckpointRepository();
  listCheckpointAs({{"size", 1000}});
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
    EXPECT_EQ(error.path(), checkpointName);
  }
  ASSERT_GT(reports.size(), 1u);
  for (const auto& report : reports) {
    EXPECT_GE(report.fractionCompleted, 0.0);
    EXPECT_LE(report.fractionCompleted, 0.5);
    EXPECT_LE(report.receivedBytes, 1000);
  }
}

TEST_F(RepositoryDownloadTest, ZeroSizeIsCreatedWithoutRequest) {
  writeCheckpointRepository();
  listCheckpointAs({{"size", 0}});
  const auto fetched = download();
  EXPECT_EQ(contentOf(fetched.checkpoint), "");
  EXPECT_EQ(hub.requestPaths(), std::vector<std::string>{listing()});
}

// A transfer that breaks off continues from its partial file at the next run, with a Range
// request that the hub answers with 206.
TEST_F(RepositoryDownloadTest, BrokenTransferContinuesWhereItStopped) {
  writeCheckpointRepository();
  hub.dropBody(file(checkpointName), 120000);
  try {
    download();
    ADD_FAILURE() << "a broken transfer succeeded";
  } catch (const platform::PlatformError& error) {
    EXPECT_EQ(error.domain(), "URL");
    EXPECT_EQ(error.code(), CURLE_PARTIAL_FILE);
  }
  EXPECT_EQ(fs::file_size(partial()), 120000u);

  hub.clearScript(file(checkpointName));
  hub.clearRequests();
  log.clear();
  std::vector<DownloadUtils::DownloadProgress> reports;
  const auto fetched = download([&](const auto& progress) { reports.push_back(progress); });

  EXPECT_EQ(contentOf(fetched.checkpoint), served());
  EXPECT_EQ(checkpointRanges(), std::vector<std::optional<std::string>>{"bytes=120000-"});
  EXPECT_EQ(log.count("DownloadUtils", "Continuing " + checkpointName + " from byte 120000"), 1);
  ASSERT_GT(reports.size(), 2u);
  EXPECT_GE(reports[1].fractionCompleted, 0.2) << "the bytes of the first run count";
  EXPECT_GE(reports[1].receivedBytes, 120000);
}

// A server that answers the Range request with the whole file (200): it starts over.
TEST_F(RepositoryDownloadTest, ServerThatIgnoresTheRangeStartsOver) {
  writeCheckpointRepository();
  writeBrokenTransfer(100000);
  hub.ignoreRange(file(checkpointName));
  const auto fetched = download();
  EXPECT_EQ(contentOf(fetched.checkpoint), served());
  EXPECT_EQ(checkpointRanges(), std::vector<std::optional<std::string>>{"bytes=100000-"});
  EXPECT_EQ(log.count("DownloadUtils", "The hub sent " + checkpointName + " whole; starting over"),
            1);
}

// A 206 whose total is not the listed size belongs to another file: the partial goes and a
// request without a range follows; what that brings is checked as ever.
TEST_F(RepositoryDownloadTest, PartOfAnotherFileStartsOver) {
  writeCheckpointRepository();
  listCheckpointAs({{"size", checkpointSize + 5}});
  const fs::path folder =
      RepositoryDownload::partialFolder(Repo::parakeetV2, cache.path(), checkpointSize + 5, {});
  writeTextFile(folder / (checkpointName + ".part"), served().substr(0, 1000));
  const Error error = downloadFailure();
  EXPECT_EQ(error.code(), Error::Code::downloadFailed);
  EXPECT_EQ(checkpointRanges(),
            (std::vector<std::optional<std::string>>{"bytes=1000-", std::nullopt}));
  EXPECT_EQ(log.count("DownloadUtils", "The hub answered with another part of " + checkpointName +
                                           "; starting over"),
            1);
  EXPECT_FALSE(fs::exists(folder)) << "the file that failed its check is removed";
}

// The partial folder is named after the listed file: once the hub lists another one, what was
// fetched of the old can never continue, and goes.
TEST_F(RepositoryDownloadTest, PartialOfAnotherListedFileIsRemoved) {
  writeCheckpointRepository();
  const fs::path old =
      RepositoryDownload::partialFolder(Repo::parakeetV2, cache.path(), 777, std::string(64, 'a'));
  writeTextFile(old / (checkpointName + ".part"), served().substr(0, 777));
  // What an older download left in the repository's partial folder is no file of this listing.
  const fs::path stray = old.parent_path() / "no-longer-listed.bin.part";
  writeTextFile(stray, "stale");
  const fs::path otherVersion =
      RepositoryDownload::partialFolder(Repo::parakeet, cache.path(), 777, std::string(64, 'a'));
  writeTextFile(otherVersion / "parakeet-tdt-0.6b-v3.nemo.part", "kept");
  download();
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(stray));
  EXPECT_TRUE(fs::exists(otherVersion)) << "the other version's partial is not this one's";
  EXPECT_EQ(checkpointRanges(), std::vector<std::optional<std::string>>{std::nullopt});
}

// A partial file that is complete (the run ended before its check) is checked without a request;
// one without a listed size is never continued.
TEST_F(RepositoryDownloadTest, CompletePartialIsCheckedWithoutTransferAndUnsizedOnesStartOver) {
  writeCheckpointRepository();
  writeBrokenTransfer(checkpointSize);
  download();
  EXPECT_TRUE(checkpointRanges().empty());

  listCheckpointAs(nlohmann::json::object());
  const fs::path unsized =
      RepositoryDownload::partialFolder(Repo::parakeetV2, cache.path(), -1, std::nullopt);
  writeTextFile(unsized / (checkpointName + ".part"), "stale bytes");
  hub.clearRequests();
  EXPECT_EQ(contentOf(download().checkpoint), served());
  EXPECT_EQ(checkpointRanges(), std::vector<std::optional<std::string>>{std::nullopt});
}

TEST_F(RepositoryDownloadTest, TokenIsSentToTheHubButNotAcrossHosts) {
  writeCheckpointRepository();
  testsupport::ScopedEnvironment token("HF_TOKEN", "hf_secret");
  testsupport::FakeHub mirror(hubRoot.path());
  hub.redirect(file(checkpointName), mirror.baseURL() + file(checkpointName));
  const auto fetched = download();

  for (const auto& request : hub.requests()) {
    EXPECT_EQ(request.header("Authorization"), "Bearer hf_secret") << request.path;
  }
  ASSERT_EQ(mirror.requests().size(), 1u);
  EXPECT_FALSE(mirror.requests()[0].header("Authorization"));
  EXPECT_EQ(contentOf(fetched.checkpoint), served());
}

// The file arrives in its partial file beside the cache, growing as data comes, never in the
// system's temporary folder; once the import has taken it, nothing of the download is left.
TEST_F(RepositoryDownloadTest, FileArrivesInItsPartialFileBesideTheCache) {
  writeCheckpointRepository();
  hub.slowBody(file(checkpointName), std::chrono::milliseconds(20), 4);
  std::vector<uintmax_t> seenWhileArriving;
  bool temporaryFolderUsed = false;
  const auto fetched = download([&](const DownloadUtils::DownloadProgress& progress) {
    if (progress.phase != Phase::downloading(0, 1)) return;
    if (fs::exists(partial())) seenWhileArriving.push_back(fs::file_size(partial()));
    temporaryFolderUsed = temporaryFolderUsed || !filesBelow(temporaries.path()).empty();
  });
  ASSERT_FALSE(seenWhileArriving.empty()) << "no partial file at " << partial();
  EXPECT_LT(seenWhileArriving.front(), static_cast<uintmax_t>(checkpointSize));
  EXPECT_FALSE(temporaryFolderUsed);

  fs::remove(fetched.checkpoint);  // as the import takes it
  RepositoryDownload::removeEmptyPartialFolder(*fetched.partialFolder);
  EXPECT_FALSE(fs::exists(cache.path() / ".downloads"));
}

TEST_F(RepositoryDownloadTest, NoTokenNoHeader) {
  writeCheckpointRepository();
  download();
  for (const auto& request : hub.requests()) EXPECT_FALSE(request.header("Authorization"));
}

}  // namespace
}  // namespace velnor

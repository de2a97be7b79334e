#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Platform/Net/URLSession.h"
#include "Velnor/ModelStore/DownloadUtils.h"
#include "Velnor/ModelStore/Repo.h"

namespace velnor {

// The transfer behind DownloadUtils::downloadRepo: list the repository's root, keep the one file
// the import needs (the checkpoint), and fetch it unless the repository folder holds it already.
//
// The file is received into "<listed path>.part" in its partial folder,
// ".downloads/<repository folder>/<listed size>-<listed SHA-256>" of the models folder (on the
// cache's file system, never in TMPDIR), so that a transfer that broke off continues where it
// stopped, with a Range request, as long as the hub lists the same file; what a download of
// another listed file left there is removed. The finished file is checked against the listed
// size and SHA-256 (a mismatch removes it) and renamed to its listed name in the same folder,
// where the import takes it from. Made for one download.
class RepositoryDownload {
 public:
  using ProgressHandler = DownloadUtils::ProgressHandler;

  // Where the checked checkpoint lies: in the repository folder when it was there already, else
  // in its partial folder, which removeEmptyPartialFolder removes once the import has taken the
  // file.
  struct Fetched {
    std::filesystem::path checkpoint;
    std::optional<std::filesystem::path> partialFolder;
  };

  // A stop requested on the token ends the transfer within about a second; the partial file
  // stays for the next run.
  RepositoryDownload(Repo repo, const std::filesystem::path& directory,
                     const ProgressHandler& handler, std::stop_token stopToken = {});

  // Throws HuggingFaceDownloadError for the hub's answers (a listing it refused or that cannot
  // be read names the repository and what the hub answered), a checkpoint missing from the
  // listing, a file that fails its checks and a disk that fills up during the transfer;
  // CancellationError once a stop has been requested; errors of the file system and the
  // transport pass through unchanged. A transfer that breaks off leaves its partial file for the
  // next run. Something other than a regular file where the partial or the checked file belongs
  // is removed (never followed) and the download starts over.
  Fetched run();

  // The folder the checkpoint of this listed size and SHA-256 (either may be absent) is fetched
  // into: "<directory>/.downloads/<repository folder>/<size>-<sha256>".
  static std::filesystem::path partialFolder(Repo repo, const std::filesystem::path& directory,
                                             std::int64_t listedSize,
                                             const std::optional<std::string>& sha256);
  // Removes the partial folder, and the folders above it up to ".downloads" that are then empty.
  static void removeEmptyPartialFolder(const std::filesystem::path& folder);

 private:
  struct KeptFile {
    std::string path;                   // as listed
    std::int64_t size;                  // -1 when the listing gave no integer size
    std::optional<std::string> sha256;  // lower-case hex, when the listing gave one
  };

  // The loader's "DownloadUtils" logger.
  static const AppLogger& logger();
  void listRoot();
  // "the file list of <repository id>", as the failed download of the listing names it.
  std::string listName() const;
  void visit(const nlohmann::json& entry);
  static std::optional<std::string> listedDigest(const nlohmann::json& entry,
                                                 const std::string& path);
  Fetched fetch(const KeptFile& file);
  void removeUnlessRegularFile(const std::filesystem::path& path) const;
  void removeOtherPartials(const std::filesystem::path& keep) const;
  void transfer(const KeptFile& file, const std::filesystem::path& partial);
  // Inside a handler: turns a full disk into a download error that says how much room the rest
  // of the file needs; returns for any other error.
  void rethrowWhenTheDiskIsFull(const KeptFile& file, const std::filesystem::path& partial) const;
  platform::ContinuedDownload request(const KeptFile& file, const std::filesystem::path& partial);
  static void checkAnswer(const platform::URLResponse& response, const std::string& printedPath);
  static bool continuedTheSameFile(const platform::ContinuedDownload& result, const KeptFile& file);
  void verify(const KeptFile& file, const std::filesystem::path& partial) const;
  platform::URLSession::ProgressHandler inTransferReporter(const KeptFile& file) const;
  void report(double fraction, DownloadUtils::DownloadPhase phase, std::int64_t receivedBytes = 0,
              std::int64_t totalBytes = 0) const;

  Repo repo_;
  std::string folderName_;
  std::string remotePath_;
  std::string checkpointName_;
  std::filesystem::path directory_;
  std::filesystem::path repositoryFolder_;
  const ProgressHandler& handler_;
  std::optional<KeptFile> checkpoint_;
  std::stop_token stopToken_;
};

}  // namespace velnor

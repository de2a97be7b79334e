#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "Platform/ML/MLModel.h"
#include "Platform/Net/URL.h"
#include "Platform/Net/URLSession.h"
#include "Velnor/ModelStore/DownloadProgress.h"
#include "Velnor/ModelStore/Repo.h"
#include "Velnor/Shared/AppLogger.h"
#include "Velnor/Shared/CodedError.h"

namespace velnor {

// The model hub's client side of the model store: request settings, progress records and errors
// shared by downloading and loading, the shared session and the authorised request, the
// repository download (RepositoryDownload) and the loading of cached bundles with one retry. All
// members are static.
class DownloadUtils {
 public:
  DownloadUtils() = delete;

  struct DownloadConfig {
    // Seconds a model-hub request may wait for the connection or for the next byte.
    double timeout = 1800;

    // Made once, with the default time-out.
    static const DownloadConfig& defaultConfig();
  };

  // The progress records (see DownloadProgress.h).
  using DownloadPhase = velnor::DownloadPhase;
  using DownloadProgress = velnor::DownloadProgress;
  // May be called from any thread.
  using ProgressHandler = DownloadProgressHandler;

  enum class HuggingFaceDownloadErrorCode {
    rateLimited,
    downloadFailed,
    modelNotFound,
    invalidResponse
  };

  class HuggingFaceDownloadError : public CodedError<HuggingFaceDownloadErrorCode> {
   public:
    static HuggingFaceDownloadError rateLimited(int statusCode, std::string message);
    static HuggingFaceDownloadError downloadFailed(std::string path, std::exception_ptr underlying);
    static HuggingFaceDownloadError modelNotFound(std::string path);
    static HuggingFaceDownloadError invalidResponse();

    int statusCode() const { return statusCode_; }                 // rateLimited
    const std::string& message() const { return message_; }        // rateLimited
    const std::string& path() const { return path_; }              // downloadFailed, modelNotFound
    std::exception_ptr underlying() const { return underlying_; }  // downloadFailed

   private:
    HuggingFaceDownloadError(Code code, std::string description)
        : CodedError(code, std::move(description)) {}

    int statusCode_ = 0;
    std::string message_;
    std::string path_;
    std::exception_ptr underlying_;
  };

  // The one session of the process for hub requests, made on first use with the proxies the
  // environment names at that moment.
  static const platform::URLSession& sharedSession();

  // A GET with the time-out and, when a token is set, "Authorization: Bearer <token>". The token
  // goes only to the configured hub (same scheme, host and port as the base address) and only
  // over https, or http to a loopback host.
  static platform::URLRequest authorizedRequest(
      const platform::URL& url, double timeout = DownloadConfig::defaultConfig().timeout);

  // Fetches the repository's checkpoint (unless <directory>/<repository folder> holds it) and
  // imports it into that folder: the four bundles and the vocabulary, reading their weights from
  // the checkpoint. Staging folders that killed imports left beside the cache are removed first.
  // Throws HuggingFaceDownloadError for the hub's answers, a file that fails its checks, a full
  // disk during the transfer and a missing checkpoint or bundle; NemoImportError when the
  // checkpoint cannot be imported (logged as "The downloaded model cannot be used: <why>", or
  // for a full disk as not fitting; the checked file is kept for the next attempt, the
  // repository folder is left as it was); errors of the file system, the transport and URL
  // construction pass through unchanged. A stop requested on the token ends the transfer or the
  // import (CancellationError); the partial or checked file stays.
  static void downloadRepo(Repo repo, const std::filesystem::path& directory,
                           const std::optional<std::string>& variant = std::nullopt,
                           const ProgressHandler& progressHandler = {},
                           std::stop_token stopToken = {});

  // Loaded networks by bundle name, as the names were asked for.
  using LoadedModels = std::map<std::string, std::shared_ptr<mlrt::MLModel>>;

  // How a load runs: the compute units of its networks, the repository variant and where the
  // progress goes.
  struct LoadOptions {
    mlrt::MLComputeUnits computeUnits = mlrt::MLComputeUnits::cpuAndNeuralEngine;
    std::optional<std::string> variant;
    ProgressHandler progressHandler;
    // Ends a download early (CancellationError, never retried); a load from the cache runs on.
    std::stop_token stopToken;
  };

  // Makes sure <directory>/<repository folder> holds the repository, checks and loads each named
  // bundle on the compute units, and returns the networks. A repository that lacks a required
  // file or the vocabulary, or whose checkpoint was changed after its import (its stamp no
  // longer matches), is imported again from its checkpoint while that is there and sound, else
  // downloaded and imported. After a failure it tries once more, first rebuilding the cached
  // files when they were at fault (again from the checkpoint while it is there, else by deleting
  // the repository folder's contents for a download); the second attempt's error reaches the
  // caller. A checkpoint that cannot be imported is not tried again: the same file would fail the
  // same way. A link the user made for the repository folder stays; the model goes where it
  // leads.
  static LoadedModels loadModels(Repo repo, const std::vector<std::string>& modelNames,
                                 const std::filesystem::path& directory,
                                 const LoadOptions& options);
  // With the default options: CPU and Neural Engine units, no variant, no progress.
  static LoadedModels loadModels(Repo repo, const std::vector<std::string>& modelNames,
                                 const std::filesystem::path& directory) {
    return loadModels(repo, modelNames, directory, LoadOptions{});
  }

 private:
  friend class RepositoryDownload;

  // The two halves of one attempt of loadModels: make the repository folder complete (a failure
  // here is the hub's or the transfer's), then check and load the bundles (a failure here is the
  // cached files').
  static void ensureRepository(Repo repo, const std::filesystem::path& directory,
                               const LoadOptions& options);
  // Imports the repository folder's own checkpoint again, rebuilding its bundles and vocabulary.
  // False when the checkpoint itself is bad: then the folder has been emptied for a download.
  // Throws NemoImportError when the import cannot write, CancellationError.
  static bool importAgain(Repo repo, const std::filesystem::path& repository,
                          const LoadOptions& options);
  static LoadedModels loadBundles(Repo repo, const std::vector<std::string>& modelNames,
                                  const std::filesystem::path& directory,
                                  const LoadOptions& options);
  static void report(const LoadOptions& options, double fraction, DownloadPhase phase);

  static const AppLogger& logger();
  // The first of "HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN" that is set and
  // not empty; read afresh for every request.
  static std::optional<std::string> huggingFaceToken();
  // The transfer into the partial file on a fresh session with the shared configuration,
  // reporting (bytes in the file, bytes expected) as data arrives.
  static platform::ContinuedDownload continueWithProgress(
      const platform::URLRequest& request, const std::filesystem::path& partial,
      const platform::URLSession::ProgressHandler& onProgress);
};

}  // namespace velnor

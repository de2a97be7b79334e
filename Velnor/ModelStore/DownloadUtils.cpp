#include "Velnor/ModelStore/DownloadUtils.h"

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "Platform/Foundation/FileError.h"
#include "Platform/Foundation/PlatformError.h"
#include "Velnor/ModelStore/CheckpointStamp.h"
#include "Velnor/ModelStore/ImportStaging.h"
#include "Velnor/ModelStore/ModelNames.h"
#include "Velnor/ModelStore/ModelRegistry.h"
#include "Velnor/ModelStore/NemoImport.h"
#include "Velnor/ModelStore/RepositoryDownload.h"
#include "Velnor/Shared/CancellationError.h"
#include "Velnor/Shared/ErrorDescription.h"
#include "Velnor/Shared/NumberText.h"
#include "Velnor/Shared/SystemInfo.h"

namespace velnor {
namespace {

namespace fs = std::filesystem;

bool itemExists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

bool isDirectory(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// The vocabulary is part of a usable repository: a cache that lost only the vocabulary is fetched
// again (the download skips the files already there) instead of failing at every load.
bool repositoryIsCached(Repo repo, const fs::path& repository,
                        const std::optional<std::string>& variant) {
  for (const auto& name : ModelNames::getRequiredModelNames(repo, variant)) {
    if (!itemExists(repository / name)) return false;
  }
  return itemExists(repository / ModelNames::ASR::vocabulary(repo));
}

void checkBundle(const fs::path& bundle, const std::string& name, const AppLogger& logger) {
  using Code = platform::FileError::Code;
  if (!itemExists(bundle)) {
    throw platform::FileError(Code::fileNoSuchFile, bundle, "Model file not found: " + name);
  }
  if (!isDirectory(bundle)) {
    throw platform::FileError(Code::fileReadCorruptFile, bundle,
                              "Model path is not a directory: " + name);
  }
  const fs::path marker = bundle / "coremldata.bin";
  if (!itemExists(marker)) {
    logger.error("Missing coremldata.bin in " + name);
    throw platform::FileError(Code::fileReadCorruptFile, marker,
                              "Missing coremldata.bin in model: " + name);
  }
}

// The repository's checkpoint, from which its bundles read their weights, against its stamp.
CheckpointStamp::Check checkpointOf(Repo repo, const fs::path& repository) {
  return CheckpointStamp::check(repository, ModelNames::ASR::checkpoint(repo));
}

bool hasCheckpoint(CheckpointStamp::State state) {
  using State = CheckpointStamp::State;
  return state == State::intact || state == State::changed || state == State::unrecorded;
}

// Empties the repository folder for a download. A link the user made for it stays, and the folder
// it leads to is emptied instead: the model goes where the user put it.
void clearRepository(const fs::path& repository) {
  std::error_code ignored;  // what cannot go is replaced by the import all the same
  if (!fs::is_symlink(fs::symlink_status(repository, ignored))) {
    fs::remove_all(repository, ignored);
    return;
  }
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(repository, ignored)) {
    entries.push_back(entry.path());
  }
  for (const fs::path& entry : entries) fs::remove_all(entry, ignored);
}

bool isWriteFailure(const NemoImportError& error) {
  return error.code() == NemoImportError::Code::writeFailed ||
         error.code() == NemoImportError::Code::noSpace;
}

std::string milliseconds(std::chrono::steady_clock::duration elapsed) {
  return NumberText::fixed(std::chrono::duration<double, std::milli>(elapsed).count(), 2);
}

}  // namespace

using HuggingFaceDownloadError = DownloadUtils::HuggingFaceDownloadError;

const DownloadUtils::DownloadConfig& DownloadUtils::DownloadConfig::defaultConfig() {
  static const DownloadConfig instance;
  return instance;
}

HuggingFaceDownloadError HuggingFaceDownloadError::rateLimited(int statusCode,
                                                               std::string message) {
  HuggingFaceDownloadError error(Code::rateLimited,
                                 "Hugging Face rate limit encountered: " + message);
  error.statusCode_ = statusCode;
  error.message_ = std::move(message);
  return error;
}

HuggingFaceDownloadError HuggingFaceDownloadError::downloadFailed(std::string path,
                                                                  std::exception_ptr underlying) {
  HuggingFaceDownloadError error(Code::downloadFailed, "Failed to download " + path + ": " +
                                                           ErrorDescription::localized(underlying));
  error.path_ = std::move(path);
  error.underlying_ = std::move(underlying);
  return error;
}

HuggingFaceDownloadError HuggingFaceDownloadError::modelNotFound(std::string path) {
  HuggingFaceDownloadError error(Code::modelNotFound, "Model file not found: " + path);
  error.path_ = std::move(path);
  return error;
}

HuggingFaceDownloadError HuggingFaceDownloadError::invalidResponse() {
  return HuggingFaceDownloadError(Code::invalidResponse,
                                  "Received an invalid response from Hugging Face.");
}

const AppLogger& DownloadUtils::logger() {
  static const AppLogger instance("DownloadUtils");
  return instance;
}

const platform::URLSession& DownloadUtils::sharedSession() {
  static const platform::URLSession session = ModelRegistry::configuredSession();
  return session;
}

std::optional<std::string> DownloadUtils::huggingFaceToken() {
  for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::string(value);
  }
  return std::nullopt;
}

platform::URLRequest DownloadUtils::authorizedRequest(const platform::URL& url, double timeout) {
  platform::URLRequest request(url, timeout);
  const auto token = huggingFaceToken();
  if (!token) return request;
  // The token is a secret of the configured hub: never for another host, never in the clear
  // except on this machine.
  const auto hub = platform::URL::parse(ModelRegistry::baseURL());
  const bool isHub = hub && hub->hasSameOrigin(url);
  const bool isPrivate = url.scheme() == "https" || (url.scheme() == "http" && url.isLoopback());
  if (isHub && isPrivate) request.setValue("Bearer " + *token, "Authorization");
  return request;
}

platform::ContinuedDownload DownloadUtils::continueWithProgress(
    const platform::URLRequest& request, const fs::path& partial,
    const platform::URLSession::ProgressHandler& onProgress) {
  const platform::URLSession session(sharedSession().configuration());
  auto result = session.continueDownload(request, partial, onProgress);
  if (!result.response.isHTTP) throw HuggingFaceDownloadError::invalidResponse();
  return result;
}

void DownloadUtils::downloadRepo(Repo repo, const std::filesystem::path& directory,
                                 const std::optional<std::string>& variant,
                                 const ProgressHandler& progressHandler,
                                 std::stop_token stopToken) {
  const fs::path repository = directory / repo.folderName();
  // What an import that was killed left beside the cache goes before the next one.
  ImportStaging::removeStale(repository);
  const auto fetched = RepositoryDownload(repo, directory, progressHandler, stopToken).run();
  try {
    importNemoCheckpoint(fetched.checkpoint, repository, {}, {.stopToken = stopToken});
  } catch (const NemoImportError& error) {
    if (error.code() == NemoImportError::Code::noSpace) {
      logger().error("The downloaded model does not fit on the disk: " + std::string(error.what()) +
                     "; the checked file is kept for the next attempt");
    } else {
      logger().error("The downloaded model cannot be used: " + std::string(error.what()));
    }
    throw;
  }
  // The import has taken the file out of its partial folder: moved it, or copied it where the
  // repository folder is a link to another file system, and then the download's copy goes.
  if (fetched.partialFolder) {
    std::error_code ignored;
    fs::remove(fetched.checkpoint, ignored);
    RepositoryDownload::removeEmptyPartialFolder(*fetched.partialFolder);
  }
  for (const auto& name : ModelNames::getRequiredModelNames(repo, variant)) {
    if (!itemExists(repository / name)) throw HuggingFaceDownloadError::modelNotFound(name);
  }
}

bool DownloadUtils::importAgain(Repo repo, const fs::path& repository, const LoadOptions& options) {
  const fs::path checkpoint = checkpointOf(repo, repository).checkpoint;
  logger().info("Importing the model again from " + checkpoint.string());
  try {
    importNemoCheckpoint(checkpoint, repository, {}, {.stopToken = options.stopToken});
    return true;
  } catch (const NemoImportError& error) {
    if (isWriteFailure(error)) {
      logger().error("The model cannot be imported again: " + std::string(error.what()));
      throw;
    }
    logger().warning("The model's checkpoint in the cache is damaged (" +
                     std::string(error.what()) + "); downloading it again");
    clearRepository(repository);
    return false;
  }
}

DownloadUtils::LoadedModels DownloadUtils::loadModels(Repo repo,
                                                      const std::vector<std::string>& modelNames,
                                                      const fs::path& directory,
                                                      const LoadOptions& options) {
  SystemInfo::logOnce(logger());
  bool cachedFilesAtFault = false;
  try {
    ensureRepository(repo, directory, options);
    // From here on a failure means the cached files themselves are bad.
    cachedFilesAtFault = true;
    return loadBundles(repo, modelNames, directory, options);
  } catch (const NemoImportError&) {
    throw;
  } catch (const CancellationError&) {
    throw;  // stopped on purpose: nothing to retry
  } catch (...) {
    logger().warning("First load failed: " + ErrorDescription::localized(std::current_exception()));
  }
  // The cached files are rebuilt only when they are at fault: from the checkpoint the bundles
  // were imported from while it is there (a lost manifest does not cost a download of the whole
  // model), else by a download. After a transfer or rate-limit error the files already complete
  // are kept, and the second attempt skips them.
  const fs::path repository = directory / repo.folderName();
  if (!cachedFilesAtFault) {
    logger().info("Keeping cached files and retrying…");
  } else if (!hasCheckpoint(checkpointOf(repo, repository).state)) {
    logger().info("Deleting cache and re-downloading…");
    clearRepository(repository);
  } else {
    importAgain(repo, repository, options);
  }
  ensureRepository(repo, directory, options);
  return loadBundles(repo, modelNames, directory, options);
}

void DownloadUtils::ensureRepository(Repo repo, const fs::path& directory,
                                     const LoadOptions& options) {
  SystemInfo::logOnce(logger());
  fs::create_directories(directory);
  const fs::path repository = directory / repo.folderName();
  using State = CheckpointStamp::State;
  const auto checkpoint = checkpointOf(repo, repository);
  const bool complete = repositoryIsCached(repo, repository, options.variant);
  if (complete && (checkpoint.state == State::intact || checkpoint.state == State::none)) {
    logger().info("Found " + repo.folderName() + " locally, no download needed");
    report(options, 0.5, DownloadPhase::downloading(0, 0));
    return;
  }
  if (!complete) logger().info("Models not found in cache at " + repository.string());
  if (checkpoint.state == State::missing) {
    logger().warning("The model's checkpoint " + checkpoint.checkpoint.string() +
                     " is missing; the bundles read their weights from it");
  }
  if (checkpoint.state == State::unrecorded) {
    logger().info("No record of the import of " + checkpoint.checkpoint.string() +
                  " to check it against");
  }
  if (checkpoint.state == State::changed) {
    // The bundles would read other weights than they were made for: the cache is damaged.
    logger().warning("The model's checkpoint " + checkpoint.checkpoint.string() +
                     " was changed after its import; the cached model is damaged");
  }
  // An incomplete or damaged cache is rebuilt from its checkpoint without the hub while the
  // checkpoint is there and sound.
  if (hasCheckpoint(checkpoint.state) && importAgain(repo, repository, options)) {
    report(options, 0.5, DownloadPhase::downloading(0, 0));
    return;
  }
  downloadRepo(repo, directory, options.variant, options.progressHandler, options.stopToken);
}

DownloadUtils::LoadedModels DownloadUtils::loadBundles(Repo repo,
                                                       const std::vector<std::string>& modelNames,
                                                       const fs::path& directory,
                                                       const LoadOptions& options) {
  auto configuration = std::make_shared<mlrt::MLModelConfiguration>();
  configuration->computeUnits = options.computeUnits;
  configuration->allowLowPrecisionAccumulationOnGPU = true;

  const fs::path repository = directory / repo.folderName();
  LoadedModels models;
  const auto count = static_cast<double>(modelNames.size());
  for (size_t index = 0; index < modelNames.size(); ++index) {
    const std::string& name = modelNames[index];
    const fs::path bundle = repository / name;
    checkBundle(bundle, name, logger());
    report(options, 0.5 + 0.5 * static_cast<double>(index) / count, DownloadPhase::compiling(name));
    const auto start = std::chrono::steady_clock::now();
    auto model = mlrt::MLModel::load(bundle, configuration);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    models[name] = std::move(model);
    // Bundles are loaded as they lie in the cache; nothing is compiled.
    logger().info("Loaded model " + name + " in " + milliseconds(elapsed) +
                  " ms :: " + SystemInfo::summary());
  }
  report(options, 1.0, DownloadPhase::compiling(""));
  return models;
}

void DownloadUtils::report(const LoadOptions& options, double fraction, DownloadPhase phase) {
  if (options.progressHandler)
    options.progressHandler(DownloadProgress{fraction, std::move(phase)});
}

}  // namespace velnor

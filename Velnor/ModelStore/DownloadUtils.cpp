#include "Velnor/ModelStore/DownloadUtils.h"

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "Platform/Foundation/FileError.h"
#include "Platform/Foundation/PlatformError.h"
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
  const auto fetched =
      RepositoryDownload(repo, directory, progressHandler, std::move(stopToken)).run();
  const fs::path repository = directory / repo.folderName();
  try {
    importNemoCheckpoint(fetched.checkpoint, repository);
  } catch (const NemoImportError& error) {
    logger().error("The downloaded model cannot be used: " + std::string(error.what()));
    throw;
  }
  // The import has taken the file out of its partial folder.
  if (fetched.partialFolder) RepositoryDownload::removeEmptyPartialFolder(*fetched.partialFolder);
  for (const auto& name : ModelNames::getRequiredModelNames(repo, variant)) {
    if (!itemExists(repository / name)) throw HuggingFaceDownloadError::modelNotFound(name);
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
  // Deleting helps only when the cached files are broken; after a transfer or rate-limit error
  // the files already complete are kept, and the second attempt skips them.
  if (cachedFilesAtFault) {
    logger().info("Deleting cache and re-downloading…");
    std::error_code ignored;
    fs::remove_all(directory / repo.folderName(), ignored);
  } else {
    logger().info("Keeping cached files and retrying…");
  }
  ensureRepository(repo, directory, options);
  return loadBundles(repo, modelNames, directory, options);
}

void DownloadUtils::ensureRepository(Repo repo, const fs::path& directory,
                                     const LoadOptions& options) {
  SystemInfo::logOnce(logger());
  fs::create_directories(directory);
  const fs::path repository = directory / repo.folderName();
  if (repositoryIsCached(repo, repository, options.variant)) {
    logger().info("Found " + repo.folderName() + " locally, no download needed");
    report(options, 0.5, DownloadPhase::downloading(0, 0));
  } else {
    logger().info("Models not found in cache at " + repository.string());
    downloadRepo(repo, directory, options.variant, options.progressHandler, options.stopToken);
  }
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

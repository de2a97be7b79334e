// Loading compiled network bundles from the model cache, with the repository fetched first when
// it is incomplete and one more attempt after a failure.

#include <chrono>
#include <cstdio>
#include <system_error>

#include "Platform/Foundation/FileError.h"
#include "Velnor/DownloadUtils.h"
#include "Velnor/ModelNames.h"
#include "Velnor/Shared/SystemInfo.h"

namespace velnor {
namespace {

namespace fs = std::filesystem;

// Any error from the query, such as a path that cannot be inspected, makes this return false
// rather than throw, so an unreadable item counts as missing.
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
  // Each required bundle name for this repo and variant must exist as some item under the
  // repository folder; the first missing one ends the check with false.
  for (const auto& name : ModelNames::getRequiredModelNames(repo, variant)) {
    if (!itemExists(repository / name)) return false;
  }
  return itemExists(repository / ModelNames::ASR::vocabulary(repo));
}

// Three checks run in order, each throwing FileError: the bundle exists, it is a directory, and it
// holds coremldata.bin. Loading begins only after all three pass.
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

// Two decimals of milliseconds: an elapsed time of 1,234,567 ns gives "1.23".
std::string milliseconds(std::chrono::steady_clock::duration elapsed) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f",
                std::chrono::duration<double, std::milli>(elapsed).count());
  return text;
}

}  // namespace

DownloadUtils::LoadedModels DownloadUtils::loadModels(Repo repo,
                                                      const std::vector<std::string>& modelNames,
                                                      const fs::path& directory,
                                                      mlrt::MLComputeUnits computeUnits,
                                                      const std::optional<std::string>& variant,
                                                      const ProgressHandler& progressHandler) {
  SystemInfo::logOnce(logger());
  // loadModelsOnce sets this just before loading begins, so after a throw it tells whether the
  // failure came from the cached files rather than from the download.
  bool cachedFilesAtFault = false;
  try {
    return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, progressHandler,
                          cachedFilesAtFault);
  } catch (...) {
    // Every exception of the first attempt is caught and only logged; only what the second attempt
    // throws reaches the caller.
    logger().warning("First load failed: " + localizedDescription(std::current_exception()));
  }
  // Deleting helps only when the cached files are broken; after a transfer or rate-limit error
  // the files already complete are kept, and the second attempt skips them.
  if (cachedFilesAtFault) {
    logger().info("Deleting cache and re-downloading…");
    std::error_code ignored;
    // Removal errors are ignored; anything removed makes repositoryIsCached fail on the second
    // attempt, which then downloads it again.
    fs::remove_all(directory / repo.folderName(), ignored);
  } else {
    logger().info("Keeping cached files and retrying…");
  }
  // The second attempt's flag is never read, because nothing follows that call.
  bool ignoredFault = false;
  return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, progressHandler,
                        ignoredFault);
}

DownloadUtils::LoadedModels DownloadUtils::loadModelsOnce(
    Repo repo, const std::vector<std::string>& modelNames, const fs::path& directory,
    mlrt::MLComputeUnits computeUnits, const std::optional<std::string>& variant,
    const ProgressHandler& progressHandler, bool& cachedFilesAtFault) {
  // With an empty handler nothing is reported; the phase is moved into the progress record.
  const auto report = [&](double fraction, DownloadPhase phase) {
    if (progressHandler) progressHandler(DownloadProgress{fraction, std::move(phase)});
  };
  SystemInfo::logOnce(logger());
  // This is the throwing overload, so a folder that cannot be created fails the attempt before
  // cachedFilesAtFault is set, and the retry keeps the cache.
  fs::create_directories(directory);
  const fs::path repository = directory / repo.folderName();

  if (repositoryIsCached(repo, repository, variant)) {
    logger().info("Found " + repo.folderName() + " locally, no download needed");
    // The first half of the progress range belongs to downloading and the second to compiling, so
    // a cache hit jumps straight to 0.5.
    report(0.5, DownloadPhase::downloading(0, 0));
  } else {
    logger().info("Models not found in cache at " + repository.string());
    // A download error leaves cachedFilesAtFault false, so loadModels keeps the completed files
    // for its retry.
    downloadRepo(repo, directory, variant, progressHandler);
  }

  auto configuration = std::make_shared<mlrt::MLModelConfiguration>();
  configuration->computeUnits = computeUnits;
  configuration->allowLowPrecisionAccumulationOnGPU = true;

  // From here on a failure means the cached files themselves are bad.
  cachedFilesAtFault = true;
  LoadedModels models;
  // Model i reports 0.5 + 0.5 * i / count: with four names that is 0.5, 0.625, 0.75 and 0.875,
  // then 1.0 after the loop. An empty list never enters the loop, so count is never used as a
  // divisor when it is zero.
  const auto count = static_cast<double>(modelNames.size());
  for (size_t index = 0; index < modelNames.size(); ++index) {
    const std::string& name = modelNames[index];
    const fs::path bundle = repository / name;
    checkBundle(bundle, name, logger());
    report(0.5 + 0.5 * static_cast<double>(index) / count, DownloadPhase::compiling(name));
    const auto start = std::chrono::steady_clock::now();
    auto model = mlrt::MLModel::load(bundle, configuration);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // A name given twice overwrites its earlier entry, so the map holds one model per name.
    models[name] = std::move(model);
    logger().info("Compiled model " + name + " in " + milliseconds(elapsed) +
                  " ms :: " + SystemInfo::summary());
  }
  report(1.0, DownloadPhase::compiling(""));
  return models;
}

}  // namespace velnor

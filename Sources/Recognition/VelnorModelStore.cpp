/*
 * Routes model lookups, cache loads and downloads to the engine, giving failures the load or
 * download error code. Progress handlers are wrapped so that every report runs on the main thread.
 */
#include "Sources/Recognition/VelnorModelStore.h"

#include "Sources/Recognition/EngineError.h"

namespace murmel {

std::filesystem::path VelnorModelStore::cacheDirectory(velnor::AsrModelVersion version) {
  return callEngine(EngineError::Code::loadFailed,
                    [&] { return velnor::AsrModels::defaultCacheDirectory(version); });
}

bool VelnorModelStore::modelsExist(const std::filesystem::path& directory,
                                   velnor::AsrModelVersion version) {
  return callEngine(EngineError::Code::loadFailed,
                    [&] { return velnor::AsrModels::modelsExist(directory, version); });
}

std::shared_ptr<const velnor::AsrModels> VelnorModelStore::loadFromCache(
    velnor::AsrModelVersion version, ProgressHandler progress, std::stop_token stop) {
  return callEngine(EngineError::Code::loadFailed, [&] {
    // Each loaded set is handed out as a shared, const model set.
    return std::make_shared<const velnor::AsrModels>(velnor::AsrModels::loadFromCache(
        nullptr, version, onMainThread(std::move(progress)), std::move(stop)));
  });
}

std::shared_ptr<const velnor::AsrModels> VelnorModelStore::downloadAndLoad(
    velnor::AsrModelVersion version, ProgressHandler progress, std::stop_token stop) {
  return callEngine(EngineError::Code::downloadFailed, [&] {
    return std::make_shared<const velnor::AsrModels>(velnor::AsrModels::downloadAndLoad(
        std::nullopt, nullptr, version, onMainThread(std::move(progress)), std::move(stop)));
  });
}

velnor::AsrModels::ProgressHandler VelnorModelStore::onMainThread(ProgressHandler progress) const {
  // No handler given means none is passed to the engine.
  if (!progress) return {};
  return [target = loop_.postTarget(),
          progress = std::move(progress)](const velnor::DownloadProgress& report) {
    // Each report is copied into its own posted task, so the handler runs on the main thread with
    // the values of that moment.
    target->post([progress, report] { progress(report); });
  };
}

}  // namespace murmel

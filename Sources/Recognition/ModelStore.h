#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>

#include "Velnor/ModelStore/AsrModelVersion.h"
#include "Velnor/ModelStore/AsrModels.h"
#include "Velnor/ModelStore/DownloadProgress.h"

namespace murmel {

// The engine's model cache and hub, as the application uses them. Every call may block (file
// system, network, loading the networks): call them through offMain. Failures are thrown as
// EngineError. Loaded models are shared: work that still holds an old set finishes with it.
class ModelStore {
 public:
  // The engine's progress records of one load (its fraction from 0 to 1, and while the
  // checkpoint is being fetched its bytes), reported on the main thread.
  using ProgressHandler = std::function<void(const velnor::DownloadProgress& progress)>;

  virtual ~ModelStore() = default;

  // The version's folder in the model cache; touches nothing on disk.
  virtual std::filesystem::path cacheDirectory(velnor::AsrModelVersion version) = 0;
  // Whether every file of the version is in the repository folder beside that folder's name.
  virtual bool modelsExist(const std::filesystem::path& directory,
                           velnor::AsrModelVersion version) = 0;
  // Loads the version from its cache folder. A stop requested on the token ends a download that
  // this needs early (the engine's cancellation error), keeping what arrived for the next one.
  virtual std::shared_ptr<const velnor::AsrModels> loadFromCache(velnor::AsrModelVersion version,
                                                                 ProgressHandler progress = {},
                                                                 std::stop_token stop = {}) = 0;
  // Downloads the version's missing files into its cache folder, one after another, then loads
  // it; the token as for loadFromCache.
  virtual std::shared_ptr<const velnor::AsrModels> downloadAndLoad(velnor::AsrModelVersion version,
                                                                   ProgressHandler progress = {},
                                                                   std::stop_token stop = {}) = 0;
};

}  // namespace murmel

#pragma once

#include "Platform/MainLoop/MainLoop.h"
#include "Sources/Recognition/ModelStore.h"

namespace murmel {

// The model store over the engine's cache and hub client (data folder, hub address and token
// from the environment, as the engine reads them). Progress is posted to the main loop.
class VelnorModelStore final : public ModelStore {
 public:
  explicit VelnorModelStore(platform::MainLoop& loop) : loop_(loop) {}

  std::filesystem::path cacheDirectory(velnor::AsrModelVersion version) override;
  bool modelsExist(const std::filesystem::path& directory,
                   velnor::AsrModelVersion version) override;
  std::shared_ptr<const velnor::AsrModels> loadFromCache(velnor::AsrModelVersion version,
                                                         ProgressHandler progress = {},
                                                         std::stop_token stop = {}) override;
  std::shared_ptr<const velnor::AsrModels> downloadAndLoad(velnor::AsrModelVersion version,
                                                           ProgressHandler progress = {},
                                                           std::stop_token stop = {}) override;

 private:
  velnor::AsrModels::ProgressHandler onMainThread(ProgressHandler progress) const;

  platform::MainLoop& loop_;
};

}  // namespace murmel

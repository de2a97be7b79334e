#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "Platform/MainLoop/MainLoop.h"
#include "Sources/Recognition/EngineError.h"
#include "Sources/Recognition/ModelStore.h"
#include "Tests/Support/App/Gate.h"

namespace testsupport {

// A model store without files: which versions count as cached is set by the test, loads return
// an empty model set of the version (or the next scripted failure), and every load waits at the
// gate. With a main loop, the scripted progress values are posted to it during each load.
class ScriptedModelStore final : public murmel::ModelStore {
 public:
  explicit ScriptedModelStore(platform::MainLoop* loop = nullptr) : loop_(loop) {}

  std::filesystem::path cacheDirectory(velnor::AsrModelVersion version) override;
  bool modelsExist(const std::filesystem::path& directory,
                   velnor::AsrModelVersion version) override;
  std::shared_ptr<const velnor::AsrModels> loadFromCache(velnor::AsrModelVersion version,
                                                         ProgressHandler progress = {},
                                                         std::stop_token stop = {}) override;
  // Counts the version as cached once it has loaded.
  std::shared_ptr<const velnor::AsrModels> downloadAndLoad(velnor::AsrModelVersion version,
                                                           ProgressHandler progress = {},
                                                           std::stop_token stop = {}) override;
  // The stop token of the newest load.
  std::stop_token lastStopToken();

  void setCached(velnor::AsrModelVersion version, bool cached);
  // The next load throws an EngineError of the code with this description (full description
  // "Full: ...").
  void failNextLoad(std::string description,
                    murmel::EngineError::Code code = murmel::EngineError::Code::loadFailed);

  Gate gate;
  std::atomic<int> loadCalls{0};
  std::atomic<int> downloadCalls{0};
  // Folders modelsExist was asked about, in order.
  std::vector<std::filesystem::path> checked;
  // What each load reports, when there is a loop to post them to.
  std::vector<velnor::DownloadProgress> progressReports;

 private:
  std::shared_ptr<const velnor::AsrModels> load(velnor::AsrModelVersion version,
                                                std::atomic<int>& calls,
                                                const ProgressHandler& progress);
  void remember(std::stop_token stop);

  platform::MainLoop* loop_;
  std::mutex mutex_;
  std::set<velnor::AsrModelVersion::Value> cached_;
  std::deque<std::pair<std::string, murmel::EngineError::Code>> failures_;
  std::stop_token lastStopToken_;
};

}  // namespace testsupport

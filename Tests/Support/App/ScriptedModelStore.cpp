/*
 * A fake model store whose cache is a set of versions. It records each directory it is asked about
 * and keeps the last stop token. Loads post the scripted progress reports to the loop, wait at the
 * gate, then throw the oldest queued failure or return fresh models. The mutex guards the shared
 * lists, because loads run off the main thread.
 */
#include "Tests/Support/App/ScriptedModelStore.h"

#include "Sources/Recognition/EngineError.h"

namespace testsupport {

std::filesystem::path ScriptedModelStore::cacheDirectory(velnor::AsrModelVersion version) {
  // The path is fixed under /cache; nothing is read from disk.
  return std::filesystem::path("/cache") / version.repo().folderName();
}

bool ScriptedModelStore::modelsExist(const std::filesystem::path& directory,
                                     velnor::AsrModelVersion version) {
  std::lock_guard lock(mutex_);
  checked.push_back(directory);
  // The answer depends only on the version; the directory is only recorded.
  return cached_.count(version) > 0;
}

std::shared_ptr<const velnor::AsrModels> ScriptedModelStore::loadFromCache(
    velnor::AsrModelVersion version, ProgressHandler progress, std::stop_token stop) {
  remember(std::move(stop));
  return load(version, loadCalls, progress);
}

std::shared_ptr<const velnor::AsrModels> ScriptedModelStore::downloadAndLoad(
    velnor::AsrModelVersion version, ProgressHandler progress, std::stop_token stop) {
  remember(std::move(stop));
  auto models = load(version, downloadCalls, progress);
  std::lock_guard lock(mutex_);
  // A version becomes cached only when the load returned; a thrown failure skips this.
  cached_.insert(version);
  return models;
}

void ScriptedModelStore::remember(std::stop_token stop) {
  std::lock_guard lock(mutex_);
  lastStopToken_ = std::move(stop);
}

std::stop_token ScriptedModelStore::lastStopToken() {
  std::lock_guard lock(mutex_);
  return lastStopToken_;
}

void ScriptedModelStore::setCached(velnor::AsrModelVersion version, bool cached) {
  std::lock_guard lock(mutex_);
  if (cached) {
    cached_.insert(version);
  } else {
    cached_.erase(version);
  }
}

void ScriptedModelStore::failNextLoad(std::string description, murmel::EngineError::Code code) {
  std::lock_guard lock(mutex_);
  // The failures form a queue, so two calls make the next two loads fail in turn.
  failures_.emplace_back(std::move(description), code);
}

std::shared_ptr<const velnor::AsrModels> ScriptedModelStore::load(velnor::AsrModelVersion version,
                                                                  std::atomic<int>& calls,
                                                                  const ProgressHandler& progress) {
  // The counter goes up even for loads that throw.
  ++calls;
  // The reports are only posted, not delivered, so they arrive when the loop runs, possibly while
  // this load waits at the gate. Without a loop or a handler none are sent.
  if (loop_ && progress) {
    for (const velnor::DownloadProgress& report : progressReports) {
      loop_->post([progress, report] { progress(report); });
    }
  }
  gate.pass();
  std::lock_guard lock(mutex_);
  if (!failures_.empty()) {
    auto [description, code] = failures_.front();
    failures_.pop_front();
    throw murmel::EngineError(code, description, "Full: " + description);
  }
  // Each load makes new models carrying only the requested version.
  auto models = std::make_shared<velnor::AsrModels>();
  models->version = version;
  return models;
}

}  // namespace testsupport

#include "Sources/Recognition/ModelLoader.h"

#include <coroutine>
#include <exception>
#include <utility>
#include <vector>

#include "Platform/Desktop/Logging/ConsoleLog.h"
#include "Platform/MainLoop/Await.h"
#include "Platform/MainLoop/MainLoop.h"
#include "Sources/Recognition/BatchRecognizer.h"
#include "Sources/Recognition/EngineError.h"
#include "Sources/Recognition/ModelManager.h"
#include "Sources/Recognition/ModelStore.h"
#include "Sources/Recognition/RecognizerFactory.h"

namespace murmel {

using platform::ConsoleLog;
using platform::Task;

// A load that is running; callers that want the same version wait for its end.
struct ModelLoader::LoadInFlight {
  bool done = false;
  std::vector<std::coroutine_handle<>> waiters;
};

class ModelLoader::LoadWaiter {
 public:
  explicit LoadWaiter(std::shared_ptr<LoadInFlight> load) : load_(std::move(load)) {}
  bool await_ready() const noexcept { return load_->done; }
  void await_suspend(std::coroutine_handle<> handle) { load_->waiters.push_back(handle); }
  void await_resume() const noexcept {}

 private:
  std::shared_ptr<LoadInFlight> load_;
};

ModelLoader::ModelLoader(Services services, Reports reports)
    : loop_(services.loop),
      modelManager_(services.modelManager),
      modelStore_(services.modelStore),
      recognizers_(services.recognizers),
      reports_(std::move(reports)) {}

Task<> ModelLoader::ensureModelLoaded() {
  const ParakeetModelVersion version = modelManager_.selectedModelVersion();
  if (currentLoadedVersion_ == version && asrManager_) co_return;
  if (auto running = loadsInFlight_.find(version); running != loadsInFlight_.end()) {
    co_await LoadWaiter(running->second);
    co_return;
  }
  co_await loadModel(version);
}

bool ModelLoader::isSelectedVersionLoaded() const {
  return currentLoadedVersion_ == modelManager_.selectedModelVersion() && asrManager_;
}

bool ModelLoader::isSelected(ParakeetModelVersion version) const {
  return modelManager_.selectedModelVersion() == version;
}

Task<> ModelLoader::loadModel(ParakeetModelVersion version) {
  auto load = std::make_shared<LoadInFlight>();
  loadsInFlight_[version] = load;

  const velnor::AsrModelVersion asrVersion = version.asrVersion();
  const bool fromCache = modelManager_.isCached(version);
  if (isSelected(version)) {
    modelManager_.setModelState(fromCache ? ModelState::loading : ModelState::downloading);
    modelManager_.setDownloadProgress(fromCache ? 0.5 : 0.0);
    modelManager_.setDownloadedBytes(0, 0);
    modelManager_.setErrorMessage(fromCache ? QString()
                                            : QStringLiteral("Downloading model files..."));
  }
  ConsoleLog::out((fromCache ? "📂 Model cached, loading: " : "📥 Downloading model: ") +
                  version.displayName().toStdString());
  platform::TimerHandle progress = startSimulatedProgress(version, fromCache);

  std::exception_ptr error;
  std::shared_ptr<const velnor::AsrModels> models;
  std::shared_ptr<BatchRecognizer> recognizer;
  try {
    ModelStore& store = modelStore_;
    ModelStore::ProgressHandler received = downloadReporter(version);
    auto fetch = [&store, asrVersion, fromCache, received](std::stop_token stop) {
      return fromCache ? store.loadFromCache(asrVersion, {}, std::move(stop))
                       : store.downloadAndLoad(asrVersion, received, std::move(stop));
    };
    // A download takes minutes: on a thread of its own, a dictation on the model already loaded
    // does not wait behind it, and quitting stops it.
    models = co_await platform::offMainOnOwnThread(loop_, std::move(fetch));
    progress.cancel();
    ConsoleLog::out("🔄 Model loaded, initializing...");
    if (isSelected(version)) modelManager_.setErrorMessage(QStringLiteral("Initializing model..."));
    recognizer = recognizers_.makeBatchRecognizer();
    auto initialize = [recognizer, models] { recognizer->initialize(models); };
    co_await platform::offMain(loop_, std::move(initialize));
  } catch (...) {
    error = std::current_exception();
  }
  progress.cancel();

  if (error) {
    EngineError failure = EngineError::from(error);
    // A model that arrived but cannot be imported (or does not fit) is no failure to load; its
    // sentence says so.
    const bool ownSentence = failure.code() == EngineError::Code::modelUnusable ||
                             failure.code() == EngineError::Code::diskFull;
    failLoad(version,
             (ownSentence ? "" : "Failed to load model: ") + failure.localizedDescription(),
             failure.fullDescription());
  } else {
    finishLoad(version, std::move(models), std::move(recognizer));
  }

  loadsInFlight_.erase(version);
  load->done = true;
  for (std::coroutine_handle<> waiter : std::exchange(load->waiters, {})) {
    loop_.post([waiter] { waiter.resume(); });
  }
}

void ModelLoader::finishLoad(ParakeetModelVersion version,
                             std::shared_ptr<const velnor::AsrModels> models,
                             std::shared_ptr<BatchRecognizer> recognizer) {
  ConsoleLog::out("✅ Model ready: " + version.displayName().toStdString());
  // A load of a version the user has since switched away from does not push out the selected
  // version when that one is loaded already.
  if (isSelected(version) || currentLoadedVersion_ != modelManager_.selectedModelVersion()) {
    currentLoadedVersion_ = version;
    loadedModels_ = std::move(models);
    asrManager_ = std::move(recognizer);
    modelManager_.setLoadedVersion(version);
  }
  if (isSelected(version)) {
    modelManager_.setModelState(ModelState::ready);
    modelManager_.setDownloadProgress(1.0);
    modelManager_.setErrorMessage(QString());
  }
  reports_.showMessage(QString());
}

void ModelLoader::failLoad(ParakeetModelVersion version, const std::string& sentence,
                           const std::string& full) {
  ConsoleLog::out("❌ Model load failed: " + full);
  const QString message = QString::fromStdString(sentence);
  if (isSelected(version)) {
    modelManager_.setModelState(ModelState::error);
    modelManager_.setErrorMessage(message);
  }
  reports_.showMessage(message);
}

// The checkpoint's bytes as they arrive: the page shows them, and the bar follows them instead of
// the simulated progress. Reports that reach the main loop after the load has moved on (or after
// the loader has gone) change nothing.
ModelStore::ProgressHandler ModelLoader::downloadReporter(ParakeetModelVersion version) {
  std::weak_ptr<bool> alive = alive_;
  return [this, alive, version](const velnor::DownloadProgress& report) {
    if (!alive.lock() || report.totalBytes <= 0) return;
    if (!isSelected(version) || modelManager_.modelState() != ModelState::downloading) return;
    modelManager_.setDownloadedBytes(report.receivedBytes, report.totalBytes);
    modelManager_.setDownloadProgress(static_cast<double>(report.receivedBytes) /
                                      static_cast<double>(report.totalBytes));
  };
}

platform::TimerHandle ModelLoader::startSimulatedProgress(ParakeetModelVersion version,
                                                          bool fromCache) {
  struct Progress {
    ModelState state;
    double value;
    double step;
    double wrap;
    platform::TimerHandle timer;
  };
  auto progress = std::make_shared<Progress>(
      fromCache ? Progress{ModelState::loading, 0.52, 0.02, 0.5, {}}
                : Progress{ModelState::downloading, 0.01, 0.01, 0.1, {}});
  // The bar moves only while it shows this load: the state of its kind, for its version, and no
  // byte counts of the download to show instead.
  auto showsThisLoad = [this, version, progress] {
    return isSelected(version) && modelManager_.modelState() == progress->state &&
           modelManager_.totalBytes() == 0;
  };
  if (!showsThisLoad()) return {};
  modelManager_.setDownloadProgress(progress->value);
  progress->timer = loop_.every(0.1, [this, progress, showsThisLoad] {
    progress->value += progress->step;
    if (progress->value > 0.95) progress->value = progress->wrap;
    if (!showsThisLoad()) {
      progress->timer.cancel();
      return;
    }
    modelManager_.setDownloadProgress(progress->value);
  });
  return progress->timer;
}

}  // namespace murmel

#pragma once

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/MainLoop/Task.h"
#include "Platform/MainLoop/TimerHandle.h"
#include "Sources/Recognition/ParakeetModelVersion.h"

namespace platform {
class MainLoop;
}

namespace velnor {
struct AsrModels;
struct DownloadProgress;
}  // namespace velnor

namespace murmel {

class BatchRecognizer;
class ModelManager;
class ModelStore;
class RecognizerFactory;

// Loads the model version the user selected, from the cache or the hub, and makes its batch
// recogniser; the engine work runs off the main thread. While a load runs, the models page shows
// its state, status text and a progress bar that keeps moving. One load of a version runs at a
// time: a second caller waits for it. The model set, the recogniser and the loaded version change
// together, only when a load's recogniser has been initialised.
class ModelLoader {
 public:
  struct Services {
    platform::MainLoop& loop;
    ModelManager& modelManager;
    ModelStore& modelStore;
    RecognizerFactory& recognizers;
  };
  struct Reports {
    // What the user is to read at the end of every load: nothing after a success, the failure's
    // sentence otherwise.
    std::function<void(const QString& message)> showMessage;
  };

  ModelLoader(Services services, Reports reports);
  ModelLoader(const ModelLoader&) = delete;
  ModelLoader& operator=(const ModelLoader&) = delete;

  // Ends when the selected version is loaded or its load has failed. A call while that version's
  // load runs waits for it rather than loading it a second time.
  platform::Task<> ensureModelLoaded();

  // The selected version is the one loaded, with its recogniser.
  bool isSelectedVersionLoaded() const;

  // Of the last completed load; empty before the first.
  std::shared_ptr<BatchRecognizer> batchRecognizer() const { return asrManager_; }
  std::shared_ptr<const velnor::AsrModels> loadedModels() const { return loadedModels_; }

 private:
  struct LoadInFlight;
  class LoadWaiter;

  platform::Task<> loadModel(ParakeetModelVersion version);
  platform::TimerHandle startSimulatedProgress(ParakeetModelVersion version, bool fromCache);
  std::function<void(const velnor::DownloadProgress&)> downloadReporter(
      ParakeetModelVersion version);
  void finishLoad(ParakeetModelVersion version, std::shared_ptr<const velnor::AsrModels> models,
                  std::shared_ptr<BatchRecognizer> recognizer);
  // `sentence` is what the user is shown, `full` what the log says.
  void failLoad(ParakeetModelVersion version, const std::string& sentence, const std::string& full);
  bool isSelected(ParakeetModelVersion version) const;

  platform::MainLoop& loop_;
  ModelManager& modelManager_;
  ModelStore& modelStore_;
  RecognizerFactory& recognizers_;
  Reports reports_;

  // Replaced together, and only by a load whose recogniser has been initialised.
  std::optional<ParakeetModelVersion> currentLoadedVersion_;
  std::shared_ptr<const velnor::AsrModels> loadedModels_;
  std::shared_ptr<BatchRecognizer> asrManager_;
  std::map<ParakeetModelVersion::Value, std::shared_ptr<LoadInFlight>> loadsInFlight_;
  // Progress reports posted to the main loop find the loader still there.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace murmel

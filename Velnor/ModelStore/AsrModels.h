#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/ML/MLModel.h"
#include "Velnor/ModelStore/AsrModelVersion.h"
#include "Velnor/ModelStore/AsrModelsError.h"
#include "Velnor/ModelStore/DownloadProgress.h"

namespace velnor {

// One loaded model version: the four networks, the configuration they were loaded with and the
// vocabulary. Copies share the network and configuration objects; nothing changes after
// construction.
struct AsrModels {
  using Vocabulary = std::unordered_map<int64_t, std::string>;

  std::shared_ptr<mlrt::MLModel> encoder;
  std::shared_ptr<mlrt::MLModel> preprocessor;
  std::shared_ptr<mlrt::MLModel> decoder;
  std::shared_ptr<mlrt::MLModel> joint;
  std::shared_ptr<mlrt::MLModelConfiguration> configuration;
  Vocabulary vocabulary;
  AsrModelVersion version = AsrModelVersion::v3;

  // The preprocessor is always a network of its own, so the recogniser requires it.
  bool usesSplitFrontend() const { return true; }

  // Receives the loader's progress reports; may be called from any thread. Empty: no reports.
  using ProgressHandler = DownloadProgressHandler;

  // <data folder>/Velnor/Models/<repository folder of the version>. Creates nothing.
  static std::filesystem::path defaultCacheDirectory(AsrModelVersion version = AsrModelVersion::v3);

  // True when the repository folder derived from the directory (its parent folder plus the
  // version's repository folder name) holds the four bundles and the vocabulary file; any kind
  // of item counts.
  static bool modelsExist(const std::filesystem::path& directory, AsrModelVersion version);

  // Loads from the version's default cache folder; missing files are fetched by the loader.
  static AsrModels loadFromCache(
      std::shared_ptr<mlrt::MLModelConfiguration> configuration = nullptr,
      AsrModelVersion version = AsrModelVersion::v3, const ProgressHandler& progressHandler = {},
      std::stop_token stopToken = {});

  // Makes the repository complete (see download), then loads it.
  static AsrModels downloadAndLoad(
      const std::optional<std::filesystem::path>& directory = std::nullopt,
      std::shared_ptr<mlrt::MLModelConfiguration> configuration = nullptr,
      AsrModelVersion version = AsrModelVersion::v3, const ProgressHandler& progressHandler = {},
      std::stop_token stopToken = {});

  // Fetches what is missing and loads each network once to prove it loads; returns the
  // directory used (the given one, else the default cache folder). With force set the
  // repository folder is removed first. A stop requested on the token ends a transfer early
  // (CancellationError); what arrived stays for the next download to continue.
  static std::filesystem::path download(
      const std::optional<std::filesystem::path>& directory = std::nullopt, bool force = false,
      AsrModelVersion version = AsrModelVersion::v3, const ProgressHandler& progressHandler = {},
      std::stop_token stopToken = {});

  // Loads the four networks and the vocabulary from the repository folder derived from the
  // directory. Loader errors pass through unchanged.
  static AsrModels load(const std::filesystem::path& directory,
                        std::shared_ptr<mlrt::MLModelConfiguration> configuration = nullptr,
                        AsrModelVersion version = AsrModelVersion::v3,
                        const ProgressHandler& progressHandler = {},
                        std::stop_token stopToken = {});

  // A new configuration: low-precision accumulation allowed, CPU and Neural Engine units.
  static std::shared_ptr<mlrt::MLModelConfiguration> defaultConfiguration();

  // New prediction options with no output backings.
  static std::shared_ptr<mlrt::MLPredictionOptions> optimizedPredictionOptions();

 private:
  struct ModelSpec {
    std::string fileName;
    mlrt::MLComputeUnits computeUnits;
  };

  static std::vector<ModelSpec> createModelSpecs(const mlrt::MLModelConfiguration& configuration);
  static std::filesystem::path repoPath(const std::filesystem::path& directory,
                                        AsrModelVersion version);
  static std::string describeComputeUnits(mlrt::MLComputeUnits computeUnits);
  static Vocabulary loadVocabulary(const std::filesystem::path& directory, AsrModelVersion version);
};

}  // namespace velnor

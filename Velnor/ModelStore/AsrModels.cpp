/*
 * Finds, fetches and loads the recogniser's four networks and vocabulary for one model version. A
 * directory passed in stands for the version's repository folder: its parent is handed to
 * DownloadUtils, which appends the repo's folder name itself, and repoPath rebuilds that same
 * folder for the existence and vocabulary checks. download runs the loader once per network only
 * to fetch and prove it. load runs the loader for the preprocessor and encoder singly, each with
 * its own compute units, then for the decoder and joint together, and reads the vocabulary last.
 * Loader errors pass through unchanged; missing results and vocabulary problems become
 * AsrModelsError.
 */
#include "Velnor/ModelStore/AsrModels.h"

#include <string>
#include <system_error>
#include <utility>

#include "Platform/Foundation/StandardFolders.h"
#include "Velnor/ModelStore/DownloadUtils.h"
#include "Velnor/ModelStore/ModelNames.h"
#include "Velnor/ModelStore/VocabularyFile.h"
#include "Velnor/Shared/AppLogger.h"

namespace velnor {
namespace {

// A function-local static: it is built on first use, and the language makes that initialisation
// thread-safe.
const AppLogger& logger() {
  static const AppLogger instance("AsrModels");
  return instance;
}

// A plain existence test that follows links, for files and folders alike.
bool itemExists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// "a/b/" names the folder b; dropping the empty last element makes parent_path() give "a".
std::filesystem::path withoutTrailingSeparator(std::filesystem::path path) {
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  // The loop stops at a root such as "/", which has no relative part, so a bare root comes back
  // unchanged.
  return path;
}

}  // namespace

std::filesystem::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
  // The last element is the repo's folderName, so repoPath of this path gives this same path back.
  return platform::StandardFolders::dataHome() / "Velnor" / "Models" / version.repo().folderName();
}

bool AsrModels::modelsExist(const std::filesystem::path& directory, AsrModelVersion version) {
  // The required names come from ModelNames::ASR::requiredModels(), with no variant, unlike the
  // loader's own cache check.
  const auto repository = repoPath(directory, version);
  for (const auto& name : ModelNames::ASR::requiredModels()) {
    if (!itemExists(repository / name)) return false;
  }
  return itemExists(repository / ModelNames::ASR::vocabulary(version.repo()));
}

AsrModels AsrModels::loadFromCache(std::shared_ptr<mlrt::MLModelConfiguration> configuration,
                                   AsrModelVersion version, const ProgressHandler& progressHandler,
                                   std::stop_token stopToken) {
  return load(defaultCacheDirectory(version), std::move(configuration), version, progressHandler,
              std::move(stopToken));
}

AsrModels AsrModels::downloadAndLoad(const std::optional<std::filesystem::path>& directory,
                                     std::shared_ptr<mlrt::MLModelConfiguration> configuration,
                                     AsrModelVersion version,
                                     const ProgressHandler& progressHandler,
                                     std::stop_token stopToken) {
  // download returns the given directory or the default one, and load maps it to the same
  // repository through its parent.
  const auto target = download(directory, false, version, progressHandler, stopToken);
  return load(target, std::move(configuration), version, progressHandler, std::move(stopToken));
}

std::filesystem::path AsrModels::download(const std::optional<std::filesystem::path>& directory,
                                          bool force, AsrModelVersion version,
                                          const ProgressHandler& progressHandler,
                                          std::stop_token stopToken) {
  // value_or evaluates its argument eagerly, so the default directory is computed even when a
  // directory is given.
  const auto target = withoutTrailingSeparator(directory.value_or(defaultCacheDirectory(version)));
  logger().info("Downloading ASR models to: " + target.string());
  // The loader receives the parent and adds the repo folder name, so files land in the folder
  // repoPath names even when the target's last element differs.
  const auto parent = target.parent_path();

  if (!force && modelsExist(target, version)) {
    logger().info("ASR models already present at: " + target.string());
    return target;
  }
  if (force) {
    // Only the repository folder that is fetched again goes, never a folder the caller named
    // that merely sits beside it.
    const auto repository = repoPath(target, version);
    std::error_code error;
    // symlink_status makes a dangling link at that path count as present. remove_all removes a
    // link itself, not what it points to, and throws on failure. A status error counts as absent.
    if (std::filesystem::exists(std::filesystem::symlink_status(repository, error))) {
      std::filesystem::remove_all(repository);
    }
  }

  // The units come from a fresh default configuration, not a caller's; the preprocessor is always
  // CPU only.
  const auto units = defaultConfiguration()->computeUnits;
  const std::vector<ModelSpec> downloads = {
      {std::string(ModelNames::ASR::preprocessorFile), mlrt::MLComputeUnits::cpuOnly},
      {std::string(ModelNames::ASR::encoderFile), units},
      {std::string(ModelNames::ASR::decoderFile), units},
      {std::string(ModelNames::ASR::jointFile), units}};
  // The returned models are discarded: each call only fetches and proves one network with its own
  // compute units.
  for (const auto& entry : downloads) {
    DownloadUtils::loadModels(version.repo(), {entry.fileName}, parent,
                              {.computeUnits = entry.computeUnits,
                               .progressHandler = progressHandler,
                               .stopToken = stopToken});
  }
  logger().info("Successfully downloaded ASR models");
  return target;
}

AsrModels AsrModels::load(const std::filesystem::path& directory,
                          std::shared_ptr<mlrt::MLModelConfiguration> configuration,
                          AsrModelVersion version, const ProgressHandler& progressHandler,
                          std::stop_token stopToken) {
  const auto given = withoutTrailingSeparator(directory);
  logger().info("Loading ASR models from: " + given.string());
  // A null configuration is replaced by the default, whose units then apply to the encoder,
  // decoder and joint.
  if (!configuration) configuration = defaultConfiguration();
  const auto parent = given.parent_path();
  const Repo repo = version.repo();

  std::shared_ptr<mlrt::MLModel> preprocessor;
  std::shared_ptr<mlrt::MLModel> encoder;
  for (const auto& entry : createModelSpecs(*configuration)) {
    auto models = DownloadUtils::loadModels(repo, {entry.fileName}, parent,
                                            {.computeUnits = entry.computeUnits,
                                             .progressHandler = progressHandler,
                                             .stopToken = stopToken});
    auto found = models.find(entry.fileName);
    // A result without the requested name is skipped; the check after the loop then reports it.
    if (found == models.end()) continue;
    (entry.fileName == ModelNames::ASR::preprocessorFile ? preprocessor : encoder) = found->second;
    logger().info("Loaded " + entry.fileName +
                  " with compute units: " + describeComputeUnits(entry.computeUnits));
  }
  if (!preprocessor || !encoder) {
    throw AsrModelsError::loadingFailed("Failed to load preprocessor or encoder model");
  }

  const std::string decoderName(ModelNames::ASR::decoderFile);
  const std::string jointName(ModelNames::ASR::jointFile);
  // The decoder and joint share one loader call and the configuration's units.
  auto backEnd = DownloadUtils::loadModels(repo, {decoderName, jointName}, parent,
                                           {.computeUnits = configuration->computeUnits,
                                            .progressHandler = progressHandler,
                                            .stopToken = stopToken});
  if (!backEnd.contains(decoderName) || !backEnd.contains(jointName)) {
    throw AsrModelsError::loadingFailed("Failed to load decoder or joint model");
  }

  // The vocabulary is read from repoPath(given), the same folder the loader filled.
  auto vocabulary = loadVocabulary(given, version);
  // Aggregate initialisation follows the struct's declaration order, so the encoder comes first
  // here.
  AsrModels models{encoder,
                   preprocessor,
                   backEnd.at(decoderName),
                   backEnd.at(jointName),
                   configuration,
                   std::move(vocabulary),
                   version};
  logger().info("Successfully loaded all ASR models with optimized compute units");
  return models;
}

std::shared_ptr<mlrt::MLModelConfiguration> AsrModels::defaultConfiguration() {
  auto configuration = std::make_shared<mlrt::MLModelConfiguration>();
  configuration->allowLowPrecisionAccumulationOnGPU = true;
  configuration->computeUnits = mlrt::MLComputeUnits::cpuAndNeuralEngine;
  return configuration;
}

std::shared_ptr<mlrt::MLPredictionOptions> AsrModels::optimizedPredictionOptions() {
  auto options = std::make_shared<mlrt::MLPredictionOptions>();
  options->outputBackings.clear();
  return options;
}

std::vector<AsrModels::ModelSpec> AsrModels::createModelSpecs(
    const mlrt::MLModelConfiguration& configuration) {
  // The preprocessor is pinned to CPU only, whatever the configuration says.
  return {{std::string(ModelNames::ASR::preprocessorFile), mlrt::MLComputeUnits::cpuOnly},
          {std::string(ModelNames::ASR::encoderFile), configuration.computeUnits}};
}

std::filesystem::path AsrModels::repoPath(const std::filesystem::path& directory,
                                          AsrModelVersion version) {
  // "/data/m/x/" becomes "/data/m/x", then "/data/m" plus the repo folder name.
  return withoutTrailingSeparator(directory).parent_path() / version.repo().folderName();
}

// The runtime runs every network on the CPU, whatever units its configuration names; the line
// says where it runs.
std::string AsrModels::describeComputeUnits(mlrt::MLComputeUnits /*computeUnits*/) {
  return "CPU";
}

AsrModels::Vocabulary AsrModels::loadVocabulary(const std::filesystem::path& directory,
                                                AsrModelVersion version) {
  const auto file = repoPath(directory, version) / ModelNames::ASR::vocabulary(version.repo());
  std::error_code existence;
  // An error while checking for the file counts as a missing file.
  if (!std::filesystem::exists(file, existence)) {
    logger().warning("Vocabulary file not found at " + file.string() +
                     ". Please ensure the vocab file is downloaded with the models.");
    throw AsrModelsError::modelNotFound(ModelNames::ASR::vocabulary(version.repo()), file);
  }
  try {
    auto vocabulary = VocabularyFile::read(file);
    logger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " +
                  file.string());
    return vocabulary;
  } catch (const VocabularyFile::ReadError& error) {
    logger().error("Failed to load or parse vocabulary file at " + file.string() + ": " +
                   error.what());
    throw AsrModelsError::loadingFailed("Vocabulary parsing failed");
  }
}

}  // namespace velnor

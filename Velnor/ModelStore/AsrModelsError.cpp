/*
 * Builds the model store's errors. Each factory passes its code and detail to the private
 * constructor, which keeps both and gives CodedError the message that describe composes from the
 * code, the detail and the path.
 */
#include "Velnor/ModelStore/AsrModelsError.h"

#include <utility>

namespace velnor {

namespace {

std::string describe(AsrModelsErrorCode code, const std::string& detail,
                     const std::filesystem::path& path) {
  // Each code has its own sentence; a value outside the enumerators falls through to the bare
  // detail.
  switch (code) {
    case AsrModelsErrorCode::modelNotFound:
      return "ASR model '" + detail + "' not found at: " + path.string();
    case AsrModelsErrorCode::downloadFailed:
      return "Failed to download ASR models: " + detail;
    case AsrModelsErrorCode::loadingFailed:
      return "Failed to load ASR models: " + detail;
    case AsrModelsErrorCode::modelCompilationFailed:
      // Only the compilation case appends advice to delete the models and re-download.
      return "Failed to compile ASR models: " + detail +
             ". Try deleting the models and re-downloading.";
  }
  return detail;
}

}  // namespace

AsrModelsError::AsrModelsError(Code code, std::string detail, std::filesystem::path path)
    : CodedError(code, describe(code, detail, path)),
      detail_(std::move(detail)),
      path_(std::move(path)) {}

AsrModelsError AsrModelsError::modelNotFound(std::string name, std::filesystem::path path) {
  return AsrModelsError(Code::modelNotFound, std::move(name), std::move(path));
}

AsrModelsError AsrModelsError::downloadFailed(std::string message) {
  // The path stays empty; only modelNotFound carries one.
  return AsrModelsError(Code::downloadFailed, std::move(message), {});
}

AsrModelsError AsrModelsError::loadingFailed(std::string message) {
  return AsrModelsError(Code::loadingFailed, std::move(message), {});
}

AsrModelsError AsrModelsError::modelCompilationFailed(std::string message) {
  return AsrModelsError(Code::modelCompilationFailed, std::move(message), {});
}

}  // namespace velnor

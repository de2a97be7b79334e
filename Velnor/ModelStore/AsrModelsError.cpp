#include "Velnor/ModelStore/AsrModelsError.h"

#include <utility>

namespace velnor {

AsrModelsError::AsrModelsError(Code code, std::string detail, std::filesystem::path path)
    : code_(code), detail_(std::move(detail)), path_(std::move(path)) {
  switch (code_) {
    case Code::modelNotFound:
      description_ = "ASR model '" + detail_ + "' not found at: " + path_.string();
      break;
    case Code::downloadFailed:
      description_ = "Failed to download ASR models: " + detail_;
      break;
    case Code::loadingFailed:
      description_ = "Failed to load ASR models: " + detail_;
      break;
    case Code::modelCompilationFailed:
      description_ = "Failed to compile ASR models: " + detail_ +
                     ". Try deleting the models and re-downloading.";
      break;
  }
}

AsrModelsError AsrModelsError::modelNotFound(std::string name, std::filesystem::path path) {
  return AsrModelsError(Code::modelNotFound, std::move(name), std::move(path));
}

AsrModelsError AsrModelsError::downloadFailed(std::string message) {
  return AsrModelsError(Code::downloadFailed, std::move(message), {});
}

AsrModelsError AsrModelsError::loadingFailed(std::string message) {
  return AsrModelsError(Code::loadingFailed, std::move(message), {});
}

AsrModelsError AsrModelsError::modelCompilationFailed(std::string message) {
  return AsrModelsError(Code::modelCompilationFailed, std::move(message), {});
}

}  // namespace velnor

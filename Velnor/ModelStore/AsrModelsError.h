#pragma once

#include <filesystem>
#include <string>

#include "Velnor/Shared/CodedError.h"

namespace velnor {

enum class AsrModelsErrorCode {
  modelNotFound,
  downloadFailed,
  loadingFailed,
  modelCompilationFailed
};

// Failures of finding, reading and loading a model set. Network download and load failures are
// not wrapped in this type: they reach the caller as the loader's own errors.
class AsrModelsError : public CodedError<AsrModelsErrorCode> {
 public:
  static AsrModelsError modelNotFound(std::string name, std::filesystem::path path);
  static AsrModelsError downloadFailed(std::string message);
  static AsrModelsError loadingFailed(std::string message);
  static AsrModelsError modelCompilationFailed(std::string message);

  // The file name for modelNotFound, the message for every other case.
  const std::string& detail() const { return detail_; }
  // Only set for modelNotFound.
  const std::filesystem::path& path() const { return path_; }

 private:
  AsrModelsError(Code code, std::string detail, std::filesystem::path path);

  std::string detail_;
  std::filesystem::path path_;
};

}  // namespace velnor

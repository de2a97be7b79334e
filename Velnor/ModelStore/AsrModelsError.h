#pragma once

#include <exception>
#include <filesystem>
#include <string>

namespace velnor {

// Failures of finding, reading and loading a model set. Network download and load failures are
// not wrapped in this type: they reach the caller as the loader's own errors.
class AsrModelsError : public std::exception {
 public:
  enum class Code { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };

  static AsrModelsError modelNotFound(std::string name, std::filesystem::path path);
  static AsrModelsError downloadFailed(std::string message);
  static AsrModelsError loadingFailed(std::string message);
  static AsrModelsError modelCompilationFailed(std::string message);

  Code code() const { return code_; }
  // The file name for modelNotFound, the message for every other case.
  const std::string& detail() const { return detail_; }
  // Only set for modelNotFound.
  const std::filesystem::path& path() const { return path_; }

  const std::string& localizedDescription() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  AsrModelsError(Code code, std::string detail, std::filesystem::path path);

  Code code_;
  std::string detail_;
  std::filesystem::path path_;
  std::string description_;
};

}  // namespace velnor

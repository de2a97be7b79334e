#pragma once

#include <filesystem>
#include <string>

#include "Platform/Foundation/PlatformError.h"

namespace platform {

// A failed check of a file or folder: the code says what was wrong, the path where, and the
// message is the whole user text. Codes keep the raw values of the system's file error codes.
class FileError : public PlatformError {
 public:
  enum class Code : long { fileNoSuchFile = 4, fileReadCorruptFile = 259 };

  static constexpr const char* errorDomain = "File";

  FileError(Code code, std::filesystem::path path, std::string message)
      : PlatformError(errorDomain, static_cast<long>(code), std::move(message)),
        fileCode_(code),
        path_(std::move(path)) {}

  Code fileCode() const { return fileCode_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  Code fileCode_;
  std::filesystem::path path_;
};

}  // namespace platform

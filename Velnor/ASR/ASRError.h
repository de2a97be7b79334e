#pragma once

#include <exception>
#include <string>

namespace velnor {

// The error of the recognition path.
class ASRError : public std::exception {
 public:
  enum class Code { processingFailed, notInitialized, invalidAudioData };

  static ASRError processingFailed(std::string message);
  static ASRError notInitialized();
  static ASRError invalidAudioData();

  Code code() const { return code_; }
  // The payload of processingFailed; empty for the other cases.
  const std::string& message() const { return message_; }
  const std::string& localizedDescription() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  ASRError(Code code, std::string message);

  Code code_;
  std::string message_;
  std::string description_;
};

}  // namespace velnor

#pragma once

#include <string>

#include "Velnor/Shared/CodedError.h"

namespace velnor {

enum class ASRErrorCode { processingFailed, notInitialized, invalidAudioData };

// The error of the recognition path.
class ASRError : public CodedError<ASRErrorCode> {
 public:
  static ASRError processingFailed(std::string message);
  static ASRError notInitialized();
  static ASRError invalidAudioData();

  // The payload of processingFailed; empty for the other cases.
  const std::string& message() const { return message_; }

 private:
  ASRError(Code code, std::string message);

  std::string message_;
};

}  // namespace velnor

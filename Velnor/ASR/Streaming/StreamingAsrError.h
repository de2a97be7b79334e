#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "Velnor/ASR/AudioSource.h"
#include "Velnor/Shared/CodedError.h"

namespace velnor {

// The case name of a source as the live recogniser writes it: "microphone" or "system".
std::string_view audioSourceName(AudioSource source);

enum class StreamingAsrErrorCode {
  streamAlreadyExists,
  audioBufferProcessingFailed,
  audioConversionFailed,
  modelProcessingFailed,
  invalidConfiguration,
  modelsNotLoaded,
  bufferOverflow
};

// Failures of the live recogniser. The wrapping cases carry the original error.
class StreamingAsrError : public CodedError<StreamingAsrErrorCode> {
 public:
  static StreamingAsrError streamAlreadyExists(AudioSource source);
  static StreamingAsrError audioBufferProcessingFailed(std::exception_ptr error);
  static StreamingAsrError audioConversionFailed(std::exception_ptr error);
  static StreamingAsrError modelProcessingFailed(std::exception_ptr error);
  static StreamingAsrError invalidConfiguration(std::string message);
  static StreamingAsrError modelsNotLoaded();
  static StreamingAsrError bufferOverflow();

  // Only meaningful for streamAlreadyExists.
  AudioSource source() const { return source_; }
  // The wrapped error of the three wrapping cases; null otherwise.
  const std::exception_ptr& underlyingError() const { return underlying_; }
  // The payload of invalidConfiguration; empty otherwise.
  const std::string& message() const { return message_; }

  // The case name with its payload, for logs: "modelProcessingFailed(<what the cause says>)".
  std::string debugDescription() const;

 private:
  StreamingAsrError(Code code, AudioSource source, std::exception_ptr underlying,
                    std::string message);

  AudioSource source_;
  std::exception_ptr underlying_;
  std::string message_;
};

}  // namespace velnor

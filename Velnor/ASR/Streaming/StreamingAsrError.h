#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "Velnor/ASR/AudioSource.h"

namespace velnor {

// The case name of a source as the live recogniser writes it: "microphone" or "system".
std::string_view audioSourceName(AudioSource source);

// The user-facing description of any error the engine may meet: what() of a standard
// exception (the engine's errors return their description there), else "Unknown error".
std::string describeError(const std::exception_ptr& error);

// Failures of the live recogniser. The wrapping cases carry the original error.
class StreamingAsrError : public std::exception {
 public:
  enum class Code {
    streamAlreadyExists,
    audioBufferProcessingFailed,
    audioConversionFailed,
    modelProcessingFailed,
    invalidConfiguration,
    modelsNotLoaded,
    bufferOverflow
  };

  static StreamingAsrError streamAlreadyExists(AudioSource source);
  static StreamingAsrError audioBufferProcessingFailed(std::exception_ptr error);
  static StreamingAsrError audioConversionFailed(std::exception_ptr error);
  static StreamingAsrError modelProcessingFailed(std::exception_ptr error);
  static StreamingAsrError invalidConfiguration(std::string message);
  static StreamingAsrError modelsNotLoaded();
  static StreamingAsrError bufferOverflow();

  Code code() const { return code_; }
  // Only meaningful for streamAlreadyExists.
  AudioSource source() const { return source_; }
  // The wrapped error of the three wrapping cases; null otherwise.
  const std::exception_ptr& underlyingError() const { return underlying_; }
  // The payload of invalidConfiguration; empty otherwise.
  const std::string& message() const { return message_; }

  const std::string& localizedDescription() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }
  // The case name with its payload, for logs: "modelProcessingFailed(<what the cause says>)".
  std::string debugDescription() const;

 private:
  StreamingAsrError(Code code, AudioSource source, std::exception_ptr underlying,
                    std::string message);

  Code code_;
  AudioSource source_;
  std::exception_ptr underlying_;
  std::string message_;
  std::string description_;
};

}  // namespace velnor

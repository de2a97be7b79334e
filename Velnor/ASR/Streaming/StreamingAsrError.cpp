/*
 * Builds the live recogniser's error values. Each public factory passes its code and payload to
 * the private constructor. The constructor composes the user-facing text once through describe and
 * hands it to CodedError. debugDescription builds a separate log form from caseName and the stored
 * payload. Only streamAlreadyExists takes a source; the other factories record microphone, the
 * wrapping cases keep the caught exception_ptr, and invalidConfiguration keeps its message.
 */
#include "Velnor/ASR/Streaming/StreamingAsrError.h"

#include <utility>

#include "Velnor/Shared/ErrorDescription.h"

namespace velnor {
namespace {

using Code = StreamingAsrError::Code;

// Spells each enumerator as in the source for logs; a value outside the enumeration, as produced
// by a cast, gives "unknown".
std::string_view caseName(Code code) {
  switch (code) {
    case Code::streamAlreadyExists:
      return "streamAlreadyExists";
    case Code::audioBufferProcessingFailed:
      return "audioBufferProcessingFailed";
    case Code::audioConversionFailed:
      return "audioConversionFailed";
    case Code::modelProcessingFailed:
      return "modelProcessingFailed";
    case Code::invalidConfiguration:
      return "invalidConfiguration";
    case Code::modelsNotLoaded:
      return "modelsNotLoaded";
    case Code::bufferOverflow:
      return "bufferOverflow";
  }
  return "unknown";
}

// Each case reads only its own payload, so the arguments a factory leaves empty or null are never
// shown; a code outside the enumeration falls back to the raw message.
std::string describe(Code code, AudioSource source, const std::exception_ptr& underlying,
                     const std::string& message) {
  switch (code) {
    case Code::streamAlreadyExists:
      return "A stream already exists for source: " + std::string(audioSourceName(source));
    case Code::audioBufferProcessingFailed:
      // The description of the wrapped error is appended after the case's own prefix.
      return "Audio buffer processing failed: " + ErrorDescription::full(underlying);
    case Code::audioConversionFailed:
      return "Audio conversion failed: " + ErrorDescription::full(underlying);
    case Code::modelProcessingFailed:
      return "Model processing failed: " + ErrorDescription::full(underlying);
    case Code::invalidConfiguration:
      return "Invalid configuration: " + message;
    case Code::modelsNotLoaded:
      return "ASR models have not been loaded";
    case Code::bufferOverflow:
      return "Audio buffer overflow occurred";
  }
  return message;
}

}  // namespace

std::string_view audioSourceName(AudioSource source) {
  // Any value other than system is reported as microphone.
  return source == AudioSource::system ? "system" : "microphone";
}

// The base class is initialised before the members, so describe sees underlying and message before
// they are moved into the fields.
StreamingAsrError::StreamingAsrError(Code code, AudioSource source, std::exception_ptr underlying,
                                     std::string message)
    : CodedError(code, describe(code, source, underlying, message)),
      source_(source),
      underlying_(std::move(underlying)),
      message_(std::move(message)) {}

StreamingAsrError StreamingAsrError::streamAlreadyExists(AudioSource source) {
  // The only factory that records a caller's source, which is what source() then reports.
  return StreamingAsrError(Code::streamAlreadyExists, source, nullptr, {});
}

StreamingAsrError StreamingAsrError::audioBufferProcessingFailed(std::exception_ptr error) {
  // The wrapping factories take ownership of the caught exception, so it stays alive for later
  // reporting and for debugDescription.
  return StreamingAsrError(Code::audioBufferProcessingFailed, AudioSource::microphone,
                           std::move(error), {});
}

StreamingAsrError StreamingAsrError::audioConversionFailed(std::exception_ptr error) {
  return StreamingAsrError(Code::audioConversionFailed, AudioSource::microphone, std::move(error),
                           {});
}

StreamingAsrError StreamingAsrError::modelProcessingFailed(std::exception_ptr error) {
  return StreamingAsrError(Code::modelProcessingFailed, AudioSource::microphone, std::move(error),
                           {});
}

// The message becomes both the user text, after the "Invalid configuration: " prefix, and the
// quoted payload of the debug form.
StreamingAsrError StreamingAsrError::invalidConfiguration(std::string message) {
  return StreamingAsrError(Code::invalidConfiguration, AudioSource::microphone, nullptr,
                           std::move(message));
}

StreamingAsrError StreamingAsrError::modelsNotLoaded() {
  return StreamingAsrError(Code::modelsNotLoaded, AudioSource::microphone, nullptr, {});
}

StreamingAsrError StreamingAsrError::bufferOverflow() {
  return StreamingAsrError(Code::bufferOverflow, AudioSource::microphone, nullptr, {});
}

// Wrapping cases append the cause in parentheses, invalidConfiguration appends its message in
// quotes, and modelsNotLoaded and bufferOverflow give the bare name.
std::string StreamingAsrError::debugDescription() const {
  std::string text(caseName(code()));
  switch (code()) {
    case Code::streamAlreadyExists:
      return text + "(" + std::string(audioSourceName(source_)) + ")";
    case Code::audioBufferProcessingFailed:
    case Code::audioConversionFailed:
    case Code::modelProcessingFailed:
      return text + "(" + ErrorDescription::full(underlying_) + ")";
    case Code::invalidConfiguration:
      return text + "(\"" + message_ + "\")";
    case Code::modelsNotLoaded:
    case Code::bufferOverflow:
      break;
  }
  return text;
}

}  // namespace velnor

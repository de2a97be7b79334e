#include "Velnor/ASR/Streaming/StreamingAsrError.h"

#include <utility>

namespace velnor {
namespace {

using Code = StreamingAsrError::Code;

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

std::string describe(Code code, AudioSource source, const std::exception_ptr& underlying,
                     const std::string& message) {
  switch (code) {
    case Code::streamAlreadyExists:
      return "A stream already exists for source: " + std::string(audioSourceName(source));
    case Code::audioBufferProcessingFailed:
      return "Audio buffer processing failed: " + describeError(underlying);
    case Code::audioConversionFailed:
      return "Audio conversion failed: " + describeError(underlying);
    case Code::modelProcessingFailed:
      return "Model processing failed: " + describeError(underlying);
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
  return source == AudioSource::system ? "system" : "microphone";
}

std::string describeError(const std::exception_ptr& error) {
  if (!error) return "Unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return caught.what();
  } catch (...) {
    return "Unknown error";
  }
}

StreamingAsrError::StreamingAsrError(Code code, AudioSource source, std::exception_ptr underlying,
                                     std::string message)
    : code_(code),
      source_(source),
      underlying_(std::move(underlying)),
      message_(std::move(message)),
      description_(describe(code_, source_, underlying_, message_)) {}

StreamingAsrError StreamingAsrError::streamAlreadyExists(AudioSource source) {
  return StreamingAsrError(Code::streamAlreadyExists, source, nullptr, {});
}

StreamingAsrError StreamingAsrError::audioBufferProcessingFailed(std::exception_ptr error) {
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

std::string StreamingAsrError::debugDescription() const {
  std::string text(caseName(code_));
  switch (code_) {
    case Code::streamAlreadyExists:
      return text + "(" + std::string(audioSourceName(source_)) + ")";
    case Code::audioBufferProcessingFailed:
    case Code::audioConversionFailed:
    case Code::modelProcessingFailed:
      return text + "(" + describeError(underlying_) + ")";
    case Code::invalidConfiguration:
      return text + "(\"" + message_ + "\")";
    case Code::modelsNotLoaded:
    case Code::bufferOverflow:
      break;
  }
  return text;
}

}  // namespace velnor

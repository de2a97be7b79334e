/*
 * Builds recognition errors. Each factory hands its code and payload to the private constructor,
 * which keeps the payload as message() and gives CodedError the full text from describe.
 */
#include "Velnor/ASR/ASRError.h"

namespace velnor {
namespace {

// Only processingFailed embeds the payload; the other codes have fixed texts. The final return
// covers values outside the three enumerators.
std::string describe(ASRError::Code code, const std::string& message) {
  switch (code) {
    case ASRError::Code::processingFailed:
      return "ASR processing failed: " + message;
    case ASRError::Code::notInitialized:
      return "AsrManager not initialized. Call initialize() first.";
    case ASRError::Code::invalidAudioData:
      return "Invalid audio data provided. Must be at least 1 second of 16kHz audio.";
  }
  return message;
}

}  // namespace

ASRError::ASRError(Code code, std::string message)
    : CodedError(code, describe(code, message)), message_(std::move(message)) {}

ASRError ASRError::processingFailed(std::string message) {
  return ASRError(Code::processingFailed, std::move(message));
}

ASRError ASRError::notInitialized() {
  return ASRError(Code::notInitialized, {});
}

ASRError ASRError::invalidAudioData() {
  return ASRError(Code::invalidAudioData, {});
}

}  // namespace velnor

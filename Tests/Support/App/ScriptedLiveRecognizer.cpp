/*
 * A fake live recogniser. start waits at the gate and may throw. Buffers are stored under a mutex
 * for receivedBuffers. finish returns or throws the scripted text. update forwards to whatever
 * handler was set.
 */
#include "Tests/Support/App/ScriptedLiveRecognizer.h"

#include "Sources/Recognition/EngineError.h"

namespace testsupport {

namespace {
constexpr std::string_view errorPrefix = "error:";
}

void ScriptedLiveRecognizer::start(std::shared_ptr<const velnor::AsrModels> models) {
  // The gate is passed before the failure check, so a failing start can also be held at the gate.
  gate.pass();
  if (startFailure) {
    throw murmel::EngineError(murmel::EngineError::Code::recognitionFailed, *startFailure,
                              "Full: " + *startFailure);
  }
  // started becomes true only when models were given.
  started = models != nullptr;
}

void ScriptedLiveRecognizer::streamAudio(std::shared_ptr<const platform::PcmBuffer> buffer) {
  std::lock_guard lock(mutex_);
  buffers_.push_back(std::move(buffer));
}

std::string ScriptedLiveRecognizer::finish() {
  // The flag is set before any throw, so a failing finish still counts as finished.
  finished = true;
  if (finalText.rfind(errorPrefix, 0) == 0) {
    std::string description = finalText.substr(errorPrefix.size());
    throw murmel::EngineError(murmel::EngineError::Code::recognitionFailed, description,
                              "Full: " + description);
  }
  return finalText;
}

void ScriptedLiveRecognizer::update(const std::string& confirmed, const std::string& text,
                                    bool startsWord) {
  // Runs on the caller's thread; without a handler the update is dropped.
  if (handler_) handler_(confirmed, text, startsWord);
}

std::vector<std::shared_ptr<const platform::PcmBuffer>> ScriptedLiveRecognizer::receivedBuffers() {
  std::lock_guard lock(mutex_);
  // Returns a copy, so a test can read it while audio keeps arriving.
  return buffers_;
}

}  // namespace testsupport

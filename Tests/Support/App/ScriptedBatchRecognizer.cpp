/*
 * A fake recogniser that records the samples, waits at its gate, then returns or throws the next
 * scripted result. The mutex guards received, results and the models, because transcription runs
 * off the test's thread.
 */
#include "Tests/Support/App/ScriptedBatchRecognizer.h"

#include "Sources/Recognition/EngineError.h"

namespace testsupport {

namespace {
constexpr std::string_view errorPrefix = "error:";
}

void ScriptedBatchRecognizer::initialize(std::shared_ptr<const velnor::AsrModels> models) {
  // The scripted failure throws before the models are stored, so version() still reports the
  // default.
  if (initializeFailure_) {
    throw murmel::EngineError(murmel::EngineError::Code::loadFailed, *initializeFailure_,
                              "Full: " + *initializeFailure_);
  }
  std::lock_guard lock(mutex_);
  models_ = std::move(models);
}

std::string ScriptedBatchRecognizer::transcribe(const std::vector<float>& samples) {
  {
    std::lock_guard lock(mutex_);
    // The samples are recorded before the gate, so a test can inspect them while the transcription
    // is held there.
    received.push_back(samples);
  }
  gate.pass();
  std::lock_guard lock(mutex_);
  // The result is taken only after the gate, so a test may still script it while the call waits.
  // An empty queue gives "".
  std::string result = results.empty() ? std::string() : results.front();
  if (!results.empty()) results.pop_front();
  // rfind at position 0 checks for the prefix, e.g. "error:boom" throws recognitionFailed with
  // "boom".
  if (result.rfind(errorPrefix, 0) == 0) {
    std::string description = result.substr(errorPrefix.size());
    throw murmel::EngineError(murmel::EngineError::Code::recognitionFailed, description,
                              "Full: " + description);
  }
  return result;
}

velnor::AsrModelVersion ScriptedBatchRecognizer::version() {
  std::lock_guard lock(mutex_);
  // Without initialised models this reports v3.
  return models_ ? models_->version : velnor::AsrModelVersion(velnor::AsrModelVersion::v3);
}

}  // namespace testsupport

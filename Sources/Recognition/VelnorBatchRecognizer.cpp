/*
 * Wraps the engine's batch AsrManager; one mutex serialises initialize and transcribe, so a
 * transcription never overlaps a model load or another transcription.
 */
#include "Sources/Recognition/VelnorBatchRecognizer.h"

#include "Sources/Recognition/EngineError.h"

namespace murmel {

VelnorBatchRecognizer::VelnorBatchRecognizer()
    : manager_(std::make_unique<velnor::AsrManager>(velnor::ASRConfig::defaultConfig())) {}

void VelnorBatchRecognizer::initialize(std::shared_ptr<const velnor::AsrModels> models) {
  std::lock_guard lock(mutex_);
  callEngine(EngineError::Code::loadFailed, [&] {
    if (!models)
      throw EngineError(EngineError::Code::notInitialized, "No model set to use", "notInitialized");
    manager_->initialize(*models);
  });
  // Stored only after a successful initialize; a throw leaves the previous model set in place.
  models_ = std::move(models);
}

std::string VelnorBatchRecognizer::transcribe(const std::vector<float>& samples) {
  std::lock_guard lock(mutex_);
  return callEngine(EngineError::Code::recognitionFailed, [&] {
    return manager_->transcribe(samples, velnor::AudioSource::microphone).text;
  });
}

}  // namespace murmel

#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Velnor/ModelStore/AsrModels.h"

namespace murmel {

// Turns a recording into text with one loaded model set. Calls block: make them through
// offMain, one at a time. Failures are thrown as EngineError.
class BatchRecognizer {
 public:
  virtual ~BatchRecognizer() = default;

  // Takes the model set; needed before the first transcription.
  virtual void initialize(std::shared_ptr<const velnor::AsrModels> models) = 0;
  // The text of 16 kHz mono samples (at least one second) from the microphone.
  virtual std::string transcribe(const std::vector<float>& samples) = 0;
};

}  // namespace murmel

#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Sources/Recognition/BatchRecognizer.h"
#include "Tests/Support/App/Gate.h"

namespace testsupport {

// A batch recogniser that returns the scripted texts in order (an empty text when none is left)
// and keeps the samples it was given. A text "error:<description>" throws that EngineError.
// A transcription waits at the gate after its samples are kept.
class ScriptedBatchRecognizer final : public murmel::BatchRecognizer {
 public:
  // number: the order in which the factory made it; a failure makes initialize throw.
  explicit ScriptedBatchRecognizer(int number,
                                   std::optional<std::string> initializeFailure = std::nullopt)
      : number(number), initializeFailure_(std::move(initializeFailure)) {}

  void initialize(std::shared_ptr<const velnor::AsrModels> models) override;
  std::string transcribe(const std::vector<float>& samples) override;

  // The version of the model set it was initialised with.
  velnor::AsrModelVersion version();

  const int number;
  Gate gate;
  std::deque<std::string> results;
  std::vector<std::vector<float>> received;

 private:
  std::mutex mutex_;
  std::optional<std::string> initializeFailure_;
  std::shared_ptr<const velnor::AsrModels> models_;
};

}  // namespace testsupport

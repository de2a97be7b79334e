#pragma once

#include <memory>
#include <mutex>

#include "Sources/Recognition/BatchRecognizer.h"
#include "Velnor/ASR/AsrManager.h"

namespace murmel {

// The batch recogniser over the engine's AsrManager with the default settings, always for the
// microphone.
class VelnorBatchRecognizer final : public BatchRecognizer {
 public:
  VelnorBatchRecognizer();

  void initialize(std::shared_ptr<const velnor::AsrModels> models) override;
  std::string transcribe(const std::vector<float>& samples) override;

 private:
  std::mutex mutex_;  // the engine's recogniser takes one call at a time
  std::unique_ptr<velnor::AsrManager> manager_;
  std::shared_ptr<const velnor::AsrModels> models_;
};

}  // namespace murmel

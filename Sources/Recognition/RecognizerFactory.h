#pragma once

#include <memory>

#include "Sources/Recognition/BatchRecognizer.h"
#include "Sources/Recognition/LiveRecognizer.h"
#include "Velnor/ASR/Streaming/StreamingAsrConfig.h"

namespace murmel {

// Makes the recognisers the application holds: a batch recogniser per loaded model set, a live
// recogniser per live dictation.
class RecognizerFactory {
 public:
  virtual ~RecognizerFactory() = default;

  virtual std::shared_ptr<BatchRecognizer> makeBatchRecognizer() = 0;
  // Throws EngineError for settings the live recogniser cannot work with.
  virtual std::shared_ptr<LiveRecognizer> makeLiveRecognizer(
      const velnor::StreamingAsrConfig& config) = 0;
};

}  // namespace murmel

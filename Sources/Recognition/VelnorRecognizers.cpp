/*
 * Builds the engine-backed recognisers: a new batch recogniser per call, and per call a live
 * recogniser that posts its updates to the given main loop.
 */
#include "Sources/Recognition/VelnorRecognizers.h"

#include "Sources/Recognition/VelnorBatchRecognizer.h"
#include "Sources/Recognition/VelnorLiveRecognizer.h"

namespace murmel {

std::shared_ptr<BatchRecognizer> VelnorRecognizers::makeBatchRecognizer() {
  return std::make_shared<VelnorBatchRecognizer>();
}

std::shared_ptr<LiveRecognizer> VelnorRecognizers::makeLiveRecognizer(
    const velnor::StreamingAsrConfig& config) {
  return std::make_shared<VelnorLiveRecognizer>(config, loop_);
}

}  // namespace murmel

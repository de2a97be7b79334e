/*
 * Hands out scripted recognisers, giving each batch one the next queued initialize failure and the
 * next live one the pending start failure, and keeps everything it made for the test.
 */
#include "Tests/Support/App/ScriptedRecognizers.h"

#include <utility>

namespace testsupport {

std::shared_ptr<murmel::BatchRecognizer> ScriptedRecognizers::makeBatchRecognizer() {
  std::optional<std::string> failure;
  if (!initializeFailures.empty()) {
    failure = initializeFailures.front();
    initializeFailures.pop_front();
  }
  // The index is the number made before, so the first batch recogniser gets 0.
  batch.push_back(
      std::make_shared<ScriptedBatchRecognizer>(static_cast<int>(batch.size()), failure));
  // nextResults is copied, not consumed, so every later batch recogniser gets the same texts.
  for (const auto& text : nextResults) batch.back()->results.push_back(text);
  return batch.back();
}

std::shared_ptr<murmel::LiveRecognizer> ScriptedRecognizers::makeLiveRecognizer(
    const velnor::StreamingAsrConfig& config) {
  configs.push_back(config);
  live.push_back(std::make_shared<ScriptedLiveRecognizer>());
  // std::exchange empties the pending failure, so only one live recogniser fails to start.
  if (nextLiveStartFailure) live.back()->startFailure = std::exchange(nextLiveStartFailure, {});
  return live.back();
}

}  // namespace testsupport

#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Sources/Recognition/RecognizerFactory.h"
#include "Tests/Support/App/ScriptedBatchRecognizer.h"
#include "Tests/Support/App/ScriptedLiveRecognizer.h"

namespace testsupport {

// Makes scripted recognisers and keeps every one it made, for the test to script and inspect.
class ScriptedRecognizers final : public murmel::RecognizerFactory {
 public:
  std::shared_ptr<murmel::BatchRecognizer> makeBatchRecognizer() override;
  std::shared_ptr<murmel::LiveRecognizer> makeLiveRecognizer(
      const velnor::StreamingAsrConfig& config) override;

  // Failures of the next batch recognisers' initialize, in order.
  std::deque<std::string> initializeFailures;
  // Texts every new batch recogniser returns, in order.
  std::vector<std::string> nextResults;
  // The next live recogniser fails to start with this description.
  std::optional<std::string> nextLiveStartFailure;

  std::vector<std::shared_ptr<ScriptedBatchRecognizer>> batch;
  std::vector<std::shared_ptr<ScriptedLiveRecognizer>> live;
  std::vector<velnor::StreamingAsrConfig> configs;
};

}  // namespace testsupport

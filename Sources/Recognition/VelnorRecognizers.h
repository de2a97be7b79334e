#pragma once

#include "Platform/MainLoop/MainLoop.h"
#include "Sources/Recognition/RecognizerFactory.h"

namespace murmel {

// Makes recognisers over the engine; live updates go to the given main loop.
class VelnorRecognizers final : public RecognizerFactory {
 public:
  explicit VelnorRecognizers(platform::MainLoop& loop) : loop_(loop) {}

  std::shared_ptr<BatchRecognizer> makeBatchRecognizer() override;
  std::shared_ptr<LiveRecognizer> makeLiveRecognizer(
      const velnor::StreamingAsrConfig& config) override;

 private:
  platform::MainLoop& loop_;
};

}  // namespace murmel

#pragma once

#include <memory>
#include <optional>
#include <thread>

#include "Platform/MainLoop/MainLoop.h"
#include "Sources/Recognition/LiveRecognizer.h"
#include "Velnor/ASR/Streaming/StreamingAsrManager.h"

namespace murmel {

// The live recogniser over the engine's StreamingAsrManager, for the microphone. A thread of its
// own reads the engine's updates and posts each to the main loop with the confirmed text of that
// moment. Destroying it cancels what still runs and waits for that thread.
class VelnorLiveRecognizer final : public LiveRecognizer {
 public:
  // Throws EngineError for settings the engine cannot work with.
  VelnorLiveRecognizer(const velnor::StreamingAsrConfig& config, platform::MainLoop& loop);
  ~VelnorLiveRecognizer() override;
  VelnorLiveRecognizer(const VelnorLiveRecognizer&) = delete;
  VelnorLiveRecognizer& operator=(const VelnorLiveRecognizer&) = delete;

  void start(std::shared_ptr<const velnor::AsrModels> models) override;
  void streamAudio(std::shared_ptr<const platform::PcmBuffer> buffer) override;
  void setUpdateHandler(UpdateHandler handler) override;
  std::string finish() override;
  void cancel() override;

 private:
  // Main-thread side of the updates; posted updates find the handler here.
  struct Delivery {
    UpdateHandler handler;
  };

  void forwardUpdates();

  std::shared_ptr<platform::PostTarget> mainThread_;
  std::shared_ptr<Delivery> delivery_ = std::make_shared<Delivery>();
  std::unique_ptr<velnor::StreamingAsrManager> manager_;
  std::optional<velnor::StreamingUpdateStream> updates_;
  std::thread forwarder_;
};

}  // namespace murmel

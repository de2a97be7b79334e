#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Sources/Recognition/LiveRecognizer.h"
#include "Tests/Support/App/Gate.h"

namespace testsupport {

// A live recogniser that keeps the buffers it is given, returns the scripted final text (or
// throws for "error:<description>") and sends the updates the test hands it. start waits at
// the gate.
class ScriptedLiveRecognizer final : public murmel::LiveRecognizer {
 public:
  void start(std::shared_ptr<const velnor::AsrModels> models) override;
  void streamAudio(std::shared_ptr<const platform::PcmBuffer> buffer) override;
  void setUpdateHandler(UpdateHandler handler) override { handler_ = std::move(handler); }
  std::string finish() override;
  void cancel() override { cancelled = true; }

  // On the main thread, as the real one delivers updates.
  void update(const std::string& confirmed, const std::string& text, bool startsWord = true);
  bool hasHandler() const { return static_cast<bool>(handler_); }
  std::vector<std::shared_ptr<const platform::PcmBuffer>> receivedBuffers();

  Gate gate;
  std::optional<std::string> startFailure;
  std::string finalText;
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> cancelled{false};

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<const platform::PcmBuffer>> buffers_;
  UpdateHandler handler_;
};

}  // namespace testsupport

/*
 * Runs one live dictation on the engine. start subscribes to updates and launches a forwarder
 * thread that posts each update, with the confirmed text, to the main loop. finish or cancel ends
 * the engine session, and the destructor cancels, closes the update stream and joins the thread.
 */
#include "Sources/Recognition/VelnorLiveRecognizer.h"

#include "Sources/Recognition/EngineError.h"

namespace murmel {

VelnorLiveRecognizer::VelnorLiveRecognizer(const velnor::StreamingAsrConfig& config,
                                           platform::MainLoop& loop)
    : mainThread_(loop.postTarget()) {
  manager_ = callEngine(EngineError::Code::recognitionFailed,
                        [&] { return std::make_unique<velnor::StreamingAsrManager>(config); });
}

VelnorLiveRecognizer::~VelnorLiveRecognizer() {
  // Cancelling and closing the stream come before the join, which waits for the forwarder thread.
  manager_->cancel();
  if (updates_) updates_->close();
  if (forwarder_.joinable()) forwarder_.join();
}

void VelnorLiveRecognizer::start(std::shared_ptr<const velnor::AsrModels> models) {
  callEngine(EngineError::Code::recognitionFailed, [&] {
    if (!models)
      throw EngineError(EngineError::Code::notInitialized, "No model set to use", "notInitialized");
    // Subscribed before the start, so that no update is made before anyone listens.
    updates_.emplace(manager_->transcriptionUpdates());
    manager_->start(*models, velnor::AudioSource::microphone);
  });
  // Started only after a successful engine start; a throw leaves no thread to join.
  forwarder_ = std::thread([this] { forwardUpdates(); });
}

void VelnorLiveRecognizer::forwardUpdates() {
  while (auto update = updates_->next()) {
    std::string confirmed = manager_->confirmedTranscript();
    // The posted task holds delivery_ by shared pointer and reads the handler only when it runs,
    // so a handler cleared meanwhile drops the update.
    mainThread_->post([delivery = delivery_, confirmed = std::move(confirmed),
                       text = std::move(update->text), startsWord = update->startsWord] {
      if (delivery->handler) delivery->handler(confirmed, text, startsWord);
    });
  }
}

void VelnorLiveRecognizer::streamAudio(std::shared_ptr<const platform::PcmBuffer> buffer) {
  manager_->streamAudio(std::move(buffer));
}

void VelnorLiveRecognizer::setUpdateHandler(UpdateHandler handler) {
  delivery_->handler = std::move(handler);
}

std::string VelnorLiveRecognizer::finish() {
  std::string text =
      callEngine(EngineError::Code::recognitionFailed, [&] { return manager_->finish(); });
  // The update stream has ended with the input; every update is on its way to the main thread.
  if (forwarder_.joinable()) forwarder_.join();
  return text;
}

void VelnorLiveRecognizer::cancel() {
  manager_->cancel();
}

}  // namespace murmel

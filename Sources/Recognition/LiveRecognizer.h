#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Platform/Audio/PcmBuffer.h"
#include "Velnor/ModelStore/AsrModels.h"

namespace murmel {

// Text while the user speaks, for one dictation. start and finish block (make them through
// offMain); streamAudio returns at once; failures are thrown as EngineError. Updates arrive on
// the main thread.
class LiveRecognizer {
 public:
  // The text confirmed so far and the text of the newest recognised window; `updateStartsWord`
  // is false when that text goes on from the text before it (a word split across windows, a
  // full stop of its own), so that the two are joined without a space.
  using UpdateHandler =
      std::function<void(std::string confirmed, std::string update, bool updateStartsWord)>;

  virtual ~LiveRecognizer() = default;

  // Prepares the recogniser with the model set and starts recognising.
  virtual void start(std::shared_ptr<const velnor::AsrModels> models) = 0;
  // Queues one captured buffer (any format); callable from any thread.
  virtual void streamAudio(std::shared_ptr<const platform::PcmBuffer> buffer) = 0;
  // Main thread only. An empty handler stops the updates; updates already on their way to the
  // main thread are then dropped.
  virtual void setUpdateHandler(UpdateHandler handler) = 0;
  // Ends the input, waits for the queued audio and returns the final text.
  virtual std::string finish() = 0;
  // Stops at once; a later finish fails as cancelled.
  virtual void cancel() = 0;
};

}  // namespace murmel

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "Platform/Audio/AudioFormat.h"
#include "Platform/Audio/PcmBuffer.h"

namespace platform {

// A capture operation that did not succeed; what() is a sentence for the user and the log.
class AudioCaptureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The microphone: a capture of the system's default input device. Using it takes three steps, as
// with an audio engine's tap: install the tap (which names who receives the buffers), start, and
// at the end stop and remove the tap. All calls come from the main thread.
class AudioCapture {
 public:
  // Every buffer holds exactly this many frames, but for the last one that stop() hands on.
  static constexpr uint32_t framesPerBuffer = 4096;

  // Called on the capture's own thread for every captured buffer, in capture order (for the last
  // one, from stop() on the calling thread). The buffer is the receiver's own (the samples were
  // copied out of the sound system's memory): non-interleaved 32-bit float, one sample array per
  // channel, frameLength() == framesPerBuffer (the last one may be shorter), in the format that
  // inputFormat() reported when the tap was installed. The block must return quickly and must not
  // call back into the capture: hand the buffer to the main loop and return.
  using TapBlock = std::function<void(std::shared_ptr<const PcmBuffer> buffer)>;

  virtual ~AudioCapture() = default;

  // The format in which the default input device will be captured. A sample rate of 0 or no
  // channels means that there is nothing to capture (no sound server, no input device).
  virtual AudioFormat inputFormat() = 0;
  // Whether the sound server answers; without one nothing can be captured until it runs.
  virtual bool soundServerRunning() = 0;

  // Puts a tap in place on the default input device, replacing an older one; buffers flow once
  // start() has been called. Throws AudioCaptureError when no tap can be put in place.
  virtual void installTap(TapBlock block) = 0;
  // Removes the tap; no buffer is delivered after it returns, and samples of an unfinished buffer
  // are dropped (stop() first hands them on). Harmless without a tap.
  virtual void removeTap() = 0;

  // Starts capturing into the tap. Throws AudioCaptureError when the capture cannot start.
  virtual void start() = 0;
  // Stops capturing. Before it returns, what was captured up to the call and not yet handed on
  // reaches the tap, the samples of an unfinished buffer as a last, shorter buffer: everything
  // said before a stop is heard. The tap stays until removeTap(). Harmless when not started.
  virtual void stop() = 0;
  // Drops the capture's connection state, so that the next installTap() begins afresh (after the
  // sound server went away, for example). Stops and removes a tap in place.
  virtual void reset() = 0;

  // Called on the main thread when the capture's configuration changes: the default input device
  // changed, or the running capture was moved to another device or failed. Buffers captured after
  // the change may come in another format: the receiver stops, resets, installs and starts again.
  // An empty handler stops the calls.
  virtual void setConfigurationChangeHandler(std::function<void()> handler) = 0;
};

}  // namespace platform

#pragma once

#include <pulse/stream.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/MainLoop/MainLoop.h"
#include "Platform/Sound/AudioCapture.h"
#include "Platform/Sound/PulseConnection.h"

namespace platform {

// The microphone over PulseAudio: a record stream on the default source. The server is asked for
// 16 kHz mono 32-bit float, so its resampler (which filters properly) does the rate conversion.
// The stream's data is gathered into buffers of exactly framesPerBuffer frames, copied out of the
// server's memory before they are handed on; stop() hands on the rest as a shorter buffer.
//
// A change of the default source, and a running stream that the server moved or that failed,
// raise the configuration change, posted to the main loop.
class PulseAudioCapture final : public AudioCapture {
 public:
  static constexpr double sampleRate = 16000;
  static constexpr uint32_t channelCount = 1;
  // The server sends what the device captured in pieces of this many frames (20 ms), which also
  // sets the latency it asks of the device: when the stream is corked at a stop, at most this much
  // of what was said last can still be on its way, rather than a whole buffer's time (256 ms).
  static constexpr uint32_t fragmentFrames = 320;

  PulseAudioCapture(std::shared_ptr<PulseConnection> connection, MainLoop& loop);
  ~PulseAudioCapture() override;
  PulseAudioCapture(const PulseAudioCapture&) = delete;
  PulseAudioCapture& operator=(const PulseAudioCapture&) = delete;

  AudioFormat inputFormat() override;
  bool soundServerRunning() override;
  void installTap(TapBlock block) override;
  void removeTap() override;
  void start() override;
  void stop() override;
  void reset() override;
  void setConfigurationChangeHandler(std::function<void()> handler) override;

 private:
  // What the library's thread reaches: the tap and the gathering buffer, and the way to the main
  // loop. Shared with posted work, which finds it gone (or the handler empty) after destruction.
  struct Shared;

  void dropStream();
  bool cork(bool corked);
  bool askForTimingInfo();
  std::optional<std::string> defaultSourceName();
  static void streamStateChanged(pa_stream* stream, void* shared);
  static void streamReadable(pa_stream* stream, size_t bytes, void* shared);
  static void streamMoved(pa_stream* stream, void* shared);

  std::shared_ptr<PulseConnection> connection_;
  std::shared_ptr<Shared> shared_;
  pa_stream* stream_ = nullptr;
  int listenerId_ = 0;
};

}  // namespace platform

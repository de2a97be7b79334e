#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Sound/AudioCapture.h"

namespace testsupport {

// The microphone in memory. Tests set the input format, make tap installs or starts fail, hand in
// buffers and raise configuration changes; every call of the capture is written to an event log.
// Buffers reach the tap block only while a tap is installed and the capture is started, on the
// calling thread (or on a thread of their own with deliverOnCaptureThread); stop() hands on the
// rest of deliverSamples() as a shorter buffer, as the real capture does.
class FakeAudioCapture final : public platform::AudioCapture {
 public:
  FakeAudioCapture();

  // ---- the capture ----
  platform::AudioFormat inputFormat() override;
  bool soundServerRunning() override;
  void installTap(TapBlock block) override;
  void removeTap() override;
  void start() override;
  void stop() override;
  void reset() override;
  void setConfigurationChangeHandler(std::function<void()> handler) override;

  // ---- what the test sets ----
  // Non-interleaved 32-bit float at this rate and channel count (16000 Hz, one channel at first).
  // A rate of 0 or no channels stands for a missing input device.
  void setInputFormat(double sampleRate, uint32_t channelCount);
  // No sound server: nothing to capture (a rate of 0) and soundServerRunning() false, until a
  // later setInputFormat().
  void stopSoundServer();
  // The next `count` installTap() calls throw AudioCaptureError with this text.
  void failTapInstalls(int count, std::string reason = "Input device unavailable");
  // The next `count` start() calls throw AudioCaptureError with this text.
  void failStarts(int count, std::string description = "Input device busy");

  // ---- buffers ----
  // A buffer of the input format with these samples in every channel (frameLength = size).
  static std::shared_ptr<platform::PcmBuffer> makeBuffer(const platform::AudioFormat& format,
                                                         const std::vector<float>& samples);
  // Hands the buffer to the tap block; false (nothing delivered) without a running tap.
  bool deliver(std::shared_ptr<const platform::PcmBuffer> buffer);
  // The same, from a thread of its own, joined before returning: as the sound server's thread.
  bool deliverOnCaptureThread(std::shared_ptr<const platform::PcmBuffer> buffer);
  // Appends the samples to the stream and delivers every complete buffer of framesPerBuffer
  // frames in the input format (the samples in every channel); a rest waits for more samples, as
  // with the real capture. Returns the number of buffers delivered. stop() hands the rest on as a
  // last, shorter buffer; removeTap() before it drops the rest.
  int deliverSamples(const std::vector<float>& samples);

  // ---- configuration changes ----
  // Calls the configuration-change handler now (tests run on the main thread); false when none.
  bool raiseConfigurationChange();

  // ---- what the test reads ----
  bool isTapInstalled() const;
  bool isRunning() const;
  // "inputFormat", "installTap", "installTap failed", "removeTap", "start", "start failed",
  // "stop", "reset", in call order.
  std::vector<std::string> events() const;
  void clearEvents();
  int deliveredCount() const;

 private:
  void record(std::string event);

  mutable std::mutex mutex_;
  platform::AudioFormat format_;
  bool serverRunning_ = true;
  TapBlock tap_;
  bool running_ = false;
  int tapFailures_ = 0;
  std::string tapFailureReason_;
  int startFailures_ = 0;
  std::string startFailureDescription_;
  std::function<void()> configurationChange_;
  std::vector<float> pending_;
  std::vector<std::string> events_;
  int delivered_ = 0;
};

}  // namespace testsupport

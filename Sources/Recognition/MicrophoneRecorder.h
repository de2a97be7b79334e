#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform {
class AudioCapture;
class MainLoop;
class PcmBuffer;
}  // namespace platform

namespace murmel {

class AudioLevelSink;

// Records the microphone for the recognizer. A recording begins when a start asks for it (the
// start may first wait for the model) and ends at its stop or when its start fails; the
// microphone is open in between once the start opens it. The capture thread only queues each
// buffer, tagged with the recording it belongs to, and asks the main loop to take the queue in;
// the stop takes in what is still queued at once, so that everything captured before it belongs
// to the recording, and buffers of an earlier recording are dropped. Every buffer's level goes to
// the indicator; a batch recording collects the buffers as 16 kHz samples, a live one hands them
// on. After the input device changes, the capture is brought back on the new one.
class MicrophoneRecorder {
 public:
  struct Services {
    platform::MainLoop& loop;
    platform::AudioCapture& capture;
    AudioLevelSink& levels;
  };
  struct Reports {
    // isRecording() changed.
    std::function<void()> recordingChanged;
    // A failure for the user: the microphone could not be opened, or not be brought back after
    // the input device changed.
    std::function<void(const QString& message)> showMessage;
    // A buffer of a live recording, on the main thread.
    std::function<void(std::shared_ptr<const platform::PcmBuffer> buffer)> liveAudio;
  };
  // Names one recording among those of this recorder.
  using Recording = uint64_t;

  MicrophoneRecorder(Services services, Reports reports);
  ~MicrophoneRecorder();
  MicrophoneRecorder(const MicrophoneRecorder&) = delete;
  MicrophoneRecorder& operator=(const MicrophoneRecorder&) = delete;

  bool isRecording() const { return isRecording_; }
  // The mode of the current (or last) recording, fixed when it began.
  bool isLive() const { return live_; }

  // Begins a new recording in the mode given: isRecording() turns true, buffers of any earlier
  // recording are dropped from now on. The microphone stays as it is until open().
  Recording begin(bool live);
  // False once the recording has been stopped or a newer one has begun.
  bool isCurrent(Recording recording) const { return recording == recording_; }
  // Opens the microphone for the current recording; a batch recording starts with no samples.
  // When the microphone cannot be opened, reports why, ends the recording and returns false.
  bool open();
  // Ends a recording whose start failed before the microphone was opened.
  void abandon();
  // Closes the microphone and ends the recording. Every sample captured before the call has then
  // been collected (batch) or handed on (live).
  void stop();

  // The 16 kHz samples collected so far, handed over; the recorder keeps none.
  std::vector<float> takeSamples();
  // Drops the samples collected so far; the recording goes on.
  void clearSamples() { sampleBuffer_.clear(); }

 private:
  // Buffers from the capture thread that the main thread has not taken in yet.
  class Inbox;

  enum class OnTapFailure { endRecording, keepRecordingOpen };
  bool installTap(OnTapFailure onFailure);
  bool safeInstallTap();
  bool startCapture();
  void takeInQueuedBuffers();
  void processAudioBuffer(const std::shared_ptr<const platform::PcmBuffer>& buffer,
                          double sourceSampleRate, Recording recording);
  void handleConfigurationChange();
  void setRecording(bool recording);

  platform::MainLoop& loop_;
  platform::AudioCapture& capture_;
  AudioLevelSink& levels_;
  Reports reports_;

  bool isRecording_ = false;
  bool live_ = false;
  // Counts begins and stops: a start that finds it changed after a wait was overtaken by a stop
  // (or a newer start), and buffers tagged with an earlier value are dropped.
  Recording recording_ = 0;
  bool captureRunning_ = false;
  // The capture could not come back after a device switch; the recording is still open.
  bool restartFailed_ = false;
  std::vector<float> sampleBuffer_;
  std::shared_ptr<Inbox> inbox_;

  // Tap blocks and the configuration-change handler reach the recorder through this, and only
  // while it exists.
  std::shared_ptr<MicrophoneRecorder*> self_;
};

}  // namespace murmel

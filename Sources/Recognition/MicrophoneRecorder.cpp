#include "Sources/Recognition/MicrophoneRecorder.h"

#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Desktop/Logging/ConsoleLog.h"
#include "Platform/MainLoop/MainLoop.h"
#include "Platform/Sound/AudioCapture.h"
#include "Sources/Recognition/AudioLevelSink.h"
#include "Sources/Recognition/CapturedAudio.h"
#include "Velnor/Shared/NumberText.h"

namespace murmel {

using platform::ConsoleLog;

namespace {

const char* const kMicrophoneNotAvailable =
    "Microphone not available. Try switching mic in Settings.";
// Without a server no microphone can be chosen: switching would not help.
const char* const kSoundServerNotRunning =
    "Sound server not running. Start PulseAudio or PipeWire, then try again.";
const char* const kSwitchReason = "microphone switched";

}  // namespace

class MicrophoneRecorder::Inbox {
 public:
  struct Delivery {
    std::shared_ptr<const platform::PcmBuffer> buffer;
    double sampleRate = 0;
    Recording recording = 0;
  };

  // On the capture thread.
  void put(Delivery delivery) {
    std::lock_guard lock(mutex_);
    deliveries_.push_back(std::move(delivery));
  }
  // On the main thread: everything queued so far, in capture order.
  std::deque<Delivery> takeAll() {
    std::lock_guard lock(mutex_);
    return std::exchange(deliveries_, {});
  }

 private:
  std::mutex mutex_;
  std::deque<Delivery> deliveries_;
};

MicrophoneRecorder::MicrophoneRecorder(Services services, Reports reports)
    : loop_(services.loop),
      capture_(services.capture),
      levels_(services.levels),
      reports_(std::move(reports)),
      inbox_(std::make_shared<Inbox>()),
      self_(std::make_shared<MicrophoneRecorder*>(this)) {
  std::weak_ptr<MicrophoneRecorder*> self = self_;
  capture_.setConfigurationChangeHandler([self] {
    if (auto recorder = self.lock()) (*recorder)->handleConfigurationChange();
  });
}

MicrophoneRecorder::~MicrophoneRecorder() {
  self_.reset();
  capture_.setConfigurationChangeHandler({});
  if (captureRunning_) {
    capture_.removeTap();
    capture_.stop();
  }
}

MicrophoneRecorder::Recording MicrophoneRecorder::begin(bool live) {
  ++recording_;
  live_ = live;
  setRecording(true);
  return recording_;
}

bool MicrophoneRecorder::open() {
  if (!live_) sampleBuffer_.clear();
  if (!installTap(OnTapFailure::endRecording)) return false;
  return startCapture();
}

void MicrophoneRecorder::abandon() {
  setRecording(false);
}

void MicrophoneRecorder::stop() {
  // The capture hands on what it still holds before the tap goes, and this recording takes in
  // every buffer queued for it before it ends: the last words are in the samples.
  capture_.stop();
  capture_.removeTap();
  captureRunning_ = false;
  restartFailed_ = false;
  takeInQueuedBuffers();
  ++recording_;
  setRecording(false);
}

std::vector<float> MicrophoneRecorder::takeSamples() {
  std::vector<float> samples;
  samples.swap(sampleBuffer_);
  return samples;
}

bool MicrophoneRecorder::startCapture() {
  try {
    capture_.start();
    captureRunning_ = true;
    return true;
  } catch (const std::exception& error) {
    capture_.removeTap();
    reports_.showMessage(QStringLiteral("Failed to start recording: ") +
                         QString::fromStdString(error.what()));
    setRecording(false);
    return false;
  }
}

bool MicrophoneRecorder::installTap(OnTapFailure onFailure) {
  if (safeInstallTap()) return true;
  ConsoleLog::out("⚠️  First installTap failed — resetting engine and retrying");
  capture_.stop();
  capture_.reset();
  if (safeInstallTap()) return true;
  ConsoleLog::out("❌ installTap failed after reset — giving up");
  reports_.showMessage(QString::fromUtf8(capture_.soundServerRunning() ? kMicrophoneNotAvailable
                                                                       : kSoundServerNotRunning));
  if (onFailure == OnTapFailure::endRecording) setRecording(false);
  return false;
}

bool MicrophoneRecorder::safeInstallTap() {
  const platform::AudioFormat format = capture_.inputFormat();
  const double sampleRate = format.sampleRate();
  const uint32_t channels = format.channelCount();
  if (!(sampleRate > 0) || channels == 0) {
    ConsoleLog::out(
        "⚠️  Audio format invalid: sampleRate=" + velnor::NumberText::shortest(sampleRate) +
        ", channels=" + std::to_string(channels));
    return false;
  }
  capture_.removeTap();
  std::weak_ptr<MicrophoneRecorder*> self = self_;
  std::shared_ptr<platform::PostTarget> target = loop_.postTarget();
  const Recording recording = recording_;
  try {
    // The capture thread only queues each buffer and asks the main loop to take it in.
    capture_.installTap([self, target, inbox = inbox_, sampleRate,
                         recording](std::shared_ptr<const platform::PcmBuffer> buffer) {
      inbox->put({.buffer = std::move(buffer), .sampleRate = sampleRate, .recording = recording});
      target->post([self] {
        if (auto recorder = self.lock()) (*recorder)->takeInQueuedBuffers();
      });
    });
    return true;
  } catch (const std::exception& error) {
    std::string reason = error.what();
    ConsoleLog::out("⚠️  installTap ObjC exception: " +
                    (reason.empty() ? "Unknown ObjC exception" : reason));
    return false;
  }
}

void MicrophoneRecorder::takeInQueuedBuffers() {
  for (Inbox::Delivery& delivery : inbox_->takeAll()) {
    processAudioBuffer(delivery.buffer, delivery.sampleRate, delivery.recording);
  }
}

void MicrophoneRecorder::processAudioBuffer(
    const std::shared_ptr<const platform::PcmBuffer>& buffer, double sourceSampleRate,
    Recording recording) {
  // Buffers still queued from an earlier recording belong to it, not to this one.
  if (recording != recording_ || !isRecording_) return;
  std::optional<float> level = CapturedAudio::level(*buffer);
  if (!level) return;
  levels_.updateAudioLevel(*level);
  if (live_) {
    // The buffer is the recorder's own and never written to, so the live recogniser can take it
    // as it is.
    reports_.liveAudio(buffer);
    return;
  }
  CapturedAudio::appendAt16kHz(*buffer, sourceSampleRate, sampleBuffer_);
}

void MicrophoneRecorder::handleConfigurationChange() {
  // While a start still waits, the capture is not running yet; it opens the new device itself.
  if (!isRecording_ || (!captureRunning_ && !restartFailed_)) return;
  ConsoleLog::out("🔄 Audio configuration changed (microphone switch detected)");
  ConsoleLog::out(std::string("🔄 Resuming recording pipeline: ") + kSwitchReason);
  capture_.stop();
  capture_.reset();
  capture_.removeTap();
  captureRunning_ = false;
  // When the capture cannot come back, the recording stays open: what was captured before the
  // switch is still transcribed when the user stops it.
  if (!installTap(OnTapFailure::keepRecordingOpen)) {
    restartFailed_ = true;
    return;
  }
  try {
    capture_.start();
    captureRunning_ = true;
    restartFailed_ = false;
    ConsoleLog::out(std::string("✅ Recording resumed after ") + kSwitchReason);
  } catch (const std::exception& error) {
    capture_.removeTap();
    restartFailed_ = true;
    reports_.showMessage(QStringLiteral("Recording stopped after ") + QLatin1String(kSwitchReason) +
                         QStringLiteral(": ") + QString::fromStdString(error.what()));
    ConsoleLog::out(std::string("❌ Failed to resume recording: ") + error.what());
  }
}

void MicrophoneRecorder::setRecording(bool recording) {
  if (isRecording_ == recording) return;
  isRecording_ = recording;
  reports_.recordingChanged();
}

}  // namespace murmel

/*
 * Simulates the capture behind one non-recursive mutex. Tap blocks, buffer building for stop() and
 * the configuration handler are called only after the lock is released, so callbacks may re-enter
 * the fake. Injected failures are counted down one call at a time. deliverSamples() collects
 * samples in pending_ until framesPerBuffer frames are complete, and stop() flushes the rest.
 */
#include "Tests/Support/App/FakeAudioCapture.h"

#include <algorithm>
#include <thread>

namespace testsupport {

using platform::AudioCommonFormat;
using platform::AudioFormat;
using platform::PcmBuffer;

FakeAudioCapture::FakeAudioCapture()
    : format_(AudioCommonFormat::pcmFormatFloat32, 16000, 1, false) {}

AudioFormat FakeAudioCapture::inputFormat() {
  // record() takes the mutex itself, so it runs before the lock here; taking it while the lock is
  // held would deadlock.
  record("inputFormat");
  std::lock_guard lock(mutex_);
  return format_;
}

bool FakeAudioCapture::soundServerRunning() {
  std::lock_guard lock(mutex_);
  return serverRunning_;
}

void FakeAudioCapture::installTap(TapBlock block) {
  std::string reason;
  {
    std::lock_guard lock(mutex_);
    // Each failing call uses one counted failure: after failTapInstalls(2), the first two calls
    // throw and the third installs.
    if (tapFailures_ > 0) {
      --tapFailures_;
      reason = tapFailureReason_;
    } else {
      tap_ = std::move(block);
      // A new tap starts with no samples left over from an earlier stream.
      pending_.clear();
      events_.push_back("installTap");
      return;
    }
  }
  // The event is recorded and the error thrown only after the lock is released.
  record("installTap failed");
  throw platform::AudioCaptureError(reason);
}

void FakeAudioCapture::removeTap() {
  std::lock_guard lock(mutex_);
  tap_ = nullptr;
  pending_.clear();
  events_.push_back("removeTap");
}

void FakeAudioCapture::start() {
  std::string description;
  {
    std::lock_guard lock(mutex_);
    if (startFailures_ <= 0) {
      running_ = true;
      events_.push_back("start");
      return;
    }
    --startFailures_;
    description = startFailureDescription_;
  }
  record("start failed");
  throw platform::AudioCaptureError(description);
}

void FakeAudioCapture::stop() {
  TapBlock tap;
  std::shared_ptr<PcmBuffer> rest;
  {
    std::lock_guard lock(mutex_);
    // The rest is flushed only to a running tap that has leftovers; with 100 samples pending, the
    // tap receives one 100-frame buffer and the count goes up by one.
    if (tap_ && running_ && !pending_.empty()) {
      tap = tap_;
      rest = makeBuffer(format_, pending_);
      ++delivered_;
    }
    pending_.clear();
    running_ = false;
    events_.push_back("stop");
  }
  if (tap) tap(std::move(rest));
}

// Unlike stop(), this drops pending samples without handing them to the tap.
void FakeAudioCapture::reset() {
  std::lock_guard lock(mutex_);
  running_ = false;
  tap_ = nullptr;
  pending_.clear();
  events_.push_back("reset");
}

void FakeAudioCapture::setConfigurationChangeHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  configurationChange_ = std::move(handler);
}

void FakeAudioCapture::setInputFormat(double sampleRate, uint32_t channelCount) {
  std::lock_guard lock(mutex_);
  // Setting a format also marks the sound server running again, undoing stopSoundServer().
  format_ = AudioFormat(AudioCommonFormat::pcmFormatFloat32, sampleRate, channelCount, false);
  serverRunning_ = true;
}

void FakeAudioCapture::stopSoundServer() {
  std::lock_guard lock(mutex_);
  format_ = AudioFormat(AudioCommonFormat::pcmFormatFloat32, 0, 0, false);
  serverRunning_ = false;
}

void FakeAudioCapture::failTapInstalls(int count, std::string reason) {
  std::lock_guard lock(mutex_);
  tapFailures_ = count;
  tapFailureReason_ = std::move(reason);
}

void FakeAudioCapture::failStarts(int count, std::string description) {
  std::lock_guard lock(mutex_);
  startFailures_ = count;
  startFailureDescription_ = std::move(description);
}

std::shared_ptr<PcmBuffer> FakeAudioCapture::makeBuffer(const AudioFormat& format,
                                                        const std::vector<float>& samples) {
  auto buffer = PcmBuffer::make(format, static_cast<uint32_t>(samples.size()));
  if (!buffer) return nullptr;
  buffer->setFrameLength(static_cast<uint32_t>(samples.size()));
  auto* const* arrays = buffer->floatChannelData();
  if (!arrays) return buffer;  // another sample type: left silent
  for (uint32_t channel = 0; channel < format.channelCount(); ++channel) {
    // Interleaved channel c starts at arrays[0] + c, and every channel steps through frames by
    // stride(); each sample is copied into all channels.
    float* array = format.isInterleaved() ? arrays[0] + channel : arrays[channel];
    for (size_t frame = 0; frame < samples.size(); ++frame) {
      array[frame * buffer->stride()] = samples[frame];
    }
  }
  return buffer;
}

bool FakeAudioCapture::deliver(std::shared_ptr<const PcmBuffer> buffer) {
  TapBlock tap;
  {
    std::lock_guard lock(mutex_);
    // Without a tap or a started capture, the buffer is dropped and not counted.
    if (!tap_ || !running_) return false;
    tap = tap_;
    ++delivered_;
  }
  tap(std::move(buffer));
  return true;
}

bool FakeAudioCapture::deliverOnCaptureThread(std::shared_ptr<const PcmBuffer> buffer) {
  bool delivered = false;
  // The lambda captures by reference, which is valid because the thread is joined before the
  // locals go out of scope.
  std::thread captureThread([&] { delivered = deliver(std::move(buffer)); });
  captureThread.join();
  return delivered;
}

// With N = framesPerBuffer, handing in 2.5·N samples delivers two N-frame buffers and leaves 0.5·N
// pending for the next call or for stop().
int FakeAudioCapture::deliverSamples(const std::vector<float>& samples) {
  std::vector<std::shared_ptr<PcmBuffer>> complete;
  {
    std::lock_guard lock(mutex_);
    if (!tap_ || !running_) return 0;
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    size_t used = 0;
    while (pending_.size() - used >= framesPerBuffer) {
      auto first = pending_.begin() + static_cast<std::ptrdiff_t>(used);
      complete.push_back(makeBuffer(format_, std::vector<float>(first, first + framesPerBuffer)));
      used += framesPerBuffer;
    }
    // The consumed front is erased in one step after the loop; `used` never exceeds the size, so
    // the subtraction above cannot underflow.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
  }
  int count = 0;
  // Buffers are delivered after unlocking, and each is counted only if the tap is still installed
  // and running at that moment.
  for (auto& buffer : complete) count += deliver(std::move(buffer)) ? 1 : 0;
  return count;
}

bool FakeAudioCapture::raiseConfigurationChange() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    // The handler is copied under the lock and called outside it, so it may replace itself or call
    // other methods.
    handler = configurationChange_;
  }
  if (!handler) return false;
  handler();
  return true;
}

bool FakeAudioCapture::isTapInstalled() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(tap_);
}

bool FakeAudioCapture::isRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::vector<std::string> FakeAudioCapture::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void FakeAudioCapture::clearEvents() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

int FakeAudioCapture::deliveredCount() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

void FakeAudioCapture::record(std::string event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

}  // namespace testsupport

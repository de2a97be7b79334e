#include "Platform/Sound/PulseAudioCapture.h"

#include <pulse/error.h>
#include <pulse/introspect.h>

#include <atomic>
#include <cstring>
#include <utility>

namespace platform {

struct PulseAudioCapture::Shared {
  PulseConnection* connection = nullptr;
  std::shared_ptr<PostTarget> postTarget;
  // Used on the library's thread, under the connection's lock.
  pa_stream* stream = nullptr;
  TapBlock tap;
  std::shared_ptr<PcmBuffer> gathering;
  // The question for the default source after a server change, while it is open.
  pa_operation* defaultSourceQuery = nullptr;
  // A stream that never came up is a failed install, not a change of the configuration.
  bool streamWasReady = false;
  // Set while we end the stream ourselves, so that its end is not taken for a failure.
  bool endingStream = false;
  // Main thread only.
  std::function<void()> configurationChange;
  // One change is posted at a time: a switch of the default source also moves the stream.
  std::atomic<bool> changePending{false};

  AudioFormat format() const {
    return AudioFormat(AudioCommonFormat::pcmFormatFloat32, sampleRate, channelCount, false);
  }

  std::weak_ptr<Shared> self;

  void raiseConfigurationChange() {
    if (changePending.exchange(true)) return;
    postTarget->post([weak = self] {
      auto shared = weak.lock();
      if (!shared) return;
      shared->changePending = false;
      if (shared->configurationChange) shared->configurationChange();
    });
  }

  // Copies samples into the gathering buffer and hands on every buffer that is full.
  void gather(const float* samples, size_t count) {
    while (count > 0) {
      if (!gathering) gathering = PcmBuffer::make(format(), framesPerBuffer);
      if (!gathering) return;  // out of memory: the samples are lost, the stream goes on
      uint32_t length = gathering->frameLength();
      size_t taken = std::min<size_t>(count, framesPerBuffer - length);
      float* target = gathering->floatChannelData()[0] + length;
      if (samples) {
        std::memcpy(target, samples, taken * sizeof(float));
        samples += taken;
      } else {
        std::fill(target, target + taken, 0.0f);  // a hole in the stream: silence
      }
      gathering->setFrameLength(length + static_cast<uint32_t>(taken));
      count -= taken;
      if (gathering->frameLength() == framesPerBuffer) handOnGathered();
    }
  }

  // Hands on what has been gathered: a full buffer, or at the stop the last, shorter one.
  void handOnGathered() {
    if (!gathering || gathering->frameLength() == 0) return;
    auto gathered = std::move(gathering);
    gathering.reset();
    if (tap) tap(std::move(gathered));
  }
};

PulseAudioCapture::PulseAudioCapture(std::shared_ptr<PulseConnection> connection, MainLoop& loop)
    : connection_(std::move(connection)), shared_(std::make_shared<Shared>()) {
  shared_->connection = connection_.get();
  shared_->postTarget = loop.postTarget();
  shared_->self = shared_;
  // A new default source: the running stream is re-routed (which the moved callback reports) or,
  // where the server keeps it on its source, we report the change here.
  listenerId_ = connection_->addEventListener(
      [shared = shared_.get()](pa_context* context, pa_subscription_event_type_t type, uint32_t) {
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
        if (!shared->stream || shared->defaultSourceQuery) return;
        auto received = [](pa_context*, const pa_server_info* info, void* target) {
          auto* shared = static_cast<Shared*>(target);
          pa_operation_unref(std::exchange(shared->defaultSourceQuery, nullptr));
          if (!info || !shared->stream || !info->default_source_name) return;
          const char* device = pa_stream_get_device_name(shared->stream);
          if (device && std::strcmp(device, info->default_source_name) == 0) return;
          shared->raiseConfigurationChange();
        };
        shared->defaultSourceQuery = pa_context_get_server_info(context, received, shared);
      });
}

PulseAudioCapture::~PulseAudioCapture() {
  connection_->removeEventListener(listenerId_);
  PulseConnection::Lock lock(*connection_);
  dropStream();
}

AudioFormat PulseAudioCapture::inputFormat() {
  PulseConnection::Lock lock(*connection_);
  auto defaults = connection_->serverDefaults();
  if (!defaults || defaults->source.empty()) {
    return AudioFormat(AudioCommonFormat::pcmFormatFloat32, 0, 0, false);
  }
  return shared_->format();
}

bool PulseAudioCapture::soundServerRunning() {
  PulseConnection::Lock lock(*connection_);
  return connection_->context() != nullptr;
}

void PulseAudioCapture::installTap(TapBlock block) {
  PulseConnection::Lock lock(*connection_);
  dropStream();
  pa_context* context = connection_->context();
  if (!context) throw AudioCaptureError("The sound server is not available");

  pa_sample_spec format{.format = PA_SAMPLE_FLOAT32LE,
                        .rate = static_cast<uint32_t>(sampleRate),
                        .channels = channelCount};
  pa_channel_map map;
  pa_channel_map_init_mono(&map);
  stream_ = pa_stream_new(context, "Dictation", &format, &map);
  if (!stream_) throw AudioCaptureError(pa_strerror(pa_context_errno(context)));

  shared_->stream = stream_;
  shared_->tap = std::move(block);
  shared_->gathering.reset();
  shared_->endingStream = false;
  shared_->streamWasReady = false;
  pa_stream_set_state_callback(stream_, &PulseAudioCapture::streamStateChanged, shared_.get());
  pa_stream_set_read_callback(stream_, &PulseAudioCapture::streamReadable, shared_.get());
  pa_stream_set_moved_callback(stream_, &PulseAudioCapture::streamMoved, shared_.get());

  pa_buffer_attr attributes{.maxlength = static_cast<uint32_t>(-1),
                            .tlength = static_cast<uint32_t>(-1),
                            .prebuf = static_cast<uint32_t>(-1),
                            .minreq = static_cast<uint32_t>(-1),
                            .fragsize = fragmentFrames * sizeof(float)};
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
  if (pa_stream_connect_record(stream_, nullptr, &attributes, flags) >= 0) {
    pa_stream* creating = stream_;
    // A time-out drops the context, after which only lastError() may be asked.
    if (connection_->waitUntil(
            [creating] { return pa_stream_get_state(creating) != PA_STREAM_CREATING; }) &&
        pa_stream_get_state(stream_) == PA_STREAM_READY) {
      return;
    }
  }
  std::string reason = pa_strerror(connection_->lastError());
  dropStream();
  throw AudioCaptureError(reason);
}

void PulseAudioCapture::removeTap() {
  PulseConnection::Lock lock(*connection_);
  dropStream();
}

void PulseAudioCapture::start() {
  PulseConnection::Lock lock(*connection_);
  if (!stream_) throw AudioCaptureError("No microphone tap is in place");
  if (!cork(false)) {
    throw AudioCaptureError(pa_strerror(connection_->lastError()));
  }
}

void PulseAudioCapture::stop() {
  PulseConnection::Lock lock(*connection_);
  if (!stream_) return;
  // The server's answers come in order with its data: what it sent before it took the cork has
  // been gathered once the answer is here. A second question brings what it still had on its way
  // from the device's thread when the cork came.
  if (cork(true)) askForTimingInfo();
  shared_->handOnGathered();
}

void PulseAudioCapture::reset() {
  PulseConnection::Lock lock(*connection_);
  dropStream();
  connection_->context();  // connects again when the connection was lost
}

void PulseAudioCapture::setConfigurationChangeHandler(std::function<void()> handler) {
  shared_->configurationChange = std::move(handler);
}

void PulseAudioCapture::dropStream() {
  if (pa_operation* query = std::exchange(shared_->defaultSourceQuery, nullptr)) {
    pa_operation_cancel(query);
    pa_operation_unref(query);
  }
  if (!stream_) return;
  shared_->endingStream = true;
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_moved_callback(stream_, nullptr, nullptr);
  pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
  shared_->stream = nullptr;
  shared_->tap = nullptr;
  shared_->gathering.reset();
}

bool PulseAudioCapture::cork(bool corked) {
  PulseConnection::SuccessResult result{connection_.get()};
  pa_operation* corking =
      pa_stream_cork(stream_, corked ? 1 : 0, &PulseConnection::streamSucceeded, &result);
  return connection_->wait(corking) && result.success;
}

bool PulseAudioCapture::askForTimingInfo() {
  PulseConnection::SuccessResult result{connection_.get()};
  pa_operation* asking =
      pa_stream_update_timing_info(stream_, &PulseConnection::streamSucceeded, &result);
  return connection_->wait(asking) && result.success;
}

void PulseAudioCapture::streamStateChanged(pa_stream* stream, void* target) {
  auto* shared = static_cast<Shared*>(target);
  shared->connection->signal();
  pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_READY) shared->streamWasReady = true;
  if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && shared->streamWasReady &&
      !shared->endingStream) {
    shared->raiseConfigurationChange();
  }
}

void PulseAudioCapture::streamReadable(pa_stream* stream, size_t, void* target) {
  auto* shared = static_cast<Shared*>(target);
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    shared->gather(static_cast<const float*>(data), bytes / sizeof(float));
    pa_stream_drop(stream);
  }
}

void PulseAudioCapture::streamMoved(pa_stream*, void* target) {
  auto* shared = static_cast<Shared*>(target);
  shared->raiseConfigurationChange();
}

}  // namespace platform

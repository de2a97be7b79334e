/*
 * Lists and selects the server's capture sources through the shared connection, and turns source
 * events from the connection's thread into a change report on the main loop. Each call takes the
 * connection's lock and waits for the server's answer. The listener holds only a weak pointer to
 * the shared state, so it and any posted work do nothing once this object is gone.
 */
#include "Platform/Sound/PulseInputDevices.h"

#include <pulse/error.h>

#include "Platform/Sound/PulseDeviceDescription.h"

namespace platform {

PulseInputDevices::PulseInputDevices(std::shared_ptr<PulseConnection> connection, MainLoop& loop)
    : connection_(std::move(connection)) {
  shared_->postTarget = loop.postTarget();
  listenerId_ =
      connection_->addEventListener([weak = std::weak_ptr<Shared>(shared_)](
                                        pa_context*, pa_subscription_event_type_t type, uint32_t) {
        // Sink and server events share the connection's subscription and are ignored here.
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SOURCE) return;
        // Only the list itself: sources change their state with every recording.
        if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_CHANGE) return;
        auto shared = weak.lock();
        // pending merges a burst: only the first event posts, and later ones see true until the
        // posted work clears it. Example: five sources added at once give one handler call.
        if (!shared || shared->pending.exchange(true)) return;
        shared->postTarget->post([weak] {
          auto shared = weak.lock();
          if (!shared) return;
          // This is cleared before the handler runs, so a change during the handler posts a new
          // report.
          shared->pending = false;
          if (shared->handler) shared->handler();
        });
      });
}

PulseInputDevices::~PulseInputDevices() {
  connection_->removeEventListener(listenerId_);
}

InputDeviceList PulseInputDevices::inputDevices() {
  PulseConnection::Lock lock(*connection_);
  pa_context* context = connection_->context();
  if (!context) return {.devices = {}, .error = connection_->lastError()};
  struct Listing {
    PulseConnection* connection;
    std::vector<InputDevice> devices;
    bool failed = false;
  } listing{connection_.get(), {}, false};
  // The callback is called once per source, then once with last set (negative on failure), which
  // ends the wait.
  auto received = [](pa_context*, const pa_source_info* info, int last, void* target) {
    auto* listing = static_cast<Listing*>(target);
    if (last) {
      listing->failed = last < 0;
      listing->connection->signal();
      return;
    }
    // A monitor carries its sink's index; real inputs have PA_INVALID_INDEX.
    if (!info || info->monitor_of_sink != PA_INVALID_INDEX) return;
    listing->devices.push_back(InputDevice{
        .id = info->index,
        .uid = QString::fromUtf8(info->name),
        .name = info->description ? QString::fromUtf8(info->description) : QString(),
        .channelCount = info->sample_spec.channels,
        .isBuiltIn = isBuiltInMicrophone(describeDevice(info->proplist, info->active_port))});
  };
  // A failed or timed-out listing returns no devices rather than a partial list.
  if (!connection_->wait(pa_context_get_source_info_list(context, received, &listing)) ||
      listing.failed) {
    return {.devices = {}, .error = connection_->lastError()};
  }
  return {.devices = std::move(listing.devices), .error = std::nullopt};
}

int PulseInputDevices::setDefaultInputDevice(const InputDevice& device) {
  PulseConnection::Lock lock(*connection_);
  pa_context* context = connection_->context();
  if (!context) return connection_->lastError();
  PulseConnection::SuccessResult result{connection_.get()};
  QByteArray name = device.uid.toUtf8();
  bool done = connection_->wait(pa_context_set_default_source(
      context, name.constData(), &PulseConnection::contextSucceeded, &result));
  // 0 means success; otherwise the library's error code is returned.
  return done && result.success ? 0 : connection_->lastError();
}

void PulseInputDevices::setDeviceListChangeHandler(std::function<void()> handler) {
  shared_->handler = std::move(handler);
}

QString PulseInputDevices::errorText(int code) const {
  const char* text = pa_strerror(code);
  return text ? QString::fromUtf8(text) : QStringLiteral("error %1").arg(code);
}

}  // namespace platform

/*
 * Reads and sets the volume of the server's output sinks by name, through the shared connection.
 * Each public call takes the connection's lock and looks the sink up again with sink(), which
 * waits for one info answer. Levels are floats where 1.0 is the server's normal volume.
 */
#include "Platform/Sound/PulseOutputVolume.h"

#include <pulse/introspect.h>

#include <algorithm>
#include <cmath>

#include "Platform/Sound/PulseDeviceDescription.h"

namespace platform {

namespace {

pa_volume_t toVolume(float level) {
  // Negatives clamp to 0 and the top to PA_VOLUME_MAX, with rounding to the nearest step. Example:
  // with PA_VOLUME_NORM at 65536, 0.5 gives 32768 and -1 gives 0.
  double volume = std::round(std::max(0.0f, level) * static_cast<double>(PA_VOLUME_NORM));
  return static_cast<pa_volume_t>(std::min(volume, static_cast<double>(PA_VOLUME_MAX)));
}

}  // namespace

PulseOutputVolume::PulseOutputVolume(std::shared_ptr<PulseConnection> connection)
    : connection_(std::move(connection)) {}

// The caller must already hold the lock. This returns nothing when the server cannot be asked or
// no sink has that name; the last info received wins.
std::optional<PulseOutputVolume::Sink> PulseOutputVolume::sink(const QString& device) {
  pa_context* context = connection_->context();
  if (!context) return std::nullopt;
  struct Query {
    PulseConnection* connection;
    std::optional<Sink> sink;
  } query{connection_.get(), std::nullopt};
  auto received = [](pa_context*, const pa_sink_info* info, int last, void* target) {
    auto* query = static_cast<Query*>(target);
    if (last) {
      query->connection->signal();
      return;
    }
    if (!info) return;
    query->sink =
        Sink{.volume = info->volume,
             .description = info->description ? QString::fromUtf8(info->description) : QString(),
             .kind = describeDevice(info->proplist, info->active_port)};
  };
  QByteArray name = device.toUtf8();
  if (!connection_->wait(
          pa_context_get_sink_info_by_name(context, name.constData(), received, &query))) {
    return std::nullopt;
  }
  return query.sink;
}

std::optional<QString> PulseOutputVolume::defaultOutputDevice() {
  PulseConnection::Lock lock(*connection_);
  auto defaults = connection_->serverDefaults();
  if (!defaults || defaults->sink.empty()) return std::nullopt;
  return QString::fromStdString(defaults->sink);
}

std::optional<std::vector<float>> PulseOutputVolume::channelVolumes(const QString& device) {
  PulseConnection::Lock lock(*connection_);
  auto found = sink(device);
  if (!found || found->volume.channels == 0) return std::nullopt;
  std::vector<float> levels;
  // Example: a stereo sink at normal volume on both channels gives {1.0, 1.0}.
  for (uint8_t channel = 0; channel < found->volume.channels; ++channel) {
    levels.push_back(static_cast<float>(found->volume.values[channel]) /
                     static_cast<float>(PA_VOLUME_NORM));
  }
  return levels;
}

bool PulseOutputVolume::setChannelVolumes(const QString& device, const std::vector<float>& levels) {
  // An empty list has no level to set.
  if (levels.empty()) return false;
  PulseConnection::Lock lock(*connection_);
  auto found = sink(device);
  if (!found || found->volume.channels == 0) return false;
  pa_cvolume volume = found->volume;
  if (levels.size() == volume.channels) {
    // When the counts match, each channel takes its own level.
    for (uint8_t channel = 0; channel < volume.channels; ++channel) {
      volume.values[channel] = toVolume(levels[channel]);
    }
  } else {
    // The channels changed (another profile): keep the device's balance, set its highest level.
    pa_cvolume_scale(&volume, toVolume(*std::max_element(levels.begin(), levels.end())));
  }
  // The context is fetched again rather than kept from sink(); a connection lost in between gives
  // false.
  pa_context* context = connection_->context();
  if (!context) return false;
  PulseConnection::SuccessResult result{connection_.get()};
  QByteArray name = device.toUtf8();
  return connection_->wait(pa_context_set_sink_volume_by_name(
             context, name.constData(), &volume, &PulseConnection::contextSucceeded, &result)) &&
         result.success;
}

std::optional<QString> PulseOutputVolume::deviceName(const QString& device) {
  PulseConnection::Lock lock(*connection_);
  auto found = sink(device);
  if (!found) return std::nullopt;
  return found->description;
}

std::optional<OutputTransportInfo> PulseOutputVolume::transport(const QString& device) {
  PulseConnection::Lock lock(*connection_);
  auto found = sink(device);
  if (!found) return std::nullopt;
  // The transport is derived from the sink's kind description, not asked of the server separately.
  return outputTransport(found->kind);
}

}  // namespace platform

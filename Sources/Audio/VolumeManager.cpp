/*
 * Keeps at most one saved level in saved_. It is set by dimVolume or restoreSavedVolume and
 * cleared by restoreVolume, through forget or its server-down branch. The optional store mirrors
 * saved_: save is called just before the volume is lowered, and clear after a restore that
 * succeeded or found the device gone. isDimmedChanged follows every change of saved_.
 */
#include "Sources/Audio/VolumeManager.h"

#include <algorithm>

#include "Platform/Desktop/Logging/ConsoleLog.h"

namespace murmel {

using platform::ConsoleLog;
using platform::OutputTransport;

VolumeManager::VolumeManager(platform::OutputVolume& output, QObject* parent)
    : QObject(parent), output_(output) {}

bool VolumeManager::shouldDim(VolumeDimMode mode) {
  switch (mode) {
    case VolumeDimMode::always:
      return true;
    case VolumeDimMode::never:
      return false;
    case VolumeDimMode::speakerOnly:
      return isUsingBuiltInSpeakers();
  }
  // A value outside the enumerators does not dim.
  return false;
}

void VolumeManager::dimVolume(float factor) {
  // A second dim would save the dimmed level and leave the volume low for good.
  if (saved_) return;
  std::optional<QString> device = output_.defaultOutputDevice();
  if (!device) return;
  std::optional<std::vector<float>> channels = output_.channelVolumes(*device);
  // A device whose channel levels cannot be read is left alone, and nothing is saved.
  if (!channels || channels->empty()) return;

  SavedVolume saved{.device = *device, .channels = *channels};
  // A new dim clears any earlier flag that a level was left for the next launch.
  keptForNextLaunch_ = false;
  // Kept before the volume goes down, so that no moment leaves it low without a record.
  if (store_) store_->save(saved);
  std::vector<float> dimmed;
  // Example: channels {0.8, 0.5} with factor 0.01 become {0.008, 0.005}; a factor above 1 still
  // cannot push a level past 1.
  for (float level : *channels) dimmed.push_back(std::clamp(level * factor, 0.0f, 1.0f));
  output_.setChannelVolumes(*device, dimmed);
  saved_ = std::move(saved);

  float level = saved_->level();
  // The log names the highest channel, for example 0.80 → 0.0080.
  ConsoleLog::out(("🔉 Volume dimmed: " + QString::number(level, 'f', 2) + " → " +
                   QString::number(static_cast<double>(level * factor), 'f', 4))
                      .toStdString());
  emit isDimmedChanged(true);
}

void VolumeManager::restoreVolume() {
  if (!saved_) return;
  // A failed write is told apart by asking for a default device: if one exists, only the saved
  // device has gone.
  if (output_.setChannelVolumes(saved_->device, saved_->channels)) {
    ConsoleLog::out(
        ("🔊 Volume restored to " + QString::number(saved_->level(), 'f', 2)).toStdString());
  } else if (output_.defaultOutputDevice()) {
    ConsoleLog::out(("⚠️  Volume not restored: output device " + saved_->device + " is gone")
                        .toStdString());
  } else {
    ConsoleLog::out(
        "⚠️  Volume not restored: the sound server is not answering; the next launch puts it "
        "back");
    // The level is kept only when there is a store; the store is not cleared here, so the next
    // launch reads it.
    keptForNextLaunch_ = store_ != nullptr;
    saved_.reset();
    emit isDimmedChanged(false);
    return;
  }
  // This is reached after a success or a vanished device, and in both cases the store is cleared.
  forget();
}

void VolumeManager::restoreSavedVolume(const SavedVolume& saved) {
  if (saved_) return;  // a level of this run's own comes first
  saved_ = saved;
  emit isDimmedChanged(true);
  // The level is taken as this run's own and written back through the same path as one dimmed in
  // this run.
  restoreVolume();
}

void VolumeManager::forget() {
  saved_.reset();
  keptForNextLaunch_ = false;
  if (store_) store_->clear();
  emit isDimmedChanged(false);
}

bool VolumeManager::isUsingBuiltInSpeakers() {
  std::optional<QString> device = output_.defaultOutputDevice();
  // No default device, or no readable transport, counts as built in, so speakerOnly dims when
  // unsure.
  if (!device) return true;
  std::optional<platform::OutputTransportInfo> transport = output_.transport(*device);
  if (!transport) return true;
  bool builtIn = transport->transport == OutputTransport::builtIn;
  ConsoleLog::out(("🔊 Output device transport: " + transportName(*transport) + " → " +
                   (builtIn ? "built-in" : "external"))
                      .toStdString());
  return builtIn;
}

QString VolumeManager::currentOutputDeviceName() {
  std::optional<QString> device = output_.defaultOutputDevice();
  if (!device) return QStringLiteral("Unknown");
  return output_.deviceName(*device).value_or(QStringLiteral("Unknown"));
}

QString transportName(const platform::OutputTransportInfo& transport) {
  switch (transport.transport) {
    case OutputTransport::builtIn:
      return QStringLiteral("Built-in");
    case OutputTransport::bluetooth:
      return QStringLiteral("Bluetooth");
    case OutputTransport::usb:
      return QStringLiteral("USB");
    case OutputTransport::hdmi:
      return QStringLiteral("HDMI");
    case OutputTransport::virtualDevice:
      return QStringLiteral("Virtual");
    case OutputTransport::other:
      // other, and any value outside the enumerators, use the platform's own detail text.
      return transport.detail;
  }
  return transport.detail;
}

}  // namespace murmel

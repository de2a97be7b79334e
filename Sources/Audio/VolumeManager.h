#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "Platform/Sound/OutputVolume.h"
#include "Sources/Audio/SavedVolume.h"
#include "Sources/Settings/VolumeDimMode.h"

namespace murmel {

// Lowers the output volume while a dictation records and puts it back afterwards. The level is
// read from the default output device at the dim and written back to that same device only.
// While dimmed the saved level is also kept in a SavedVolumeStore, so that it can be put back
// after the process ended without restoring (see restoreSavedVolume).
class VolumeManager final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isDimmed READ isDimmed NOTIFY isDimmedChanged)

 public:
  static constexpr float defaultDimFactor = 0.01f;

  explicit VolumeManager(platform::OutputVolume& output, QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(VolumeManager)

  // Where the saved level is kept while dimmed; none (the default) keeps it in memory only.
  void setSavedVolumeStore(SavedVolumeStore* store) { store_ = store; }

  // always: yes; never: no; speakerOnly: whether the sound goes to the built-in speakers.
  bool shouldDim(VolumeDimMode mode);
  // Saves the default output device's level and sets it to level × factor (clamped to 0 ... 1).
  // Does nothing while a level is saved already.
  void dimVolume(float factor = defaultDimFactor);
  // Puts a saved level back, unchanged, on the device it was read from, and forgets it. When the
  // sound server does not answer (it tells no default output device either), the level stays in
  // the store for the next launch to put back.
  void restoreVolume();
  // At launch: puts back a level that a run which ended while dimmed left in the store.
  void restoreSavedVolume(const SavedVolume& saved);

  bool isDimmed() const { return saved_.has_value(); }
  // A level that could not be put back and stays in the store for the next launch.
  bool keepsLevelForNextLaunch() const { return keptForNextLaunch_; }
  const std::optional<SavedVolume>& savedVolume() const { return saved_; }

  // Whether the default output device is built in (true when that cannot be told); prints the
  // transport line when it was read.
  bool isUsingBuiltInSpeakers();
  // The default output device's name, or "Unknown".
  QString currentOutputDeviceName();

 signals:
  void isDimmedChanged(bool isDimmed);

 private:
  void forget();

  platform::OutputVolume& output_;
  SavedVolumeStore* store_ = nullptr;
  std::optional<SavedVolume> saved_;
  bool keptForNextLaunch_ = false;
};

// The name the log gives a transport ("Built-in", "Bluetooth", "USB", "HDMI", "Virtual", or the
// bus's own name).
QString transportName(const platform::OutputTransportInfo& transport);

}  // namespace murmel

#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <optional>

#include "Platform/Desktop/Preferences/PreferencesStore.h"
#include "Platform/MainLoop/MainLoop.h"
#include "Platform/Sound/InputDevices.h"

namespace murmel {

// One input device as the settings show it. Devices are the same when their ids are.
struct AudioDevice {
  quint32 id = 0;
  QString name;  // "Unknown Device" when the device has none
  QString uid;   // persistent across restarts of the sound server
  bool isBuiltIn = false;
  bool operator==(const AudioDevice& other) const { return id == other.id; }
};

// The choice of microphone: lists the input devices, remembers the user's choice by the device's
// uid, and makes the chosen device the system's default input device, which the capture records.
//
// At start-up the saved device is chosen when present, else the built-in microphone. A saved
// device that goes away is replaced by the built-in microphone for the time being and chosen
// again when it comes back. A choice that the system refuses is reported and not shown.
class MicrophoneManager final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QList<murmel::AudioDevice> availableMicrophones READ availableMicrophones NOTIFY
                 availableMicrophonesChanged)
  Q_PROPERTY(
      std::optional<quint32> selectedDeviceID READ selectedDeviceID NOTIFY selectedDeviceIDChanged)

 public:
  static inline const QString defaultsKey = QStringLiteral("selectedMicrophoneID");
  static inline const QString uidKey = QStringLiteral("selectedMicrophoneID_uid");

  MicrophoneManager(platform::InputDevices& inputs, platform::PreferencesStore& preferences,
                    platform::MainLoop& loop, QObject* parent = nullptr);
  ~MicrophoneManager() override;
  Q_DISABLE_COPY_MOVE(MicrophoneManager)

  // The input devices, sorted by name.
  const QList<AudioDevice>& availableMicrophones() const { return devices_; }
  // The chosen device; none when the system's default input is left as it is.
  std::optional<quint32> selectedDeviceID() const { return selectedId_; }

  // Lists the devices again and applies the choice to the new list.
  void refreshDevices();
  // Chooses the device and remembers it; with none, forgets the choice (the system's default
  // input stays as it is).
  void selectMicrophone(const std::optional<AudioDevice>& device);

 signals:
  void availableMicrophonesChanged();
  // Also sent when a choice failed, so that a view showing the user's pick goes back.
  void selectedDeviceIDChanged();

 private:
  QList<AudioDevice> inputDevices();
  bool setAsDefaultInputDevice(const AudioDevice& device);
  // Makes the device the default and, when that worked, the chosen one, with the line.
  bool choose(const AudioDevice& device, const QString& line);
  void setChosen(std::optional<AudioDevice> device);
  void applyChoice();
  void printDeviceCount() const;
  std::optional<AudioDevice> deviceWithUid(const QString& uid) const;
  std::optional<AudioDevice> builtInDevice() const;

  platform::InputDevices& inputs_;
  platform::PreferencesStore& preferences_;
  platform::MainLoop& loop_;
  QList<AudioDevice> devices_;
  std::optional<quint32> selectedId_;
  std::optional<QString> selectedUid_;
  // The user's choice, kept while its device is away.
  std::optional<QString> savedUid_;
  bool started_ = false;
};

}  // namespace murmel

Q_DECLARE_METATYPE(murmel::AudioDevice)

/*
 * Keeps a name-sorted copy of the input device list in devices_ and reconciles it with the user's
 * choice each time the list changes. The constructor reads the saved uid, picks the saved device
 * or else the built-in one, and then sets started_ so that later refreshDevices calls also run
 * applyChoice. Device-list events are re-posted to the main loop and checked against a QPointer,
 * so a refresh never runs on a destroyed manager. savedUid_ holds the user's choice, while
 * selectedUid_ and selectedId_ hold what is in effect; they differ while the saved device is away.
 */
#include "Sources/Audio/MicrophoneManager.h"

#include <QPointer>
#include <algorithm>

#include "Platform/Desktop/Logging/ConsoleLog.h"
#include "Platform/Desktop/Preferences/PreferenceReader.h"

namespace murmel {

using platform::ConsoleLog;

namespace {

void print(const QString& line) {
  ConsoleLog::out(line.toStdString());
}

// Names compare by their code points after canonical composition: case-sensitive and the same
// in every locale.
QList<uint> sortKey(const QString& name) {
  // Example: an accented letter written as base plus combining mark and as one precomposed letter
  // give the same key, and "B" sorts before "a" because uppercase code points are lower.
  return name.normalized(QString::NormalizationForm_C).toUcs4();
}

QString quoted(QString name) {
  // Backslashes are doubled first, so the ones added before quotes are not doubled again; a name
  // a"b prints as "a\"b".
  name.replace('\\', "\\\\").replace('"', "\\\"");
  return '"' + name + '"';
}

}  // namespace

MicrophoneManager::MicrophoneManager(platform::InputDevices& inputs,
                                     platform::PreferencesStore& preferences,
                                     platform::MainLoop& loop, QObject* parent)
    : QObject(parent), inputs_(inputs), preferences_(preferences), loop_(loop) {
  refreshDevices();  // nothing is chosen yet: only the list and its line
  savedUid_ = platform::PreferenceReader(preferences_).stringValue(uidKey);
  // Only the uid identifies a device again: the sound server reuses its ids after a restart.
  std::optional<AudioDevice> saved = savedUid_ ? deviceWithUid(*savedUid_) : std::nullopt;
  std::optional<AudioDevice> builtIn = builtInDevice();
  // If choose fails for a present saved device, the built-in one is not tried. A saved uid whose
  // device is absent keeps savedUid_ set, so applyChoice picks that device when it appears.
  if (saved) {
    choose(*saved, "🎤 Restored microphone by UID: " + saved->name);
  } else if (builtIn) {
    choose(*builtIn, "🎤 Defaulting to built-in microphone");
  } else {
    print("🎤 Built-in microphone not found — using system default");
  }
  // From here on every refresh also runs applyChoice.
  started_ = true;
  inputs_.setDeviceListChangeHandler([this, guard = QPointer<MicrophoneManager>(this)] {
    // Refreshed in a task of its own: the device layer is still delivering its event.
    loop_.post([guard] {
      // The QPointer is null once the manager is destroyed, so a task still queued then does
      // nothing.
      if (guard) guard->refreshDevices();
    });
  });
}

MicrophoneManager::~MicrophoneManager() {
  // Clearing the handler stops new events from reaching a destroyed object.
  inputs_.setDeviceListChangeHandler(nullptr);
}

void MicrophoneManager::refreshDevices() {
  QList<AudioDevice> devices = inputDevices();
  // Compared on id, uid and name rather than operator==, which checks the id only, so a renamed
  // device also counts as a change.
  bool changed = devices.size() != devices_.size() ||
                 !std::equal(devices.begin(), devices.end(), devices_.begin(),
                             [](const AudioDevice& a, const AudioDevice& b) {
                               return a.id == b.id && a.uid == b.uid && a.name == b.name;
                             });
  devices_ = std::move(devices);
  if (changed) emit availableMicrophonesChanged();
  if (started_) applyChoice();
  // The count line is printed on every refresh, changed or not.
  printDeviceCount();
}

void MicrophoneManager::applyChoice() {
  // The user's device is back (or was not chosen yet): choose it again.
  if (savedUid_ && selectedUid_ != savedUid_) {
    if (std::optional<AudioDevice> saved = deviceWithUid(*savedUid_)) {
      if (choose(*saved, "🎤 Restored microphone by UID: " + saved->name)) return;
    }
  }
  if (!selectedUid_) return;  // no choice: the system default stays as it is
  if (std::optional<AudioDevice> chosen = deviceWithUid(*selectedUid_)) {
    setChosen(chosen);  // its id may be new
    // The default is set again on each refresh, even when nothing changed.
    setAsDefaultInputDevice(*chosen);
    return;
  }
  // The chosen device has gone; the saved choice stays for its return.
  std::optional<AudioDevice> builtIn = builtInDevice();
  // The built-in device becomes the chosen one only when the system accepts it as default.
  if (builtIn && setAsDefaultInputDevice(*builtIn)) {
    setChosen(builtIn);
    print("🎤 Previously selected microphone gone — falling back to built-in microphone");
    return;
  }
  // savedUid_ is left untouched, so the saved device is still chosen again when it returns.
  setChosen(std::nullopt);
  print("🎤 Previously selected microphone gone, built-in not found — using system default");
}

void MicrophoneManager::selectMicrophone(const std::optional<AudioDevice>& device) {
  if (!device) {
    setChosen(std::nullopt);
    savedUid_.reset();
    // Both the id key and the uid key are removed, so the next start finds no saved choice.
    preferences_.remove(defaultsKey);
    preferences_.remove(uidKey);
    print("🎤 Using system default microphone");
    return;
  }
  if (!setAsDefaultInputDevice(*device)) {
    emit selectedDeviceIDChanged();  // the pick is not the choice: views show the old one
    return;
  }
  setChosen(device);
  savedUid_ = device->uid;
  // The id is written alongside the uid, but only the uid is read back at start.
  preferences_.setInteger(defaultsKey, device->id);
  preferences_.setString(uidKey, device->uid);
  print("🎤 Selected microphone: " + device->name);
}

QList<AudioDevice> MicrophoneManager::inputDevices() {
  platform::InputDeviceList listed = inputs_.inputDevices();
  // On error the list comes back empty, which refreshDevices treats like every device having gone.
  if (listed.error) {
    print("❌ Failed to get audio devices: " + inputs_.errorText(*listed.error));
    return {};
  }
  QList<AudioDevice> devices;
  for (const platform::InputDevice& device : listed.devices) {
    // Devices reporting zero channels are left out of the list.
    if (device.channelCount == 0) continue;
    devices.append(
        AudioDevice{.id = device.id,
                    .name = device.name.isEmpty() ? QStringLiteral("Unknown Device") : device.name,
                    .uid = device.uid,
                    .isBuiltIn = device.isBuiltIn});
  }
  // stable_sort keeps devices with equal keys in the platform's order.
  std::stable_sort(devices.begin(), devices.end(), [](const AudioDevice& a, const AudioDevice& b) {
    return sortKey(a.name) < sortKey(b.name);
  });
  return devices;
}

bool MicrophoneManager::setAsDefaultInputDevice(const AudioDevice& device) {
  // AudioDevice carries no channel count, so 0 is passed.
  int status = inputs_.setDefaultInputDevice(platform::InputDevice{.id = device.id,
                                                                   .uid = device.uid,
                                                                   .name = device.name,
                                                                   .channelCount = 0,
                                                                   .isBuiltIn = device.isBuiltIn});
  // Any nonzero status is a failure, and the platform's text for it goes to the log.
  if (status != 0) {
    print("❌ Failed to set default input device: " + inputs_.errorText(status));
    return false;
  }
  print("✅ Set default input device to: " + device.name);
  return true;
}

bool MicrophoneManager::choose(const AudioDevice& device, const QString& line) {
  if (!setAsDefaultInputDevice(device)) return false;
  setChosen(device);
  print(line);
  return true;
}

void MicrophoneManager::setChosen(std::optional<AudioDevice> device) {
  std::optional<quint32> id = device ? std::optional<quint32>(device->id) : std::nullopt;
  selectedUid_ = device ? std::optional<QString>(device->uid) : std::nullopt;
  // selectedUid_ is always updated, but the signal is sent only when the id changes; the same
  // device returning with a new id does emit.
  if (id == selectedId_) return;
  selectedId_ = id;
  emit selectedDeviceIDChanged();
}

void MicrophoneManager::printDeviceCount() const {
  QStringList names;
  for (const AudioDevice& device : devices_) names.append(quoted(device.name));
  // Example: two devices named Mic and USB print as: 🎤 Found 2 microphones: ["Mic", "USB"].
  print("🎤 Found " + QString::number(devices_.size()) + " microphones: [" + names.join(", ") + "]");
}

std::optional<AudioDevice> MicrophoneManager::deviceWithUid(const QString& uid) const {
  // The first match in name order is returned.
  auto found = std::find_if(devices_.begin(), devices_.end(),
                            [&](const AudioDevice& device) { return device.uid == uid; });
  if (found == devices_.end()) return std::nullopt;
  return *found;
}

std::optional<AudioDevice> MicrophoneManager::builtInDevice() const {
  // When several devices are built in, the first by name wins.
  auto found = std::find_if(devices_.begin(), devices_.end(),
                            [](const AudioDevice& device) { return device.isBuiltIn; });
  if (found == devices_.end()) return std::nullopt;
  return *found;
}

}  // namespace murmel

#pragma once

#include <QMetaObject>

#include "Platform/Desktop/Windows/ActivationPolicy.h"

namespace murmel {

class DictationIndicators;
class DictationRecognizer;
class MediaKeyMonitor;
class RecordingMarker;
class Settings;
class TouchpadTrigger;
class VolumeManager;

// The launch, once the objects it takes exist and the dictation flow has wired the triggers, in
// this order: the touchpad gesture is watched; the settings are read; the indicators take the
// chosen style; what a run that crashed during a dictation left behind is cleaned up (the volume
// it dimmed, its marker); the indicators are cleared; the loaded settings are printed; the
// taskbar entry is shown or hidden; the dictation key is watched; and the selected model's load
// begins, without waiting for a window or a dictation. While it exists, the indicators' style
// and the taskbar entry follow their settings.
class Startup final {
 public:
  struct Objects {
    Settings& settings;
    TouchpadTrigger& trackpadGesture;
    MediaKeyMonitor& mediaKeyMonitor;
    DictationIndicators& indicators;
    DictationRecognizer& recognizer;
    VolumeManager& volume;
    RecordingMarker& marker;
    platform::ActivationPolicy& activationPolicy;
  };

  explicit Startup(Objects objects);
  ~Startup();
  Startup(const Startup&) = delete;
  Startup& operator=(const Startup&) = delete;

 private:
  void cleanUpStaleMarker();
  void applyTaskbarSetting();

  Objects o_;
  QMetaObject::Connection styleFollower_;
  QMetaObject::Connection taskbarFollower_;
};

}  // namespace murmel

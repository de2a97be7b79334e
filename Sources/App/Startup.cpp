/*
 * Runs the whole launch inside the constructor, working on the references held in o_, so an
 * instance exists only once every step has been taken. The two settings connections are kept in
 * styleFollower_ and taskbarFollower_ and broken in the destructor. Their context object is the
 * settings, so without the disconnect they would outlive this object and its captured indicators
 * reference and this pointer.
 */
#include "Sources/App/Startup.h"

#include <QObject>
#include <optional>

#include "Platform/Desktop/Logging/ConsoleLog.h"
#include "Sources/Audio/VolumeManager.h"
#include "Sources/Dictation/DictationIndicators.h"
#include "Sources/Dictation/DictationRecognizer.h"
#include "Sources/Dictation/RecordingMarker.h"
#include "Sources/Dictation/TouchpadTrigger.h"
#include "Sources/Settings/Settings.h"
#include "Sources/Triggers/MediaKeyMonitor.h"

namespace murmel {

using platform::ConsoleLog;

Startup::Startup(Objects objects) : o_(objects) {
  o_.trackpadGesture.start();
  o_.settings.loadPreferences();

  o_.indicators.setVoiceVisualizationEnabled(true);
  o_.indicators.setVoiceVisualizationStyle(o_.settings.voiceVisualizationStyle());
  DictationIndicators& indicators = o_.indicators;
  // The lambda captures the indicators themselves, not o_, so it does not reach through this
  // object.
  styleFollower_ = QObject::connect(&o_.settings, &Settings::voiceVisualizationStyleChanged,
                                    &o_.settings, [&indicators](VoiceVisualizationStyle style) {
                                      indicators.setVoiceVisualizationStyle(style);
                                    });

  cleanUpStaleMarker();
  o_.indicators.forceRestore();
  ConsoleLog::out(o_.settings.loadedLine().toStdString());

  // Applied once here because the connection below only reacts to later changes of the setting.
  applyTaskbarSetting();
  taskbarFollower_ = QObject::connect(&o_.settings, &Settings::showInDockChanged, &o_.settings,
                                      [this] { applyTaskbarSetting(); });
  o_.mediaKeyMonitor.start();
  (void)o_.recognizer.ensureModelLoaded();
}

Startup::~Startup() {
  QObject::disconnect(styleFollower_);
  QObject::disconnect(taskbarFollower_);
}

void Startup::cleanUpStaleMarker() {
  // Without a marker there is nothing from an earlier run to put back.
  if (!o_.marker.exists()) return;
  ConsoleLog::out("⚠️  Stale recording state detected from previous crash — cleaning up");
  // The run that left the marker may have ended with the output dimmed.
  if (std::optional<SavedVolume> saved = o_.marker.savedVolume()) {
    // restoreSavedVolume does nothing when this run already holds a saved level of its own.
    o_.volume.restoreSavedVolume(*saved);
  }
  o_.marker.remove();
}

void Startup::applyTaskbarSetting() {
  o_.activationPolicy.setActivationPolicy(o_.settings.showInDock()
                                              ? platform::ActivationPolicy::Policy::regular
                                              : platform::ActivationPolicy::Policy::accessory);
}

}  // namespace murmel

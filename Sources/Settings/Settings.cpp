/*
 * Loads the user's settings from the preferences store into plain members at launch, then keeps
 * the store and the members in step as the user flips or sets them. Two helpers carry the pattern:
 * publish sets a member and signals only when it differs, and change does the same but also writes
 * the store on every call. Launch at login is read from, and applied to, the autostart entry
 * rather than the store. Two values, the loading cursor and the processing indicator, are fixed at
 * launch and never stored.
 */
#include "Sources/Settings/Settings.h"

#include <optional>

#include "Platform/Desktop/Logging/ConsoleLog.h"

namespace murmel {

namespace {

// Prints one line to the console, converted to a std::string.
void log(const QString& line) {
  platform::ConsoleLog::out(line.toStdString());
}

const char* trueOrFalse(bool value) {
  return value ? "true" : "false";
}

}  // namespace

// The members below take their starting values from these settings' defaults. That works only
// because the header declares the settings before the members, so they are built first.
Settings::Settings(Facilities facilities, QObject* parent)
    : QObject(parent),
      loginItem_(facilities.loginItem),
      restoreClipboardSetting_(facilities.preferences, QStringLiteral("restoreClipboard"), true),
      showInDockSetting_(facilities.preferences, QStringLiteral("showInDock"), false),
      volumeDimModeSetting_(facilities.preferences, QStringLiteral("volumeDimMode"),
                            VolumeDimMode::speakerOnly),
      legacyDimSetting_(facilities.preferences, QStringLiteral("dimVolumeDuringDictation"), true),
      voiceVisualizationStyleSetting_(facilities.preferences,
                                      QStringLiteral("voiceVisualizationStyle"),
                                      VoiceVisualizationStyle::arc),
      soundEffectsSetting_(facilities.preferences, QStringLiteral("soundEffectsEnabled"), true),
      liveTranscriptionSetting_(facilities.preferences, QStringLiteral("liveTranscriptionEnabled"),
                                false),
      liveTranscriptWindowSetting_(facilities.preferences,
                                   QStringLiteral("liveTranscriptWindowEnabled"), false) {}

// ---- loading ----

void Settings::loadPreferences() {
  // publish compares with the default already held, so a stored value equal to the default sends
  // no signal.
  publish(restoreClipboard_, restoreClipboardSetting_.read(), &Settings::restoreClipboardChanged);
  publish(showInDock_, showInDockSetting_.read(), &Settings::showInDockChanged);
  // Falls back to the older switch when no mode is stored; see storedVolumeDimMode.
  publish(volumeDimMode_, storedVolumeDimMode(), &Settings::volumeDimModeChanged);
  // These two are not read from the store. They are set to fixed values equal to their initial
  // members, so they signal only if something changed them before loading.
  publish(showLoadingCursor_, true, &Settings::showLoadingCursorChanged);
  publish(processingIndicatorStyle_, ProcessingIndicatorStyle::cursorSpinner,
          &Settings::processingIndicatorStyleChanged);
  publish(soundEffectsEnabled_, soundEffectsSetting_.read(), &Settings::soundEffectsEnabledChanged);
  publish(liveTranscriptionEnabled_, liveTranscriptionSetting_.read(),
          &Settings::liveTranscriptionEnabledChanged);
  publish(liveTranscriptWindowEnabled_, liveTranscriptWindowSetting_.read(),
          &Settings::liveTranscriptWindowEnabledChanged);
  // Asks the autostart entry itself whether it is enabled.
  publish(launchAtLogin_, loginItem_.isEnabled(), &Settings::launchAtLoginChanged);
  // An entry whose program was moved or deleted starts nothing: the switch shows it off.
  if (std::optional<QString> missing = loginItem_.missingProgram()) {
    log("⚠️  Launch at login is off: its entry starts " + *missing +
        ", which no longer exists; switch it on again to start this murmel");
  }
  publish(voiceVisualizationStyle_, voiceVisualizationStyleSetting_.read(),
          &Settings::voiceVisualizationStyleChanged);
}

// With no valid "volumeDimMode", the legacy switch stored as false gives never. The switch stored
// as true, absent, or of another type gives speakerOnly, since an empty optional never equals
// false.
VolumeDimMode Settings::storedVolumeDimMode() const {
  if (std::optional<VolumeDimMode> mode = volumeDimModeSetting_.stored()) return *mode;
  // Without a mode the older switch decides: only its "off" means never.
  return legacyDimSetting_.stored() == false ? VolumeDimMode::never : VolumeDimMode::speakerOnly;
}

// Each label call picks the overload for its argument's enum type.
QString Settings::loadedLine() const {
  return QStringLiteral(
             "📋 Loaded preferences: clipboardRestore=%1, showInDock=%2, "
             "showLoadingCursor=%3, dimMode=%4, indicator=%5")
      .arg(trueOrFalse(restoreClipboard_), trueOrFalse(showInDock_),
           trueOrFalse(showLoadingCursor_), label(volumeDimMode_),
           label(processingIndicatorStyle_));
}

// ---- operations ----

void Settings::toggleSoundEffects() {
  // A toggle always differs from the current value, so every call writes the store and signals.
  change(soundEffectsSetting_, soundEffectsEnabled_, !soundEffectsEnabled_,
         &Settings::soundEffectsEnabledChanged);
}

void Settings::toggleLiveTranscription() {
  change(liveTranscriptionSetting_, liveTranscriptionEnabled_, !liveTranscriptionEnabled_,
         &Settings::liveTranscriptionEnabledChanged);
}

void Settings::toggleLiveTranscriptWindow() {
  change(liveTranscriptWindowSetting_, liveTranscriptWindowEnabled_, !liveTranscriptWindowEnabled_,
         &Settings::liveTranscriptWindowEnabledChanged);
}

void Settings::toggleClipboardRestore() {
  change(restoreClipboardSetting_, restoreClipboard_, !restoreClipboard_,
         &Settings::restoreClipboardChanged);
  // Reads the member after change(), so the line shows the new value and comes after the signal.
  log(QStringLiteral("♻️  Clipboard restore: ") + (restoreClipboard_ ? "ON" : "OFF"));
}

void Settings::toggleDockIcon() {
  change(showInDockSetting_, showInDock_, !showInDock_, &Settings::showInDockChanged);
  log(QStringLiteral("🖥️  Taskbar icon: ") + (showInDock_ ? "VISIBLE" : "HIDDEN"));
}

// The mode is written even when it equals the current one. The signal fires only on a difference,
// but the line prints on every call.
void Settings::setVolumeDimMode(VolumeDimMode mode) {
  change(volumeDimModeSetting_, volumeDimMode_, mode, &Settings::volumeDimModeChanged);
  log("🔉 Volume dim mode: " + label(mode));
}

void Settings::setVoiceVisualizationStyle(VoiceVisualizationStyle style) {
  change(voiceVisualizationStyleSetting_, voiceVisualizationStyle_, style,
         &Settings::voiceVisualizationStyleChanged);
  log("🎵 Voice visualization style: " + label(style));
}

// Only updates the shown value and signals; the entry is not touched until toggleLaunchAtLogin
// runs.
void Settings::setLaunchAtLogin(bool enabled) {
  publish(launchAtLogin_, enabled, &Settings::launchAtLoginChanged);
}

// Takes launchAtLogin_ as the wanted state: true registers the entry, false unregisters it.
void Settings::toggleLaunchAtLogin() {
  std::optional<QString> failure =
      launchAtLogin_ ? loginItem_.registerItem() : loginItem_.unregisterItem();
  // An empty result means success, and the shown value stands.
  if (!failure) return;
  log("⚠️  Launch at login failed: " + *failure);
  // On failure the value is reset to what the entry reports, which signals only if it differs from
  // what was shown.
  publish(launchAtLogin_, loginItem_.isEnabled(), &Settings::launchAtLoginChanged);
}

// ---- publishing ----

template <typename T, typename Signal>
void Settings::publish(T& member, T value, Signal signal) {
  // An equal value is dropped here, so no signal goes out.
  if (member == value) return;
  member = value;
  // Calls the signal through its member-function pointer with the new value.
  emit(this->*signal)(value);
}

template <typename T, typename Signal>
void Settings::change(SettingValue<T>& setting, T& member, T value, Signal signal) {
  // The difference is taken before assigning, because afterwards the member always equals the
  // value.
  bool changed = member != value;
  member = value;
  // The write's boolean result is not used: the member and the signal follow the new value either
  // way.
  setting.write(value);
  if (changed) emit(this->*signal)(value);
}

}  // namespace murmel

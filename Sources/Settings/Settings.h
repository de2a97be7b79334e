#pragma once

#include <QObject>
#include <QString>

#include "Platform/Desktop/Autostart/LoginItem.h"
#include "Platform/Desktop/Preferences/PreferencesStore.h"
#include "Sources/Settings/ProcessingIndicatorStyle.h"
#include "Sources/Settings/SettingValue.h"
#include "Sources/Settings/VoiceVisualizationStyle.h"
#include "Sources/Settings/VolumeDimMode.h"

namespace murmel {

template <>
struct SettingStorage<VolumeDimMode> : RawValueStorage<VolumeDimMode, volumeDimModeFromRaw> {};
template <>
struct SettingStorage<VoiceVisualizationStyle>
    : RawValueStorage<VoiceVisualizationStyle, voiceVisualizationStyleFromRaw> {};

// The user's settings of the dictation: published for the views and the dictation flow, each
// with its change signal, and stored at each change. Each operation sets its value, stores it,
// announces the change and then prints its line (if it has one), so that whatever follows a
// signal acts before the line. Lives on the main thread for the whole run.
class Settings final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool restoreClipboard READ restoreClipboard NOTIFY restoreClipboardChanged)
  Q_PROPERTY(bool showInDock READ showInDock NOTIFY showInDockChanged)
  Q_PROPERTY(bool showLoadingCursor READ showLoadingCursor NOTIFY showLoadingCursorChanged)
  Q_PROPERTY(murmel::VolumeDimMode volumeDimMode READ volumeDimMode NOTIFY volumeDimModeChanged)
  Q_PROPERTY(murmel::VoiceVisualizationStyle voiceVisualizationStyle READ voiceVisualizationStyle
                 WRITE setVoiceVisualizationStyle NOTIFY voiceVisualizationStyleChanged)
  Q_PROPERTY(murmel::ProcessingIndicatorStyle processingIndicatorStyle READ processingIndicatorStyle
                 NOTIFY processingIndicatorStyleChanged)
  Q_PROPERTY(bool soundEffectsEnabled READ soundEffectsEnabled NOTIFY soundEffectsEnabledChanged)
  Q_PROPERTY(
      bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
  Q_PROPERTY(bool liveTranscriptionEnabled READ liveTranscriptionEnabled NOTIFY
                 liveTranscriptionEnabledChanged)
  Q_PROPERTY(bool liveTranscriptWindowEnabled READ liveTranscriptWindowEnabled NOTIFY
                 liveTranscriptWindowEnabledChanged)

 public:
  struct Facilities {
    platform::PreferencesStore& preferences;
    // Launch at login is the autostart entry itself, never a stored value.
    platform::LoginItem& loginItem;
  };

  // Holds the defaults until loadPreferences().
  explicit Settings(Facilities facilities, QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(Settings)

  // Reads every setting, once at launch (Startup). A stored value of the wrong type is named in
  // a line and the setting keeps its default; an autostart entry whose program is gone is said
  // so, and the switch shows it off.
  void loadPreferences();
  // "📋 Loaded preferences: clipboardRestore=true, showInDock=false, ...", the launch's line.
  QString loadedLine() const;

  bool restoreClipboard() const { return restoreClipboard_; }
  bool showInDock() const { return showInDock_; }
  bool showLoadingCursor() const { return showLoadingCursor_; }
  VolumeDimMode volumeDimMode() const { return volumeDimMode_; }
  VoiceVisualizationStyle voiceVisualizationStyle() const { return voiceVisualizationStyle_; }
  ProcessingIndicatorStyle processingIndicatorStyle() const { return processingIndicatorStyle_; }
  bool soundEffectsEnabled() const { return soundEffectsEnabled_; }
  bool launchAtLogin() const { return launchAtLogin_; }
  bool liveTranscriptionEnabled() const { return liveTranscriptionEnabled_; }
  bool liveTranscriptWindowEnabled() const { return liveTranscriptWindowEnabled_; }

  // Each flips or sets its value and stores it, on every call, and prints its line (if it has
  // one).
  void toggleSoundEffects();
  void toggleLiveTranscription();
  void toggleLiveTranscriptWindow();
  void toggleClipboardRestore();
  void toggleDockIcon();
  void setVolumeDimMode(VolumeDimMode mode);
  void setVoiceVisualizationStyle(VoiceVisualizationStyle style);
  // The launch-at-login switch sets the value it shows, then applies it with the toggle; a
  // failure puts the value back to the real state.
  void setLaunchAtLogin(bool enabled);
  void toggleLaunchAtLogin();

 signals:
  void restoreClipboardChanged(bool value);
  void showInDockChanged(bool value);
  void showLoadingCursorChanged(bool value);
  void volumeDimModeChanged(murmel::VolumeDimMode value);
  void voiceVisualizationStyleChanged(murmel::VoiceVisualizationStyle value);
  void processingIndicatorStyleChanged(murmel::ProcessingIndicatorStyle value);
  void soundEffectsEnabledChanged(bool value);
  void launchAtLoginChanged(bool value);
  void liveTranscriptionEnabledChanged(bool value);
  void liveTranscriptWindowEnabledChanged(bool value);

 private:
  VolumeDimMode storedVolumeDimMode() const;

  // Sets the value and announces it when it changed.
  template <typename T, typename Signal>
  void publish(T& member, T value, Signal signal);
  // Sets the value, stores it, and announces it when it changed.
  template <typename T, typename Signal>
  void change(SettingValue<T>& setting, T& member, T value, Signal signal);

  platform::LoginItem& loginItem_;

  SettingValue<bool> restoreClipboardSetting_;
  // The key keeps the name it was first stored under.
  SettingValue<bool> showInDockSetting_;
  SettingValue<VolumeDimMode> volumeDimModeSetting_;
  // The switch that came before the three modes: read, never written.
  SettingValue<bool> legacyDimSetting_;
  SettingValue<VoiceVisualizationStyle> voiceVisualizationStyleSetting_;
  SettingValue<bool> soundEffectsSetting_;
  SettingValue<bool> liveTranscriptionSetting_;
  SettingValue<bool> liveTranscriptWindowSetting_;

  bool restoreClipboard_ = restoreClipboardSetting_.defaultValue();
  bool showInDock_ = showInDockSetting_.defaultValue();
  // Not stored: shown at every launch.
  bool showLoadingCursor_ = true;
  VolumeDimMode volumeDimMode_ = volumeDimModeSetting_.defaultValue();
  VoiceVisualizationStyle voiceVisualizationStyle_ = voiceVisualizationStyleSetting_.defaultValue();
  // Not stored: the spinner in the bubble at every launch.
  ProcessingIndicatorStyle processingIndicatorStyle_ = ProcessingIndicatorStyle::cursorSpinner;
  bool soundEffectsEnabled_ = soundEffectsSetting_.defaultValue();
  bool launchAtLogin_ = false;
  bool liveTranscriptionEnabled_ = liveTranscriptionSetting_.defaultValue();
  bool liveTranscriptWindowEnabled_ = liveTranscriptWindowSetting_.defaultValue();
};

}  // namespace murmel

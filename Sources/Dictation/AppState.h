#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

#include "Platform/Desktop/ActivationPolicy.h"
#include "Platform/Desktop/ActiveWindow.h"
#include "Platform/Desktop/Clipboard.h"
#include "Platform/Desktop/LoginItem.h"
#include "Platform/Desktop/PreferencesStore.h"
#include "Platform/MainLoop/MainLoop.h"
#include "Platform/MainLoop/Task.h"
#include "Sources/Audio/VolumeDimMode.h"
#include "Sources/Indicators/ProcessingIndicatorStyle.h"
#include "Sources/Indicators/VoiceVisualizationStyle.h"

namespace murmel {

class AccessibilityHelper;
class ClipboardHandoff;
class DictationIndicators;
class DictationRecognizer;
class MediaKeyMonitor;
class MicrophoneManager;
class RecordingMarker;
class SoundManager;
class TouchpadTrigger;
class TranscriptPanel;
class VolumeManager;

// The application's state: the user's settings, published for the views and stored at each
// change; the wiring of the dictation key and the touchpad gesture; and the road of a dictation
// they start, from the key press to the text pasted into the program the user works in. Lives on
// the main thread for the whole run.
class AppState final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isRecordingGlobally READ isRecordingGlobally NOTIFY isRecordingGloballyChanged)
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
  // Everything the state works with; `main` makes them, tests hand in doubles.
  struct Collaborators {
    platform::MainLoop& loop;
    platform::PreferencesStore& preferences;
    MediaKeyMonitor& mediaKeyMonitor;
    TouchpadTrigger& trackpadGesture;
    DictationRecognizer& recognizer;
    MicrophoneManager& microphoneManager;
    SoundManager& sounds;
    VolumeManager& volume;
    DictationIndicators& indicators;
    TranscriptPanel& liveTranscriptPanel;
    platform::ActiveWindow& activeWindow;
    platform::Clipboard& clipboard;
    AccessibilityHelper& accessibility;
    platform::LoginItem& loginItem;
    platform::ActivationPolicy& activationPolicy;
    RecordingMarker& marker;
  };

  static constexpr double dimDelay = 0.4;
  static constexpr float dimFactor = 0.01f;

  // Wires the triggers, loads the preferences, starts the monitors and the model's load.
  explicit AppState(Collaborators collaborators, QObject* parent = nullptr);
  ~AppState() override;
  Q_DISABLE_COPY_MOVE(AppState)

  bool isRecordingGlobally() const { return isRecordingGlobally_; }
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

  MediaKeyMonitor& mediaKeyMonitor() const { return c_.mediaKeyMonitor; }
  TouchpadTrigger& trackpadGesture() const { return c_.trackpadGesture; }
  DictationRecognizer& recognizer() const { return c_.recognizer; }
  MicrophoneManager& microphoneManager() const { return c_.microphoneManager; }

  // The settings: each flips or sets its value, stores it and prints its line (if it has one).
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

  // The dictation key's short press: stops any recording, else starts a dictation.
  platform::Task<> handleDictationKeyPress();
  // The end of a dictation: the text pasted into the program it was started in.
  platform::Task<> stopGlobalRecording();

  // Before the program ends (quit, or a termination signal): the volume is put back and the
  // marker removed, so the next launch finds nothing to clean up.
  void prepareForQuit();

 signals:
  void isRecordingGloballyChanged(bool value);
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
  struct Dictation;

  void setupMediaKeyMonitor();
  void setupTrackpadGesture();
  void loadPreferences();
  void cleanUpStaleMarker();
  void applyActivationPolicy();

  platform::Task<> startGlobalRecording(std::shared_ptr<Dictation> dictation);
  void startFromTouchpad();
  platform::Task<> finishTouchpadStart(std::shared_ptr<Dictation> dictation,
                                       platform::Task<> start);
  void handleLongPress();
  std::shared_ptr<Dictation> beginDictation(bool fromTouchpad);
  void scheduleDim(const std::shared_ptr<Dictation>& dictation);
  void undoFailedStart(const std::shared_ptr<Dictation>& dictation);
  QString textToPaste(const std::shared_ptr<Dictation>& dictation, const QString& ownText);
  platform::Task<> paste(std::shared_ptr<Dictation> dictation, QString text);
  platform::Task<> restoreClipboardLater(std::shared_ptr<ClipboardHandoff> handoff);
  void clearPastedTranscript();
  void cleanUp(const std::shared_ptr<Dictation>& dictation);
  // No newer dictation holds the flag, the indicators, the vignette and the marker.
  bool ownsTheStage(const std::shared_ptr<Dictation>& dictation) const;

  void setRecordingGlobally(bool value);
  template <typename T, typename Signal>
  void publish(T& member, T value, Signal signal);

  Collaborators c_;
  bool isRecordingGlobally_ = false;
  bool restoreClipboard_ = true;
  bool showInDock_ = false;
  bool showLoadingCursor_ = true;
  VolumeDimMode volumeDimMode_ = VolumeDimMode::speakerOnly;
  VoiceVisualizationStyle voiceVisualizationStyle_ = VoiceVisualizationStyle::arc;
  ProcessingIndicatorStyle processingIndicatorStyle_ = ProcessingIndicatorStyle::cursorSpinner;
  bool soundEffectsEnabled_ = true;
  bool launchAtLogin_ = false;
  bool liveTranscriptionEnabled_ = false;
  bool liveTranscriptWindowEnabled_ = false;

  // The dictation started last, from its start to the end of its stop; each stop flow keeps its
  // own, so that a trigger during a stop's waits starts a dictation of its own.
  std::shared_ptr<Dictation> current_;
  uint64_t dictationCount_ = 0;
  // Text that a stop overtaken by a newer dictation pasted, and that the recognizer may have added
  // to the newer dictation's transcript; the newer stop leaves it out.
  QString pastedByEarlierStop_;
  // Tasks resumed after the state is gone touch nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace murmel

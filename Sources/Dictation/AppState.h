#pragma once

#include <QObject>
#include <QString>
#include <coroutine>
#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Desktop/Clipboard/Clipboard.h"
#include "Platform/Desktop/Windows/ActiveWindow.h"
#include "Platform/MainLoop/MainLoop.h"
#include "Platform/MainLoop/Task.h"

namespace murmel {

class AccessibilityHelper;
class ClipboardHandoff;
class DictationIndicators;
class DictationRecognizer;
class MediaKeyMonitor;
class RecordingMarker;
class Settings;
class SoundManager;
class TouchpadTrigger;
class TranscriptPanel;
class VolumeManager;

// The application state runs the dictation flow: the road of a dictation that the dictation key
// or the touchpad gesture starts, from the key press to the text pasted into the program the user
// works in (the wiring of the two triggers, the starts, the delayed dim, the stop with the paste,
// and the clean-up). The user's settings live in `Settings`; the state reads them from there at
// each step that depends on them. Lives on the main thread for the whole run.
class AppState final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isRecordingGlobally READ isRecordingGlobally NOTIFY isRecordingGloballyChanged)

 public:
  // Everything the flow works with; `main` makes them, tests hand in doubles.
  struct Collaborators {
    platform::MainLoop& loop;
    const Settings& settings;
    MediaKeyMonitor& mediaKeyMonitor;
    TouchpadTrigger& trackpadGesture;
    DictationRecognizer& recognizer;
    SoundManager& sounds;
    VolumeManager& volume;
    DictationIndicators& indicators;
    TranscriptPanel& liveTranscriptPanel;
    platform::ActiveWindow& activeWindow;
    platform::Clipboard& clipboard;
    AccessibilityHelper& accessibility;
    RecordingMarker& marker;
  };

  static constexpr double dimDelay = 0.4;
  static constexpr float dimFactor = 0.01f;
  // The longest a quit waits for a dictation that is being transcribed or pasted.
  static constexpr double quitGracePeriod = 5.0;

  // Wires the triggers; starting them is the launch's (Startup).
  explicit AppState(Collaborators collaborators, QObject* parent = nullptr);
  ~AppState() override;
  Q_DISABLE_COPY_MOVE(AppState)

  // A dictation of the key or the touchpad has begun and its stop has not yet had the recognizer
  // stop.
  bool isRecordingGlobally() const { return isRecordingGlobally_; }

  // The dictation key's short press: stops any recording, else starts a dictation.
  platform::Task<> handleDictationKeyPress();
  // The end of a dictation: the text pasted into the program it was started in.
  platform::Task<> stopGlobalRecording();

  // When the user quits: a dictation whose stop has begun is let finish its paste and give the
  // earlier clipboard back, for at most quitGracePeriod or until hurryQuit(); a clipboard still
  // lent to a paste then is given back at once. A recording not yet stopped is not waited for.
  platform::Task<> finishPastesBeforeQuit();
  // Quit asked for again: the wait of finishPastesBeforeQuit() ends now.
  void hurryQuit();
  // Before the program ends (quit, or a termination signal): the volume is put back and the
  // marker removed, so the next launch finds nothing to clean up.
  void prepareForQuit();

 signals:
  void isRecordingGloballyChanged(bool value);

 private:
  struct Dictation;
  struct QuitWait;

  void setupMediaKeyMonitor();
  void setupTrackpadGesture();

  platform::Task<> startGlobalRecording(std::shared_ptr<Dictation> dictation);
  void startFromTouchpad();
  // True when the model is not ready to record: nothing starts, and the user is told why.
  bool refusedUntilModelReady();
  platform::Task<> finishTouchpadStart(std::shared_ptr<Dictation> dictation,
                                       platform::Task<> start);
  // The start chime, and the dim that follows if the output is to be lowered.
  void chimeAndScheduleDim(const std::shared_ptr<Dictation>& dictation);
  // The live setting handed over, the transcript emptied, the live panel shown if asked for.
  void prepareRecognizer();
  void handleLongPress();
  std::shared_ptr<Dictation> beginDictation(bool fromTouchpad);
  void scheduleDim(const std::shared_ptr<Dictation>& dictation);
  void undoFailedStart(const std::shared_ptr<Dictation>& dictation);
  QString textToPaste(const std::shared_ptr<Dictation>& dictation, const QString& ownText);
  platform::Task<> paste(std::shared_ptr<Dictation> dictation, QString text);
  platform::Task<> restoreClipboardLater(std::shared_ptr<ClipboardHandoff> handoff);
  // A stop flow or a clipboard return, which a quit waits for.
  void beginWorkBeforeQuit() { ++workBeforeQuit_; }
  void endWorkBeforeQuit();
  void endQuitWait();
  void giveLentClipboardsBack();
  void clearPastedTranscript();
  void cleanUp(const std::shared_ptr<Dictation>& dictation);
  // No newer dictation holds the flag, the indicators, the vignette and the marker.
  bool ownsTheStage(const std::shared_ptr<Dictation>& dictation) const;

  void setRecordingGlobally(bool value);

  Collaborators c_;
  bool isRecordingGlobally_ = false;

  // The dictation started last, from its start to the end of its stop; each stop flow keeps its
  // own, so that a trigger during a stop's waits starts a dictation of its own.
  std::shared_ptr<Dictation> current_;
  uint64_t dictationCount_ = 0;
  // Text that a stop overtaken by a newer dictation pasted, and that the recognizer may have added
  // to the newer dictation's transcript; the newer stop leaves it out.
  QString pastedByEarlierStop_;
  // Stop flows and clipboard returns under way, and a quit waiting for them to end.
  int workBeforeQuit_ = 0;
  std::coroutine_handle<> quitWaiter_;
  platform::TimerHandle quitLimit_;
  // The clipboards lent to pastes that have not given them back yet.
  std::vector<std::weak_ptr<ClipboardHandoff>> lentClipboards_;
  // Tasks resumed after the flow is gone touch nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace murmel

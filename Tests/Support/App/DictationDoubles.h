#pragma once

// Recording doubles of what the dictation flow and the launch work with. Each writes what it was
// asked into one event log, so that a test sees the order of everything that happened.

#include <QString>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Desktop/Autostart/LoginItem.h"
#include "Platform/Desktop/Clipboard/Clipboard.h"
#include "Platform/Desktop/Windows/ActivationPolicy.h"
#include "Platform/MainLoop/MainLoop.h"
#include "Platform/Sound/SoundPlayer.h"
#include "Sources/Dictation/DictationIndicators.h"
#include "Sources/Dictation/DictationRecognizer.h"
#include "Sources/Dictation/RecordingMarker.h"
#include "Sources/Dictation/TouchpadTrigger.h"
#include "Tests/Support/App/EventLog.h"

namespace testsupport {

// A recognizer that behaves like the real one on the outside: the flag is up from the start of
// a start to the stop, the stop's text is added to the transcript, and clearing during a
// recording drops its audio. Starts and transcriptions take the scripted time on the clock.
class RecordingRecognizer final : public murmel::DictationRecognizer {
 public:
  RecordingRecognizer(platform::MainLoop& loop, EventLog& log) : loop_(loop), log_(log) {}

  bool isRecording() const override { return recording_; }
  QString transcript() const override { return transcript_; }
  QString errorMessage() const override { return errorMessage_; }
  ModelReadiness modelReadiness() const override { return readiness; }
  void setLiveTranscription(bool live) override;
  platform::Task<> ensureModelLoaded() override;
  platform::Task<> startRecording(bool lowercase) override;
  platform::Task<> startRecordingNow(bool lowercase) override;
  platform::Task<QString> stopRecording() override;
  void clearTranscript() override;

  // Script: how long a start and a transcription take, whether starts fail, and the texts the
  // next stops produce (empty when none is left).
  double startSeconds = 0;
  double transcriptionSeconds = 0.5;
  bool failStarts = false;
  std::deque<QString> texts;
  // Where the model stands (ready unless the test says otherwise), and where it stands once a
  // load has begun, when that differs.
  ModelReadiness readiness;
  std::optional<ModelReadiness> readinessOnceLoadBegins;

  int droppedRecordings = 0;  // recordings whose audio a clear dropped

 private:
  platform::Task<> start();

  platform::MainLoop& loop_;
  EventLog& log_;
  bool recording_ = false;
  QString transcript_;
  QString errorMessage_;
  int generation_ = 0;
  QString recordingText_;  // what the running recording has heard
};

class RecordingIndicators final : public murmel::DictationIndicators {
 public:
  explicit RecordingIndicators(EventLog& log) : log_(log) {}
  void setVoiceVisualizationEnabled(bool enabled) override;
  void setVoiceVisualizationStyle(murmel::VoiceVisualizationStyle style) override;
  void showRecordingIndicator() override { log_.add("indicator showRecordingIndicator"); }
  void hideRecordingIndicator() override { log_.add("indicator hideRecordingIndicator"); }
  void showBusyCursor(murmel::ProcessingIndicatorStyle style) override;
  void hideBusyCursor() override { log_.add("indicator hideBusyCursor"); }
  void forceRestore() override { log_.add("indicator forceRestore"); }
  void showHoldProgress(double progress) override;
  void hideHoldCountdown() override { log_.add("indicator hideHoldCountdown"); }
  void showConfetti() override { log_.add("indicator showConfetti"); }
  void showNotice(const QString& text) override;

 private:
  EventLog& log_;
};

class RecordingPanel final : public murmel::TranscriptPanel {
 public:
  explicit RecordingPanel(EventLog& log) : log_(log) {}
  void show() override { log_.add("panel show"); }
  void hide() override { log_.add("panel hide"); }

 private:
  EventLog& log_;
};

class RecordingTouchpad final : public murmel::TouchpadTrigger {
 public:
  explicit RecordingTouchpad(EventLog& log) : log_(log) {}
  void start() override { log_.add("touchpad start"); }
  void finishVignetteFade() override { log_.add("touchpad finishVignetteFade"); }
  void dictationEndedElsewhere() override { log_.add("touchpad dictationEndedElsewhere"); }

 private:
  EventLog& log_;
};

// The desktop's clipboard in memory, text only; the test plays the other programs.
class RecordingClipboard final : public platform::Clipboard {
 public:
  explicit RecordingClipboard(EventLog& log) : log_(log) {}
  platform::ClipboardContents contents() override { return contents_; }
  void setContents(const platform::ClipboardContents& contents) override;
  bool holdsOurContents() override { return ours_; }
  bool watchFetches(std::function<void()>) override { return false; }
  void stopWatchingFetches() override {}

  void copyFromAnotherProgram(const QString& text);
  QString text() const { return contents_.text(); }

 private:
  EventLog& log_;
  platform::ClipboardContents contents_;
  bool ours_ = false;
};

class RecordingSounds final : public platform::SoundPlayer {
 public:
  explicit RecordingSounds(EventLog& log) : log_(log) {}
  bool hasSound(const QString&) override { return true; }
  std::unique_ptr<platform::SoundCue> makeCue(const QString& name) override;

 private:
  EventLog& log_;
};

class FakeLoginItem final : public platform::LoginItem {
 public:
  bool isEnabled() override { return enabled && !missing; }
  std::optional<QString> missingProgram() override { return enabled ? missing : std::nullopt; }
  std::optional<QString> registerItem() override;
  std::optional<QString> unregisterItem() override;

  bool enabled = false;
  std::optional<QString> missing;  // the program the switched-on item starts is gone
  std::optional<QString> failure;  // the next changes fail with this reason
  std::vector<std::string> calls;
};

class RecordingActivationPolicy final : public platform::ActivationPolicy {
 public:
  explicit RecordingActivationPolicy(EventLog& log) : log_(log) {}
  void setActivationPolicy(Policy policy) override;

 private:
  EventLog& log_;
};

// The real marker in a private folder of the test, with its creations and removals logged.
class LoggingMarker final : public murmel::RecordingMarker {
 public:
  LoggingMarker(std::filesystem::path path, EventLog& log)
      : RecordingMarker(std::move(path)), log_(log) {}
  void create() override;
  void remove() override;

 private:
  EventLog& log_;
};

}  // namespace testsupport

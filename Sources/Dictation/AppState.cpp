#include "Sources/Dictation/AppState.h"

#include <optional>
#include <utility>
#include <vector>

#include "Platform/Desktop/Logging/ConsoleLog.h"
#include "Platform/MainLoop/Await.h"
#include "Sources/Audio/SoundManager.h"
#include "Sources/Audio/VolumeManager.h"
#include "Sources/Dictation/DictationIndicators.h"
#include "Sources/Dictation/DictationRecognizer.h"
#include "Sources/Dictation/RecordingMarker.h"
#include "Sources/Dictation/TouchpadTrigger.h"
#include "Sources/Paste/AccessibilityHelper.h"
#include "Sources/Paste/ClipboardHandoff.h"
#include "Sources/Recognition/DictatedText.h"
#include "Sources/Settings/Settings.h"
#include "Sources/Triggers/MediaKeyMonitor.h"

namespace murmel {

using platform::ConsoleLog;

namespace {

constexpr double pasteDelay = 0.2;
constexpr double pasteDelayAfterActivation = 0.3;
constexpr double delayAfterPaste = 0.1;

const char* const pasteFailedLine =
    "⚠️  Paste failed - text is still in clipboard for manual paste";

void log(const QString& line) {
  ConsoleLog::out(line.toStdString());
}

// "Model not ready yet — 42% downloaded": why a dictation did not start, as short as the place
// where it is shown.
QString notReadyNotice(const DictationRecognizer::ModelReadiness& readiness) {
  QString state = !readiness.downloading ? QStringLiteral("loading")
                  : readiness.downloadedPercent
                      ? QStringLiteral("%1% downloaded").arg(*readiness.downloadedPercent)
                      : QStringLiteral("downloading");
  return QStringLiteral("Model not ready yet — ") + state;
}

}  // namespace

// One dictation started by a trigger (or a recording of the main window that a trigger stops),
// from its start to the end of its stop flow.
struct AppState::Dictation {
  uint64_t number = 0;
  bool fromTouchpad = false;
  // The window to paste into: the one that had the focus at the start.
  std::optional<platform::WindowRef> target;
  bool showsBubble = false;
  // Set when its stop begins (or its start failed): a dim still pending is dropped.
  bool ended = false;
  platform::TimerHandle dim;
};

AppState::AppState(Collaborators collaborators, QObject* parent)
    : QObject(parent), c_(collaborators) {
  c_.volume.setSavedVolumeStore(&c_.marker);
  setupMediaKeyMonitor();
  setupTrackpadGesture();
}

AppState::~AppState() {
  c_.mediaKeyMonitor.onMicrophoneButtonPress = nullptr;
  c_.mediaKeyMonitor.onHoldProgress = nullptr;
  c_.mediaKeyMonitor.onHoldCancelled = nullptr;
  c_.mediaKeyMonitor.onMicrophoneLongPress = nullptr;
  c_.trackpadGesture.onFourFingersDown = nullptr;
  c_.trackpadGesture.onDismissed = nullptr;
  c_.volume.setSavedVolumeStore(nullptr);
  if (current_) current_->dim.cancel();
  quitLimit_.cancel();
}

// ---- wiring ----

void AppState::setupMediaKeyMonitor() {
  // Each report becomes work of its own on the main loop, which finds the flow still there.
  std::weak_ptr<bool> alive = alive_;
  platform::MainLoop& loop = c_.loop;
  c_.mediaKeyMonitor.onMicrophoneButtonPress = [this, alive, &loop] {
    loop.post([this, alive] {
      if (alive.lock()) (void)handleDictationKeyPress();
    });
  };
  c_.mediaKeyMonitor.onHoldProgress = [this, alive, &loop](double progress) {
    loop.post([this, alive, progress] {
      if (alive.lock()) c_.indicators.showHoldProgress(progress);
    });
  };
  DictationIndicators& indicators = c_.indicators;
  c_.mediaKeyMonitor.onHoldCancelled = [&indicators, &loop] {
    loop.post([&indicators] { indicators.hideHoldCountdown(); });
  };
  c_.mediaKeyMonitor.onMicrophoneLongPress = [this, alive, &loop] {
    loop.post([this, alive] {
      if (alive.lock()) handleLongPress();
    });
  };
}

void AppState::setupTrackpadGesture() {
  std::weak_ptr<bool> alive = alive_;
  c_.trackpadGesture.onFourFingersDown = [this, alive] {
    if (alive.lock()) startFromTouchpad();
  };
  c_.trackpadGesture.onDismissed = [this, alive] {
    c_.loop.post([this, alive] {
      if (alive.lock() && c_.recognizer.isRecording()) (void)stopGlobalRecording();
    });
  };
}

// ---- starting ----

platform::Task<> AppState::handleDictationKeyPress() {
  if (c_.recognizer.isRecording()) {
    // A dictation the touchpad started ends here, not with the fingers.
    if (current_ && current_->fromTouchpad && !current_->ended) {
      c_.trackpadGesture.dictationEndedElsewhere();
    }
    co_await stopGlobalRecording();
    co_return;
  }
  if (refusedUntilModelReady()) co_return;
  std::shared_ptr<Dictation> dictation = beginDictation(/*fromTouchpad=*/false);
  log("🎤 Dictation key pressed - starting recording");
  co_await startGlobalRecording(std::move(dictation));
}

std::shared_ptr<AppState::Dictation> AppState::beginDictation(bool fromTouchpad) {
  auto dictation = std::make_shared<Dictation>();
  dictation->number = ++dictationCount_;
  dictation->fromTouchpad = fromTouchpad;
  dictation->target = c_.activeWindow.current();
  current_ = dictation;
  // The start empties the transcript, and with it what an earlier stop left there.
  pastedByEarlierStop_.clear();
  return dictation;
}

platform::Task<> AppState::startGlobalRecording(std::shared_ptr<Dictation> dictation) {
  chimeAndScheduleDim(dictation);
  setRecordingGlobally(true);
  c_.marker.create();
  const Settings& settings = c_.settings;
  if (settings.showLoadingCursor() &&
      settings.voiceVisualizationStyle() != VoiceVisualizationStyle::trackpadVignette) {
    c_.indicators.showRecordingIndicator();
    dictation->showsBubble = true;
  }
  prepareRecognizer();

  std::weak_ptr<bool> alive = alive_;
  co_await c_.recognizer.startRecording(/*lowercase=*/true);
  if (!alive.lock()) co_return;
  if (!c_.recognizer.isRecording() && !dictation->ended) undoFailedStart(dictation);
}

void AppState::startFromTouchpad() {
  if (c_.recognizer.isRecording()) return;
  if (refusedUntilModelReady()) {
    // The gesture ends here: its vignette goes, and the resting fingers start nothing more.
    c_.trackpadGesture.dictationEndedElsewhere();
    return;
  }
  std::shared_ptr<Dictation> dictation = beginDictation(/*fromTouchpad=*/true);
  setRecordingGlobally(true);
  c_.marker.create();
  prepareRecognizer();
  platform::Task<> start = c_.recognizer.startRecordingNow(/*lowercase=*/true);
  chimeAndScheduleDim(dictation);
  (void)finishTouchpadStart(std::move(dictation), std::move(start));
}

// A recording that would have to wait for the model would record nothing until the model is
// there, behind a bubble that says it records: nothing starts (no chime, dim, marker, bubble or
// panel), the user reads why where the bubble would have been, and the model's load begins
// unless it runs already.
bool AppState::refusedUntilModelReady() {
  if (c_.recognizer.modelReadiness().ready) return false;
  // The load begins first, so that the notice says whether it downloads or loads.
  (void)c_.recognizer.ensureModelLoaded();
  const QString notice = notReadyNotice(c_.recognizer.modelReadiness());
  log("⏳ " + notice + " (no recording started)");
  c_.indicators.showNotice(notice);
  return true;
}

void AppState::chimeAndScheduleDim(const std::shared_ptr<Dictation>& dictation) {
  if (c_.settings.soundEffectsEnabled()) c_.sounds.playStartSound();
  if (c_.volume.shouldDim(c_.settings.volumeDimMode())) scheduleDim(dictation);
}

void AppState::prepareRecognizer() {
  const Settings& settings = c_.settings;
  c_.recognizer.setLiveTranscription(settings.liveTranscriptionEnabled());
  c_.recognizer.clearTranscript();
  if (settings.liveTranscriptionEnabled() && settings.liveTranscriptWindowEnabled()) {
    c_.liveTranscriptPanel.show();
  }
}

platform::Task<> AppState::finishTouchpadStart(std::shared_ptr<Dictation> dictation,
                                               platform::Task<> start) {
  std::weak_ptr<bool> alive = alive_;
  co_await start;
  if (!alive.lock()) co_return;
  if (!c_.recognizer.isRecording() && !dictation->ended) undoFailedStart(dictation);
}

void AppState::scheduleDim(const std::shared_ptr<Dictation>& dictation) {
  std::weak_ptr<bool> alive = alive_;
  std::weak_ptr<Dictation> owner = dictation;
  dictation->dim = c_.loop.after(dimDelay, [this, alive, owner] {
    std::shared_ptr<Dictation> dimmed = owner.lock();
    // A dictation whose stop has begun, or whose start failed, keeps the volume as it is.
    if (!alive.lock() || !dimmed || dimmed->ended) return;
    c_.volume.dimVolume(dimFactor);
  });
}

void AppState::undoFailedStart(const std::shared_ptr<Dictation>& dictation) {
  dictation->ended = true;
  dictation->dim.cancel();
  if (!ownsTheStage(dictation)) return;
  if (c_.volume.isDimmed()) c_.volume.restoreVolume();
  if (dictation->showsBubble) c_.indicators.hideRecordingIndicator();
  // Where the user looks for the recording: why there is none.
  const QString reason = c_.recognizer.errorMessage();
  if (!reason.isEmpty()) c_.indicators.showNotice(reason);
  c_.liveTranscriptPanel.hide();
  if (dictation->fromTouchpad) c_.trackpadGesture.dictationEndedElsewhere();
  setRecordingGlobally(false);
  current_.reset();
  c_.marker.remove();
}

void AppState::handleLongPress() {
  c_.indicators.showConfetti();
  log("🎉 Long press action triggered!");
}

// ---- stopping ----

platform::Task<> AppState::stopGlobalRecording() {
  beginWorkBeforeQuit();
  // A recording that no trigger started (the main window's) gets a dictation of its own, with
  // nothing to paste into but the window in front.
  if (!current_ || current_->ended) {
    current_ = std::make_shared<Dictation>();
    current_->number = ++dictationCount_;
  }
  std::shared_ptr<Dictation> dictation = current_;
  dictation->ended = true;
  dictation->dim.cancel();

  if (c_.volume.isDimmed()) c_.volume.restoreVolume();
  if (c_.settings.soundEffectsEnabled()) c_.sounds.playStopSound();
  if (c_.settings.showLoadingCursor()) {
    c_.indicators.showBusyCursor(c_.settings.processingIndicatorStyle());
  }

  std::weak_ptr<bool> alive = alive_;
  QString ownText = co_await c_.recognizer.stopRecording();
  if (!alive.lock()) co_return;
  if (ownsTheStage(dictation)) setRecordingGlobally(false);

  QString text = textToPaste(dictation, ownText);
  if (!text.isEmpty()) {
    co_await paste(dictation, text);
    if (!alive.lock()) co_return;
  }
  clearPastedTranscript();
  cleanUp(dictation);
  endWorkBeforeQuit();
}

QString AppState::textToPaste(const std::shared_ptr<Dictation>& dictation, const QString& ownText) {
  // A dictation started while this one transcribed has emptied the transcript and may be
  // collecting its own text there: this stop pastes only what it produced itself, and the newer
  // stop leaves that out again.
  if (dictationCount_ != dictation->number) {
    if (!ownText.isEmpty()) {
      pastedByEarlierStop_ =
          pastedByEarlierStop_.isEmpty() ? ownText : pastedByEarlierStop_ + ' ' + ownText;
    }
    return ownText;
  }
  QString text = c_.recognizer.transcript();
  if (!pastedByEarlierStop_.isEmpty() && text.startsWith(pastedByEarlierStop_)) {
    text = text.mid(pastedByEarlierStop_.size());
    if (text.startsWith(' ')) text.remove(0, 1);
  }
  pastedByEarlierStop_.clear();
  return text;
}

platform::Task<> AppState::paste(std::shared_ptr<Dictation> dictation, QString text) {
  ConsoleLog::out("📋 Preparing to paste transcription: \"" + DictatedText::forLog(text) + "\"");
  auto handoff = std::make_shared<ClipboardHandoff>(c_.clipboard, c_.loop, text);
  std::erase_if(lentClipboards_, [](const auto& lent) { return lent.expired(); });
  lentClipboards_.push_back(handoff);

  const std::optional<platform::WindowRef>& target = dictation->target;
  double delay = pasteDelay;
  if (target && !c_.activeWindow.isActive(*target)) {
    c_.activeWindow.activate(*target);
    delay = pasteDelayAfterActivation;
  }
  std::weak_ptr<bool> alive = alive_;
  co_await platform::after(c_.loop, delay);
  if (!alive.lock()) co_return;
  // A quit that could not wait has given the clipboard back: Ctrl+V would paste that instead.
  if (handoff->isGivenBack()) co_return;

  // Ctrl+V goes to whatever window has the focus: when the dictation's own window is gone (or
  // would not come back), the text stays on the clipboard instead of landing somewhere else.
  bool pasted = false;
  if (!target || c_.activeWindow.isActive(*target)) {
    handoff->expectPaste();
    pasted = co_await c_.accessibility.pasteText(text);
    if (!alive.lock()) co_return;
  }
  co_await platform::after(c_.loop, delayAfterPaste);
  if (!alive.lock()) co_return;

  log(pasted ? "✅ Paste completed successfully" : pasteFailedLine);
  if (pasted && c_.settings.restoreClipboard()) (void)restoreClipboardLater(std::move(handoff));
}

platform::Task<> AppState::restoreClipboardLater(std::shared_ptr<ClipboardHandoff> handoff) {
  std::weak_ptr<bool> alive = alive_;
  beginWorkBeforeQuit();
  co_await handoff->waitForPasteFetch();
  if (handoff->restore()) log("♻️  Original clipboard restored");
  if (alive.lock()) endWorkBeforeQuit();
}

void AppState::clearPastedTranscript() {
  // During a newer recording, clearing would also drop the audio it has collected.
  if (c_.recognizer.isRecording() || c_.recognizer.transcript().isEmpty()) return;
  c_.recognizer.clearTranscript();
}

void AppState::cleanUp(const std::shared_ptr<Dictation>& dictation) {
  if (!ownsTheStage(dictation)) {
    // A newer dictation records: only this stop's busy indicator goes, and that dictation's
    // bubble comes back; its panel, vignette, flag and marker stay.
    if (!current_->ended) {
      c_.indicators.hideBusyCursor();
      if (current_->showsBubble) c_.indicators.showRecordingIndicator();
    }
    return;
  }
  c_.liveTranscriptPanel.hide();
  c_.indicators.hideBusyCursor();
  c_.trackpadGesture.finishVignetteFade();
  current_.reset();
  c_.marker.remove();
}

bool AppState::ownsTheStage(const std::shared_ptr<Dictation>& dictation) const {
  return !current_ || current_ == dictation;
}

// ---- quitting ----

// Resumes once no stop flow or clipboard return is under way, when the grace period has passed,
// or when the quit is hurried.
struct AppState::QuitWait {
  AppState& state;
  bool await_ready() const noexcept { return state.workBeforeQuit_ == 0; }
  void await_suspend(std::coroutine_handle<> handle) {
    state.quitWaiter_ = handle;
    state.quitLimit_ = state.c_.loop.after(quitGracePeriod, [&state = state] {
      log("⚠️  The dictation did not finish in time; quitting without it");
      state.endQuitWait();
    });
  }
  void await_resume() const noexcept {}
};

platform::Task<> AppState::finishPastesBeforeQuit() {
  if (workBeforeQuit_ > 0) {
    log("⏳ Finishing the dictation before quitting");
    co_await QuitWait{*this};
  }
  giveLentClipboardsBack();
}

void AppState::hurryQuit() {
  endQuitWait();
}

void AppState::endWorkBeforeQuit() {
  if (--workBeforeQuit_ == 0) endQuitWait();
}

void AppState::endQuitWait() {
  quitLimit_.cancel();
  if (auto waiter = std::exchange(quitWaiter_, nullptr)) waiter.resume();
}

void AppState::giveLentClipboardsBack() {
  for (const std::weak_ptr<ClipboardHandoff>& lent : std::exchange(lentClipboards_, {})) {
    std::shared_ptr<ClipboardHandoff> handoff = lent.lock();
    if (handoff && handoff->restore()) log("♻️  Original clipboard restored");
  }
}

void AppState::prepareForQuit() {
  if (current_) current_->dim.cancel();
  if (c_.volume.isDimmed()) c_.volume.restoreVolume();
  // A level that could not be put back stays in the marker, which the next launch finds.
  if (!c_.volume.keepsLevelForNextLaunch()) c_.marker.remove();
}

// ---- publishing ----

void AppState::setRecordingGlobally(bool value) {
  if (isRecordingGlobally_ == value) return;
  isRecordingGlobally_ = value;
  emit isRecordingGloballyChanged(value);
}

}  // namespace murmel

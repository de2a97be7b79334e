/*
 * Ties the model loader, the transcriber and the microphone recorder into one recogniser for the
 * interface. The constructor wires their reports to this object's signals and shared errorMessage,
 * and it passes the recorder's live buffers straight to the transcriber. A start begins a
 * recording at once, may wait for the model and, when live, for a streaming session, and rechecks
 * after each wait that the recording is still current. A stop closes the microphone first, then
 * finishes the live session or transcribes the batch samples.
 */
#include "Sources/Recognition/ParakeetSpeechRecognizer.h"

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Desktop/Logging/ConsoleLog.h"
#include "Platform/MainLoop/MainLoop.h"
#include "Sources/Recognition/EngineError.h"
#include "Sources/Recognition/LiveDictationSettings.h"
#include "Sources/Recognition/ModelManager.h"

namespace murmel {

using platform::ConsoleLog;
using platform::Task;

namespace {

// Resumes the coroutine from the main loop's queue, as a task of its own would start.
auto nextTurn(platform::MainLoop& loop) {
  struct Awaiter {
    platform::MainLoop& loop;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
      // Posting instead of resuming inline means the code after the co_await runs only once the
      // loop reaches it, after events already queued, such as a second trigger's stop.
      loop.post([handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
  };
  return Awaiter{loop};
}

}  // namespace

velnor::StreamingAsrConfig ParakeetSpeechRecognizer::liveSettings() {
  return liveDictationSettings();
}

ParakeetSpeechRecognizer::ParakeetSpeechRecognizer(Services services, QObject* parent)
    : QObject(parent),
      loop_(services.loop),
      modelManager_(services.modelManager),
      loader_({.loop = services.loop,
               .modelManager = services.modelManager,
               .modelStore = services.modelStore,
               .recognizers = services.recognizers},
              {.showMessage = [this](const QString& message) { setErrorMessage(message); }}),
      transcriber_({.loop = services.loop,
                    .recognizers = services.recognizers,
                    .modelManager = services.modelManager,
                    .vocabulary = services.vocabulary},
                   {.transcriptChanged = [this] { emit transcriptChanged(); },
                    .showMessage = [this](const QString& message) { setErrorMessage(message); }}),
      recorder_({.loop = services.loop, .capture = services.capture, .levels = services.levels},
                {.recordingChanged = [this] { emit isRecordingChanged(); },
                 .showMessage = [this](const QString& message) { setErrorMessage(message); },
                 .liveAudio =
                     [this](std::shared_ptr<const platform::PcmBuffer> buffer) {
                       transcriber_.streamAudio(std::move(buffer));
                     }}) {}

ParakeetSpeechRecognizer::~ParakeetSpeechRecognizer() = default;

Task<> ParakeetSpeechRecognizer::ensureModelLoaded() {
  return loader_.ensureModelLoaded();
}

// ---- starting ----

ParakeetSpeechRecognizer::Recording ParakeetSpeechRecognizer::beginStart(bool lowercase) {
  const Recording recording = recorder_.begin(liveTranscription_);
  setErrorMessage(QString());
  modelManager_.setShouldMurmel(lowercase);
  return recording;
}

Task<> ParakeetSpeechRecognizer::startRecording(bool lowercase) {
  const Recording recording = beginStart(lowercase);
  co_await continueStart(recording);
}

Task<> ParakeetSpeechRecognizer::startRecordingNow(bool lowercase) {
  // Only a batch start whose recogniser already exists opens the microphone in this same turn;
  // live mode or a missing recogniser goes through continueStart.
  if (liveTranscription_ || !loader_.batchRecognizer()) {
    // Marked as starting now, so that a second trigger stops rather than starts again.
    const Recording recording = beginStart(lowercase);
    co_await nextTurn(loop_);
    // A stop or newer start handled before this turn has moved the recording on, so this start
    // ends without touching the microphone.
    if (!recorder_.isCurrent(recording)) co_return;
    co_await continueStart(recording);
    co_return;
  }
  beginStart(lowercase);
  // The result is not needed here, because a failing open reports why and ends the recording
  // itself.
  recorder_.open();
}

Task<> ParakeetSpeechRecognizer::continueStart(Recording recording) {
  co_await loader_.ensureModelLoaded();
  // A stop that came while the model loaded ended this start; the microphone stays closed.
  if (!recorder_.isCurrent(recording)) co_return;
  // This checks for any recogniser, not the selected version's: after a failed load, the one from
  // an earlier completed load is used if there is one.
  if (!loader_.batchRecognizer()) {
    failStart(QStringLiteral("Model not loaded"));
    co_return;
  }
  if (!recorder_.isLive()) {
    recorder_.open();
    co_return;
  }

  std::exception_ptr error;
  std::shared_ptr<const velnor::AsrModels> models = loader_.loadedModels();
  // Lets the transcriber see, while its session starts, that the recording has been stopped or
  // replaced.
  std::function<bool()> stillWanted = [this, recording] { return recorder_.isCurrent(recording); };
  try {
    co_await transcriber_.startLiveSession(std::move(models), std::move(stillWanted));
  } catch (...) {
    error = std::current_exception();
  }
  // Checked before the error, so a start overtaken by a stop stays silent even when the session
  // failed.
  if (!recorder_.isCurrent(recording)) co_return;
  if (error) {
    failStart(QStringLiteral("Failed to start recording: ") +
              QString::fromStdString(EngineError::from(error).localizedDescription()));
    co_return;
  }
  // A failed open has already ended the recording and shown why; only the live session is left to
  // cancel.
  if (!recorder_.open()) transcriber_.cancelLiveSession();
}

void ParakeetSpeechRecognizer::failStart(const QString& message) {
  setErrorMessage(message);
  recorder_.abandon();
}

// ---- stopping ----

Task<QString> ParakeetSpeechRecognizer::stopRecording() {
  if (!recorder_.isRecording()) co_return QString();
  // Stopping first takes in every buffer still queued, so the live text or batch samples include
  // all audio captured before the stop.
  recorder_.stop();
  if (recorder_.isLive()) {
    QString liveText = co_await transcriber_.finishLiveSession();
    co_return liveText;
  }

  std::vector<float> samples = recorder_.takeSamples();
  if (samples.empty()) {
    // Nothing reached the recognizer: say so rather than end in silence.
    setErrorMessage(QStringLiteral("No audio recorded"));
    co_return QString();
  }
  std::shared_ptr<BatchRecognizer> recognizer = loader_.batchRecognizer();
  if (!recognizer) {
    setErrorMessage(QStringLiteral("ASR not initialized"));
    co_return QString();
  }
  QString text = co_await transcriber_.transcribe(std::move(recognizer), std::move(samples));
  co_return text;
}

void ParakeetSpeechRecognizer::clearTranscript() {
  ConsoleLog::out("🗑️  Clearing transcript (immediate)");
  if (recorder_.isRecording()) {
    // Only the collected batch samples are dropped; the recording goes on, and the transcriber's
    // text is cleared next.
    recorder_.clearSamples();
    ConsoleLog::out("🗑️  Also cleared recording buffer");
  }
  transcriber_.clearTranscript();
  ConsoleLog::out(std::string("✅ Transcript cleared - now empty: ") +
                  (transcript().isEmpty() ? "true" : "false"));
}

void ParakeetSpeechRecognizer::setErrorMessage(const QString& message) {
  if (errorMessage_ == message) return;
  errorMessage_ = message;
  emit errorMessageChanged();
}

}  // namespace murmel

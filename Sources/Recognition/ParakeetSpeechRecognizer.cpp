#include "Sources/Recognition/ParakeetSpeechRecognizer.h"

#include <exception>

#include "Platform/Desktop/ConsoleLog.h"
#include "Platform/MainLoop/Await.h"
#include "Platform/MainLoop/MainLoop.h"
#include "Platform/Sound/AudioCapture.h"
#include "Sources/Recognition/AudioLevelSink.h"
#include "Sources/Recognition/CapturedAudio.h"
#include "Sources/Recognition/CustomVocabulary.h"
#include "Sources/Recognition/DictatedText.h"
#include "Sources/Recognition/EngineError.h"
#include "Sources/Recognition/ModelManager.h"
#include "Sources/Recognition/ModelStore.h"
#include "Sources/Recognition/RecognizerFactory.h"
#include "Sources/Recognition/TextCase.h"
#include "Velnor/ASR/Streaming/StreamingTranscript.h"
#include "Velnor/Shared/NumberText.h"

namespace murmel {

using platform::ConsoleLog;
using platform::Task;

namespace {

const char* const kMicrophoneNotAvailable =
    "Microphone not available. Try switching mic in Settings.";
const char* const kSwitchReason = "microphone switched";

void log(const std::string& line) {
  ConsoleLog::out(line);
}

QString text(const std::string& utf8) {
  return QString::fromStdString(utf8);
}

// What an engine failure says to the user, and in full for the log.
struct Failure {
  std::string localized;
  std::string full;
  EngineError::Code code = EngineError::Code::unknown;
};

Failure describe(const std::exception_ptr& error) {
  EngineError engineError = EngineError::from(error);
  return {engineError.localizedDescription(), engineError.fullDescription(), engineError.code()};
}

// Resumes the coroutine from the main loop's queue, as a task of its own would start.
auto nextTurn(platform::MainLoop& loop) {
  struct Awaiter {
    platform::MainLoop& loop;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
      loop.post([handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
  };
  return Awaiter{loop};
}

}  // namespace

// A load that is running; callers that want the same version wait for its end.
struct ParakeetSpeechRecognizer::LoadInFlight {
  bool done = false;
  std::vector<std::coroutine_handle<>> waiters;
};

class ParakeetSpeechRecognizer::LoadWaiter {
 public:
  explicit LoadWaiter(std::shared_ptr<LoadInFlight> load) : load_(std::move(load)) {}
  bool await_ready() const noexcept { return load_->done; }
  void await_suspend(std::coroutine_handle<> handle) { load_->waiters.push_back(handle); }
  void await_resume() const noexcept {}

 private:
  std::shared_ptr<LoadInFlight> load_;
};

// Waits until no other batch transcription runs; the turn is then this caller's until
// endTranscriptionTurn().
class ParakeetSpeechRecognizer::TranscriptionTurn {
 public:
  explicit TranscriptionTurn(ParakeetSpeechRecognizer& owner) : owner_(owner) {}
  bool await_ready() noexcept { return !std::exchange(owner_.transcribing_, true); }
  void await_suspend(std::coroutine_handle<> handle) {
    owner_.waitingTranscriptions_.push_back(handle);
  }
  void await_resume() const noexcept {}

 private:
  ParakeetSpeechRecognizer& owner_;
};

velnor::StreamingAsrConfig ParakeetSpeechRecognizer::liveSettings() {
  return velnor::StreamingAsrConfig{.chunkSeconds = 1.0,
                                    .hypothesisChunkSeconds = 0.5,
                                    .leftContextSeconds = 2.0,
                                    .rightContextSeconds = 0.0,
                                    .minContextForConfirmation = 0.5,
                                    .confirmationThreshold = 0.6};
}

ParakeetSpeechRecognizer::ParakeetSpeechRecognizer(Services services, QObject* parent)
    : QObject(parent),
      loop_(services.loop),
      capture_(services.capture),
      modelManager_(services.modelManager),
      modelStore_(services.modelStore),
      recognizers_(services.recognizers),
      vocabulary_(services.vocabulary),
      levels_(services.levels),
      self_(std::make_shared<ParakeetSpeechRecognizer*>(this)) {
  std::weak_ptr<ParakeetSpeechRecognizer*> self = self_;
  capture_.setConfigurationChangeHandler([self] {
    if (auto recognizer = self.lock()) (*recognizer)->handleConfigurationChange();
  });
}

ParakeetSpeechRecognizer::~ParakeetSpeechRecognizer() {
  self_.reset();
  capture_.setConfigurationChangeHandler({});
  if (captureRunning_) {
    capture_.removeTap();
    capture_.stop();
  }
  if (streamingManager_) streamingManager_->cancel();
}

// ---- model loading ----

Task<> ParakeetSpeechRecognizer::ensureModelLoaded() {
  const ParakeetModelVersion version = modelManager_.selectedModelVersion();
  if (currentLoadedVersion_ == version && asrManager_) co_return;
  if (auto running = loadsInFlight_.find(version); running != loadsInFlight_.end()) {
    co_await LoadWaiter(running->second);
    co_return;
  }
  co_await loadModel(version);
}

bool ParakeetSpeechRecognizer::isSelected(ParakeetModelVersion version) const {
  return modelManager_.selectedModelVersion() == version;
}

Task<> ParakeetSpeechRecognizer::loadModel(ParakeetModelVersion version) {
  auto load = std::make_shared<LoadInFlight>();
  loadsInFlight_[version] = load;

  const velnor::AsrModelVersion asrVersion = version.asrVersion();
  const bool fromCache = modelManager_.isCached(version);
  if (isSelected(version)) {
    modelManager_.setModelState(fromCache ? ModelState::loading : ModelState::downloading);
    modelManager_.setDownloadProgress(fromCache ? 0.5 : 0.0);
    modelManager_.setErrorMessage(fromCache ? QString()
                                            : QStringLiteral("Downloading model files..."));
  }
  log((fromCache ? "📂 Model cached, loading: " : "📥 Downloading model: ") +
      version.displayName().toStdString());
  platform::TimerHandle progress = startSimulatedProgress(version, fromCache);

  std::exception_ptr error;
  std::shared_ptr<const velnor::AsrModels> models;
  std::shared_ptr<BatchRecognizer> recognizer;
  try {
    ModelStore& store = modelStore_;
    auto fetch = [&store, asrVersion, fromCache] {
      return fromCache ? store.loadFromCache(asrVersion) : store.downloadAndLoad(asrVersion);
    };
    models = co_await platform::offMain(loop_, std::move(fetch));
    progress.cancel();
    log("🔄 Model loaded, initializing...");
    if (isSelected(version)) modelManager_.setErrorMessage(QStringLiteral("Initializing model..."));
    recognizer = recognizers_.makeBatchRecognizer();
    auto initialize = [recognizer, models] { recognizer->initialize(models); };
    co_await platform::offMain(loop_, std::move(initialize));
  } catch (...) {
    error = std::current_exception();
  }
  progress.cancel();

  if (error) {
    Failure failure = describe(error);
    // A model that arrived but cannot be imported is no failure to load; its sentence says so.
    const bool unusable = failure.code == EngineError::Code::modelUnusable;
    failLoad(version, (unusable ? "" : "Failed to load model: ") + failure.localized, failure.full);
  } else {
    finishLoad(version, std::move(models), std::move(recognizer));
  }

  loadsInFlight_.erase(version);
  load->done = true;
  for (std::coroutine_handle<> waiter : std::exchange(load->waiters, {})) {
    loop_.post([waiter] { waiter.resume(); });
  }
}

void ParakeetSpeechRecognizer::finishLoad(ParakeetModelVersion version,
                                          std::shared_ptr<const velnor::AsrModels> models,
                                          std::shared_ptr<BatchRecognizer> recognizer) {
  log("✅ Model ready: " + version.displayName().toStdString());
  // A load of a version the user has since switched away from does not push out the selected
  // version when that one is loaded already.
  if (isSelected(version) || currentLoadedVersion_ != modelManager_.selectedModelVersion()) {
    currentLoadedVersion_ = version;
    loadedModels_ = std::move(models);
    asrManager_ = std::move(recognizer);
    modelManager_.setLoadedVersion(version);
  }
  if (isSelected(version)) {
    modelManager_.setModelState(ModelState::ready);
    modelManager_.setDownloadProgress(1.0);
    modelManager_.setErrorMessage(QString());
  }
  setErrorMessage(QString());
}

void ParakeetSpeechRecognizer::failLoad(ParakeetModelVersion version, const std::string& sentence,
                                        const std::string& full) {
  log("❌ Model load failed: " + full);
  const QString message = text(sentence);
  if (isSelected(version)) {
    modelManager_.setModelState(ModelState::error);
    modelManager_.setErrorMessage(message);
  }
  setErrorMessage(message);
}

platform::TimerHandle ParakeetSpeechRecognizer::startSimulatedProgress(ParakeetModelVersion version,
                                                                       bool fromCache) {
  struct Progress {
    ModelState state;
    double value;
    double step;
    double wrap;
    platform::TimerHandle timer;
  };
  auto progress = std::make_shared<Progress>(
      fromCache ? Progress{ModelState::loading, 0.52, 0.02, 0.5, {}}
                : Progress{ModelState::downloading, 0.01, 0.01, 0.1, {}});
  // The bar moves only while it shows this load: the state of its kind, for its version.
  auto showsThisLoad = [this, version, progress] {
    return isSelected(version) && modelManager_.modelState() == progress->state;
  };
  if (!showsThisLoad()) return {};
  modelManager_.setDownloadProgress(progress->value);
  progress->timer = loop_.every(0.1, [this, progress, showsThisLoad] {
    progress->value += progress->step;
    if (progress->value > 0.95) progress->value = progress->wrap;
    if (!showsThisLoad()) {
      progress->timer.cancel();
      return;
    }
    modelManager_.setDownloadProgress(progress->value);
  });
  return progress->timer;
}

// ---- starting ----

void ParakeetSpeechRecognizer::beginStart(bool murmel) {
  ++generation_;
  recordingIsLive_ = liveTranscription_;
  setRecording(true);
  setErrorMessage(QString());
  modelManager_.setShouldMurmel(murmel);
}

Task<> ParakeetSpeechRecognizer::startRecording(bool murmel) {
  beginStart(murmel);
  co_await continueStart(generation_);
}

Task<> ParakeetSpeechRecognizer::startRecordingNow(bool murmel) {
  if (liveTranscription_ || !asrManager_) {
    // Marked as starting now, so that a second trigger stops rather than starts again.
    beginStart(murmel);
    const uint64_t generation = generation_;
    co_await nextTurn(loop_);
    if (generation != generation_) co_return;
    co_await continueStart(generation);
    co_return;
  }
  beginStart(murmel);
  sampleBuffer_.clear();
  if (!installTap(OnTapFailure::endRecording)) co_return;
  startCapture();
}

Task<> ParakeetSpeechRecognizer::continueStart(uint64_t generation) {
  co_await ensureModelLoaded();
  // A stop that came while the model loaded ended this start; the microphone stays closed.
  if (generation != generation_) co_return;
  if (!asrManager_) {
    setErrorMessage(QStringLiteral("Model not loaded"));
    setRecording(false);
    co_return;
  }

  if (recordingIsLive_) {
    std::exception_ptr error;
    try {
      co_await startLiveSession(generation);
    } catch (...) {
      error = std::current_exception();
    }
    if (generation != generation_) co_return;
    if (error) {
      setErrorMessage(QStringLiteral("Failed to start recording: ") +
                      text(describe(error).localized));
      setRecording(false);
      co_return;
    }
    if (!installTap(OnTapFailure::endRecording) || !startCapture()) tearDownLiveSession();
    co_return;
  }

  sampleBuffer_.clear();
  if (!installTap(OnTapFailure::endRecording)) co_return;
  startCapture();
}

Task<> ParakeetSpeechRecognizer::startLiveSession(uint64_t generation) {
  if (!loadedModels_) co_return;
  std::shared_ptr<LiveRecognizer> live = recognizers_.makeLiveRecognizer(liveSettings());
  std::shared_ptr<const velnor::AsrModels> models = loadedModels_;
  auto start = [live, models] { live->start(models); };
  co_await platform::offMain(loop_, std::move(start));
  if (generation != generation_) {
    live->cancel();
    co_return;
  }
  streamingManager_ = live;
  std::weak_ptr<ParakeetSpeechRecognizer*> self = self_;
  std::weak_ptr<LiveRecognizer> session = live;
  live->setUpdateHandler(
      [self, session](std::string confirmed, std::string update, bool updateStartsWord) {
        auto recognizer = self.lock();
        if (!recognizer) return;
        ParakeetSpeechRecognizer& owner = **recognizer;
        // Updates of a session that has been finalised or replaced are not shown.
        if (owner.streamingManager_ != session.lock()) return;
        // Joined as the final text will be: no space before a window that goes on from the
        // text before it.
        owner.setTranscript(
            text(velnor::StreamingTranscript::join(confirmed, update, updateStartsWord)));
      });
}

void ParakeetSpeechRecognizer::tearDownLiveSession() {
  if (!streamingManager_) return;
  auto live = std::exchange(streamingManager_, nullptr);
  live->setUpdateHandler({});
  live->cancel();
}

bool ParakeetSpeechRecognizer::startCapture() {
  try {
    capture_.start();
    captureRunning_ = true;
    return true;
  } catch (const std::exception& error) {
    capture_.removeTap();
    setErrorMessage(QStringLiteral("Failed to start recording: ") + text(error.what()));
    setRecording(false);
    return false;
  }
}

// ---- stopping ----

Task<QString> ParakeetSpeechRecognizer::stopRecording() {
  if (!isRecording_) co_return QString();
  capture_.removeTap();
  capture_.stop();
  captureRunning_ = false;
  restartFailed_ = false;
  ++generation_;
  setRecording(false);

  if (recordingIsLive_) {
    QString liveText = co_await finalizeLiveSession();
    co_return liveText;
  }

  std::vector<float> samples;
  samples.swap(sampleBuffer_);
  if (samples.empty()) {
    // Nothing reached the recognizer: say so rather than end in silence.
    setErrorMessage(QStringLiteral("No audio recorded"));
    co_return QString();
  }
  if (samples.size() < minimumSamples) samples.resize(minimumSamples, 0.0f);
  std::shared_ptr<BatchRecognizer> recognizer = asrManager_;
  if (!recognizer) {
    setErrorMessage(QStringLiteral("ASR not initialized"));
    co_return QString();
  }

  log("🎤 Transcribing audio...");
  co_await TranscriptionTurn(*this);
  std::string result;
  std::exception_ptr error;
  try {
    auto transcribe = [recognizer, samples = std::move(samples)] {
      return recognizer->transcribe(samples);
    };
    result = co_await platform::offMain(loop_, std::move(transcribe));
  } catch (...) {
    error = std::current_exception();
  }
  endTranscriptionTurn();
  if (error) {
    setErrorMessage(QStringLiteral("Transcription failed: ") + text(describe(error).localized));
    co_return QString();
  }

  const QString processed = postProcess(result, "📝 Transcription result: ");
  if (processed.isEmpty()) {
    log("⚠️  Empty transcription result");
    setErrorMessage(QString());
    co_return QString();
  }
  setTranscript(transcript_.isEmpty() ? processed : transcript_ + QLatin1Char(' ') + processed);
  log("✅ Transcript updated: " + DictatedText::forLog(transcript_));
  setErrorMessage(QString());
  co_return processed;
}

void ParakeetSpeechRecognizer::endTranscriptionTurn() {
  if (waitingTranscriptions_.empty()) {
    transcribing_ = false;
    return;
  }
  // The turn passes straight to the next stop in line.
  std::coroutine_handle<> next = waitingTranscriptions_.front();
  waitingTranscriptions_.pop_front();
  loop_.post([next] { next.resume(); });
}

Task<QString> ParakeetSpeechRecognizer::finalizeLiveSession() {
  // The live text shown at the stop is this recording's, whatever a newer one does meanwhile.
  const QString lastLiveText = transcript_;
  if (!streamingManager_) co_return lastLiveText;
  std::shared_ptr<LiveRecognizer> live = std::exchange(streamingManager_, nullptr);
  live->setUpdateHandler({});

  std::string result;
  std::exception_ptr error;
  try {
    auto finish = [live] { return live->finish(); };
    result = co_await platform::offMain(loop_, std::move(finish));
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    setErrorMessage(QStringLiteral("Live transcription failed: ") +
                    text(describe(error).localized));
    co_return lastLiveText;
  }

  const QString processed = postProcess(result, "📝 Live transcription result: ");
  if (processed.isEmpty()) {
    log("⚠️  Empty live transcription result");
    co_return lastLiveText;
  }
  setTranscript(processed);
  log("✅ Live transcript finalized: " + DictatedText::forLog(transcript_));
  co_return processed;
}

QString ParakeetSpeechRecognizer::postProcess(const std::string& result,
                                              const char* resultLine) const {
  QString processed = text(result).trimmed();
  log(resultLine + DictatedText::forLog(processed));
  if (modelManager_.shouldMurmel()) processed = TextCase::lowercased(processed);
  return vocabulary_.apply(processed);
}

void ParakeetSpeechRecognizer::clearTranscript() {
  log("🗑️  Clearing transcript (immediate)");
  if (isRecording_) {
    sampleBuffer_.clear();
    log("🗑️  Also cleared recording buffer");
  }
  transcript_.clear();
  emit transcriptChanged();
  log(std::string("✅ Transcript cleared - now empty: ") +
      (transcript_.isEmpty() ? "true" : "false"));
}

// ---- capture ----

bool ParakeetSpeechRecognizer::installTap(OnTapFailure onFailure) {
  if (safeInstallTap()) return true;
  log("⚠️  First installTap failed — resetting engine and retrying");
  capture_.stop();
  capture_.reset();
  if (safeInstallTap()) return true;
  log("❌ installTap failed after reset — giving up");
  setErrorMessage(QString::fromUtf8(kMicrophoneNotAvailable));
  if (onFailure == OnTapFailure::endRecording) setRecording(false);
  return false;
}

bool ParakeetSpeechRecognizer::safeInstallTap() {
  const platform::AudioFormat format = capture_.inputFormat();
  const double sampleRate = format.sampleRate();
  const uint32_t channels = format.channelCount();
  if (!(sampleRate > 0) || channels == 0) {
    log("⚠️  Audio format invalid: sampleRate=" + velnor::NumberText::shortest(sampleRate) +
        ", channels=" + std::to_string(channels));
    return false;
  }
  capture_.removeTap();
  std::weak_ptr<ParakeetSpeechRecognizer*> self = self_;
  std::shared_ptr<platform::PostTarget> target = loop_.postTarget();
  const uint64_t generation = generation_;
  try {
    // The capture thread only hands each buffer to the main loop.
    capture_.installTap(
        [self, target, sampleRate, generation](std::shared_ptr<const platform::PcmBuffer> buffer) {
          target->post([self, buffer = std::move(buffer), sampleRate, generation] {
            if (auto recognizer = self.lock()) {
              (*recognizer)->processAudioBuffer(buffer, sampleRate, generation);
            }
          });
        });
    return true;
  } catch (const std::exception& error) {
    std::string reason = error.what();
    log("⚠️  installTap ObjC exception: " +
        (reason.empty() ? "Unknown ObjC exception" : reason));
    return false;
  }
}

void ParakeetSpeechRecognizer::processAudioBuffer(
    const std::shared_ptr<const platform::PcmBuffer>& buffer, double sourceSampleRate,
    uint64_t generation) {
  // Buffers still queued from an earlier recording belong to it, not to this one.
  if (generation != generation_ || !isRecording_) return;
  std::optional<float> level = CapturedAudio::level(*buffer);
  if (!level) return;
  levels_.updateAudioLevel(*level);
  if (recordingIsLive_) {
    // The buffer is the recognizer's own and never written to, so the live recogniser can take it
    // as it is.
    if (streamingManager_) streamingManager_->streamAudio(buffer);
    return;
  }
  CapturedAudio::appendAt16kHz(*buffer, sourceSampleRate, sampleBuffer_);
}

void ParakeetSpeechRecognizer::handleConfigurationChange() {
  // While a start still waits, the capture is not running yet; it opens the new device itself.
  if (!isRecording_ || (!captureRunning_ && !restartFailed_)) return;
  log("🔄 Audio configuration changed (microphone switch detected)");
  log(std::string("🔄 Resuming recording pipeline: ") + kSwitchReason);
  capture_.stop();
  capture_.reset();
  capture_.removeTap();
  captureRunning_ = false;
  // When the capture cannot come back, the dictation stays open: what was captured before the
  // switch is still transcribed when the user stops it.
  if (!installTap(OnTapFailure::keepDictationOpen)) {
    restartFailed_ = true;
    return;
  }
  try {
    capture_.start();
    captureRunning_ = true;
    restartFailed_ = false;
    log(std::string("✅ Recording resumed after ") + kSwitchReason);
  } catch (const std::exception& error) {
    capture_.removeTap();
    restartFailed_ = true;
    setErrorMessage(QStringLiteral("Recording stopped after ") + QLatin1String(kSwitchReason) +
                    QStringLiteral(": ") + text(error.what()));
    log(std::string("❌ Failed to resume recording: ") + error.what());
  }
}

// ---- published values ----

void ParakeetSpeechRecognizer::setTranscript(const QString& transcript) {
  if (transcript_ == transcript) return;
  transcript_ = transcript;
  emit transcriptChanged();
}

void ParakeetSpeechRecognizer::setErrorMessage(const QString& message) {
  if (errorMessage_ == message) return;
  errorMessage_ = message;
  emit errorMessageChanged();
}

void ParakeetSpeechRecognizer::setRecording(bool recording) {
  if (isRecording_ == recording) return;
  isRecording_ = recording;
  emit isRecordingChanged();
}

}  // namespace murmel

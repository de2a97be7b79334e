/*
 * Turns recorded audio into dictated text and keeps the transcript. A batch stop calls transcribe,
 * which pads the samples, waits its turn in a queue of suspended coroutines, runs the recogniser
 * off the main thread and appends the processed result. A live session is made by
 * startLiveSession, fed by streamAudio, and ended by finishLiveSession or cancelLiveSession; its
 * updates reach the transcript through a handler that first checks the session is still the
 * current one. Every result passes through postProcess, and setTranscript announces only real
 * changes.
 */
#include "Sources/Recognition/Transcriber.h"

#include <exception>
#include <utility>

#include "Platform/Desktop/Logging/ConsoleLog.h"
#include "Platform/MainLoop/Await.h"
#include "Platform/MainLoop/MainLoop.h"
#include "Sources/Recognition/BatchRecognizer.h"
#include "Sources/Recognition/CustomVocabulary.h"
#include "Sources/Recognition/DictatedText.h"
#include "Sources/Recognition/EngineError.h"
#include "Sources/Recognition/LiveDictationSettings.h"
#include "Sources/Recognition/LiveRecognizer.h"
#include "Sources/Recognition/ModelManager.h"
#include "Sources/Recognition/RecognizerFactory.h"
#include "Sources/Recognition/TextCase.h"
#include "Velnor/ASR/Streaming/StreamingTranscript.h"

namespace murmel {

using platform::ConsoleLog;
using platform::Task;

namespace {

// Engine text arrives as UTF-8.
QString text(const std::string& utf8) {
  return QString::fromStdString(utf8);
}

// Any caught exception, engine or not, is turned into an EngineError for its user-facing text.
QString localizedDescription(const std::exception_ptr& error) {
  return text(EngineError::from(error).localizedDescription());
}

}  // namespace

// Waits until no other batch transcription runs; the turn is then this caller's until
// endTranscriptionTurn().
class Transcriber::TranscriptionTurn {
 public:
  explicit TranscriptionTurn(Transcriber& owner) : owner_(owner) {}
  // Takes the turn at once when no transcription holds it; otherwise the coroutine suspends and
  // queues, and transcribing_ stays true.
  bool await_ready() noexcept { return !std::exchange(owner_.transcribing_, true); }
  void await_suspend(std::coroutine_handle<> handle) {
    owner_.waitingTranscriptions_.push_back(handle);
  }
  void await_resume() const noexcept {}

 private:
  Transcriber& owner_;
};

Transcriber::Transcriber(Services services, Reports reports)
    : loop_(services.loop),
      recognizers_(services.recognizers),
      modelManager_(services.modelManager),
      vocabulary_(services.vocabulary),
      reports_(std::move(reports)),
      self_(std::make_shared<Transcriber*>(this)) {}

// self_ is dropped first, so update tasks already posted find no transcriber; only then is the
// live session cancelled.
Transcriber::~Transcriber() {
  self_.reset();
  if (streamingManager_) streamingManager_->cancel();
}

// ---- batch ----

Task<QString> Transcriber::transcribe(std::shared_ptr<BatchRecognizer> recognizer,
                                      std::vector<float> samples) {
  // For example 8000 samples (half a second) get 8000 zeros appended, making 16000; longer
  // recordings are left as they are.
  if (samples.size() < minimumSamples) samples.resize(minimumSamples, 0.0f);
  ConsoleLog::out("🎤 Transcribing audio...");
  co_await TranscriptionTurn(*this);
  std::string result;
  std::exception_ptr error;
  try {
    // The task holds its own reference to the recogniser and owns the samples while it runs off
    // the main thread.
    auto transcribe = [recognizer, samples = std::move(samples)] {
      return recognizer->transcribe(samples);
    };
    result = co_await platform::offMain(loop_, std::move(transcribe));
  } catch (...) {
    error = std::current_exception();
  }
  // The turn is released on both paths, before the text is added; the next transcription resumes
  // only from a posted task, so this one's text goes in first.
  endTranscriptionTurn();
  if (error) {
    // A failure leaves the transcript unchanged and gives an empty result.
    reports_.showMessage(QStringLiteral("Transcription failed: ") + localizedDescription(error));
    co_return QString();
  }

  const QString processed = postProcess(result, "📝 Transcription result: ");
  if (processed.isEmpty()) {
    ConsoleLog::out("⚠️  Empty transcription result");
    // An empty message clears any earlier failure shown to the user.
    reports_.showMessage(QString());
    co_return QString();
  }
  // Example: transcript "hello there" and result "how are you" give "hello there how are you".
  setTranscript(transcript_.isEmpty() ? processed : transcript_ + QLatin1Char(' ') + processed);
  ConsoleLog::out("✅ Transcript updated: " + DictatedText::forLog(transcript_));
  reports_.showMessage(QString());
  co_return processed;
}

void Transcriber::endTranscriptionTurn() {
  // With no one waiting the flag is cleared; otherwise it stays set and the turn goes to the
  // oldest waiter, first in, first out.
  if (waitingTranscriptions_.empty()) {
    transcribing_ = false;
    return;
  }
  // The turn passes straight to the next stop in line.
  std::coroutine_handle<> next = waitingTranscriptions_.front();
  waitingTranscriptions_.pop_front();
  // Resumed from the main loop on a later turn, not inside this call.
  loop_.post([next] { next.resume(); });
}

// ---- live ----

Task<> Transcriber::startLiveSession(std::shared_ptr<const velnor::AsrModels> models,
                                     std::function<bool()> stillWanted) {
  // Without a model set no session starts and streamingManager_ is left as it was.
  if (!models) co_return;
  // Making the recogniser can throw for unusable settings; that throw leaves this task, as does
  // one from start.
  std::shared_ptr<LiveRecognizer> live = recognizers_.makeLiveRecognizer(liveDictationSettings());
  auto start = [live, models] { live->start(models); };
  co_await platform::offMain(loop_, std::move(start));
  // A stop or cancel may have come while the start ran off the main thread; such a session is
  // cancelled and never stored.
  if (!stillWanted()) {
    live->cancel();
    co_return;
  }
  streamingManager_ = live;
  std::weak_ptr<Transcriber*> self = self_;
  std::weak_ptr<LiveRecognizer> session = live;
  live->setUpdateHandler(
      [self, session](std::string confirmed, std::string update, bool updateStartsWord) {
        auto transcriber = self.lock();
        if (!transcriber) return;
        Transcriber& owner = **transcriber;
        // Updates of a session that has been finished or replaced are not shown.
        if (owner.streamingManager_ != session.lock()) return;
        // Joined as the final text will be: no space before a window that goes on from the
        // text before it.
        owner.setTranscript(
            text(velnor::StreamingTranscript::join(confirmed, update, updateStartsWord)));
      });
}

void Transcriber::streamAudio(std::shared_ptr<const platform::PcmBuffer> buffer) {
  // Without a live session the buffer is dropped.
  if (streamingManager_) streamingManager_->streamAudio(std::move(buffer));
}

void Transcriber::cancelLiveSession() {
  if (!streamingManager_) return;
  // The session stops being current and loses its handler before it is cancelled, so updates still
  // queued are dropped.
  auto live = std::exchange(streamingManager_, nullptr);
  live->setUpdateHandler({});
  live->cancel();
}

Task<QString> Transcriber::finishLiveSession() {
  // The live text shown at the stop is this session's, whatever a newer one does meanwhile.
  const QString lastLiveText = transcript_;
  // Without a session, for example after cancelLiveSession, the current transcript is given back
  // unchanged.
  if (!streamingManager_) co_return lastLiveText;
  std::shared_ptr<LiveRecognizer> live = std::exchange(streamingManager_, nullptr);
  // Clearing the handler drops updates still queued on the main loop, so none can overwrite the
  // final text.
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
    reports_.showMessage(QStringLiteral("Live transcription failed: ") +
                         localizedDescription(error));
    // On failure the transcript keeps the last live text, and that text is given back.
    co_return lastLiveText;
  }

  const QString processed = postProcess(result, "📝 Live transcription result: ");
  if (processed.isEmpty()) {
    ConsoleLog::out("⚠️  Empty live transcription result");
    // An empty final text leaves the live text in place.
    co_return lastLiveText;
  }
  setTranscript(processed);
  ConsoleLog::out("✅ Live transcript finalized: " + DictatedText::forLog(transcript_));
  co_return processed;
}

// ---- text ----

QString Transcriber::postProcess(const std::string& result, const char* resultLine) const {
  // Trimmed, then put in small letters if asked, then passed through the vocabulary, whose output
  // is not lowercased afterwards.
  QString processed = text(result).trimmed();
  ConsoleLog::out(resultLine + DictatedText::forLog(processed));
  if (modelManager_.shouldMurmel()) processed = TextCase::lowercased(processed);
  return vocabulary_.apply(processed);
}

void Transcriber::clearTranscript() {
  transcript_.clear();
  reports_.transcriptChanged();
}

void Transcriber::setTranscript(const QString& transcript) {
  // Unchanged text is not announced.
  if (transcript_ == transcript) return;
  transcript_ = transcript;
  reports_.transcriptChanged();
}

}  // namespace murmel

/*
 * Runs live recognition over one audio stream. Callers push PCM buffers into a queue with
 * streamAudio, and a worker thread started by start resamples each buffer, cuts overlapping
 * windows with StreamingWindowing and decodes each window through an AsrManager. Each window's
 * text goes to the shared transcript and to the one current update subscriber. mutex_ guards the
 * queue, the flags, the transcript and the update channel, while lifecycleMutex_ serialises start,
 * finish and the join in cancel. The expected order is start once, then streamAudio any number of
 * times, then finish or cancel.
 */
#include "Velnor/ASR/Streaming/StreamingAsrManager.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "Velnor/ASR/ASRConstants.h"
#include "Velnor/ASR/Streaming/StreamingLogText.h"
#include "Velnor/ASR/TokenTextAssembly.h"
#include "Velnor/Shared/CancellationError.h"
#include "Velnor/Shared/ErrorDescription.h"
#include "Velnor/Shared/NumberText.h"

namespace velnor {
namespace {

// Windows are placed on a grid of whole encoder frames, and decoded positions are converted
// between samples and frames with this size.
constexpr int64_t samplesPerFrame = ASRConstants::samplesPerEncoderFrame;

// Validation happens while the constructor's initialiser list runs, so invalid settings throw
// before the windowing is built from their sample counts.
StreamingAsrConfig validated(StreamingAsrConfig config) {
  config.validate();
  return config;
}

}  // namespace

StreamingAsrManager::StreamingAsrManager(StreamingAsrConfig config)
    : logger_("StreamingASR"),
      audioConverter_(std::nullopt, false),
      config_(validated(config)),
      windowing_({.chunkSamples = config_.chunkSamples(),
                  .leftContextSamples = config_.leftContextSamples(),
                  .rightContextSamples = config_.rightContextSamples(),
                  .gridSamples = samplesPerFrame}) {
  logger_.info("Initialized StreamingAsrManager with config: chunk=" +
               NumberText::shortest(config_.chunkSeconds) +
               "s left=" + NumberText::shortest(config_.leftContextSeconds) +
               "s right=" + NumberText::shortest(config_.rightContextSeconds) + "s");
}

// Stops and joins the worker before the members it uses are destroyed; destroying a joinable
// std::thread would terminate the program.
StreamingAsrManager::~StreamingAsrManager() {
  cancel();
}

// Returns a copy taken under the lock, so a reader never sees a transcript that is half updated.
std::string StreamingAsrManager::volatileTranscript() const {
  std::lock_guard lock(mutex_);
  return transcript_.volatileText();
}

std::string StreamingAsrManager::confirmedTranscript() const {
  std::lock_guard lock(mutex_);
  return transcript_.confirmedText();
}

// ---- lifecycle ----

void StreamingAsrManager::start(const AsrModels& models, AudioSource source) {
  std::lock_guard lifecycle(lifecycleMutex_);
  {
    std::lock_guard lock(mutex_);
    // A second worker would race the first over the decoder state and the windowing.
    if (started_ || inputEnded_) throw StreamingAsrError::streamAlreadyExists(source);
  }
  logger_.info("Starting streaming ASR engine with pre-loaded models for source: " +
               std::string(audioSourceName(source)) + "...");
  // These fields are set before the worker thread exists, and creating the thread makes them
  // visible to it without holding mutex_.
  audioSource_ = source;
  modelVersion_ = models.version;
  asrManager_ = std::make_unique<AsrManager>(config_.asrConfig());
  asrManager_->initialize(models);
  // Clears the decoder state for this source so that nothing from an earlier stream on the same
  // source carries over.
  asrManager_->resetDecoderState(audioSource_);
  accumulatedTokens_.clear();
  accumulatedConfidences_.clear();
  {
    std::lock_guard lock(mutex_);
    started_ = true;
  }
  // The worker receives a stop token, so the request_stop in cancel also wakes it from its wait
  // for input.
  worker_ = std::thread([this, stopToken = stopSource_.get_token()] { run(stopToken); });
  logger_.info("Streaming ASR engine started successfully");
}

void StreamingAsrManager::streamAudio(std::shared_ptr<const platform::PcmBuffer> buffer) {
  // Null buffers are dropped, and so is any buffer that arrives after input has ended.
  if (!buffer) return;
  {
    std::lock_guard lock(mutex_);
    if (inputEnded_) return;
    inputQueue_.push_back(std::move(buffer));
  }
  inputChanged_.notify_all();
}

StreamingUpdateStream StreamingAsrManager::transcriptionUpdates() {
  auto channel = std::make_shared<StreamingUpdateStream::Channel>();
  std::lock_guard lock(mutex_);
  // Once updates are closed, a new subscriber gets a stream that has already finished instead of
  // one that would never end.
  if (updatesClosed_) {
    channel->finish();
    return StreamingUpdateStream(channel);
  }
  // The earlier subscriber ends after what it holds, so its consumer is not left waiting.
  if (updateChannel_) updateChannel_->finish();
  updateChannel_ = channel;
  return StreamingUpdateStream(channel);
}

std::string StreamingAsrManager::finish() {
  logger_.info("Finishing streaming ASR...");
  std::lock_guard lifecycle(lifecycleMutex_);
  // Ending the input lets the worker drain the queue and flush the tail windows before the join;
  // updates close only after the last window has been published.
  endInput();
  joinWorker();
  closeUpdates();
  // Cancellation wins over any worker failure, which is reported only when the stream was not
  // cancelled.
  if (cancelled_) throw CancellationError();
  if (workerFailure_) {
    logger_.error("Recognition task failed: " + ErrorDescription::full(workerFailure_));
    std::rethrow_exception(workerFailure_);
  }
  requireSomethingRecognised();
  const std::string text = buildFinalText();
  logger_.info("Final transcription: " + std::to_string(StreamingLogText::characterCount(text)) +
               " characters");
  return text;
}

void StreamingAsrManager::cancel() {
  // The flag is set before endInput so the queued buffers are discarded, and the stop is requested
  // before the lifecycle lock is taken, so a finish already blocked in its join sees the worker
  // stop.
  cancelled_ = true;
  stopSource_.request_stop();
  endInput();
  closeUpdates();
  std::lock_guard lifecycle(lifecycleMutex_);
  joinWorker();
}

void StreamingAsrManager::endInput() {
  {
    std::lock_guard lock(mutex_);
    inputEnded_ = true;
    // A cancel discards queued audio, while finish keeps it so that it is still recognised.
    if (cancelled_) inputQueue_.clear();
  }
  inputChanged_.notify_all();
}

void StreamingAsrManager::joinWorker() {
  // The joinable check turns a second join, such as the destructor's cancel after finish, into a
  // no-op.
  if (worker_.joinable()) worker_.join();
}

void StreamingAsrManager::closeUpdates() {
  std::lock_guard lock(mutex_);
  updatesClosed_ = true;
  if (updateChannel_) updateChannel_->finish();
  updateChannel_.reset();
}

// Mended: a dictation whose audio could not be recognised at all is a failure, not an empty
// success.
void StreamingAsrManager::requireSomethingRecognised() const {
  const StreamingAsrError* failure = nullptr;
  // Fails only when every window failed to decode, or when no buffer converted at all; a single
  // good window or buffer lets an empty result through.
  if (processedChunks_ == 0 && lastWindowError_) {
    failure = &*lastWindowError_;
  } else if (convertedBuffers_ == 0 && lastBufferError_) {
    failure = &*lastBufferError_;
  }
  if (!failure) return;
  logger_.error("Nothing could be recognised: " + failure->localizedDescription());
  throw *failure;
}

std::string StreamingAsrManager::buildFinalText() {
  // The final text is assembled again from all accumulated tokens in one pass instead of joining
  // the per-window strings; only ids and confidences are passed.
  if (asrManager_ && !accumulatedTokens_.empty()) {
    return asrManager_
        ->processTranscriptionResult(
            {.tokenIds = accumulatedTokens_, .confidences = accumulatedConfidences_})
        .text;
  }
  std::lock_guard lock(mutex_);
  // Used when no tokens were accumulated, for example when no window was decoded.
  return transcript_.joined();
}

// ---- the worker ----

void StreamingAsrManager::run(std::stop_token stopToken) {
  logger_.info("Recognition task started, waiting for audio...");
  try {
    // The loop ends when nextBuffer returns nothing, which happens on a stop request or when input
    // has ended and the queue is empty.
    while (auto buffer = nextBuffer(stopToken)) {
      std::vector<float> samples;
      try {
        // A failed conversion skips only this buffer and records the error; later buffers are
        // still processed.
        samples = audioConverter_.resampleBuffer(**buffer);
        ++convertedBuffers_;
      } catch (...) {
        const auto error = StreamingAsrError::audioBufferProcessingFailed(std::current_exception());
        logger_.error("Audio buffer processing error: " + error.localizedDescription());
        lastBufferError_ = error;
        attemptErrorRecovery(error);
        continue;
      }
      appendSamplesAndProcess(samples, stopToken);
    }
    // A cancelled run skips the flush, so the tail windows are never decoded.
    if (stopToken.stop_requested()) {
      logger_.info("Recognition task cancelled");
      return;
    }
    flushRemaining(stopToken);
    logger_.info("Recognition task completed");
  } catch (...) {
    // Anything that escapes the run is kept for finish to rethrow after the join.
    workerFailure_ = std::current_exception();
  }
}

std::optional<StreamingAsrManager::BufferRef> StreamingAsrManager::nextBuffer(
    const std::stop_token& stopToken) {
  std::unique_lock lock(mutex_);
  // This wait also returns when a stop is requested, not only when input arrives or ends.
  inputChanged_.wait(lock, stopToken, [this] { return inputEnded_ || !inputQueue_.empty(); });
  // A stop abandons the queue even when it is not empty; an ended input still drains every queued
  // buffer first.
  if (stopToken.stop_requested() || inputQueue_.empty()) return std::nullopt;
  BufferRef buffer = std::move(inputQueue_.front());
  inputQueue_.pop_front();
  return buffer;
}

// ---- windowing and confirmation ----

void StreamingAsrManager::appendSamplesAndProcess(const std::vector<float>& samples,
                                                  const std::stop_token& stop) {
  // One buffer may complete no windows or several, so the loop takes every window that is ready.
  windowing_.append(samples);
  while (!stop.stop_requested()) {
    const auto window = windowing_.nextWindow();
    if (!window) return;
    processWindow(*window, stop);
    // The windowing advances even when processWindow recorded a failure, so a failing window is
    // skipped rather than retried.
    windowing_.advance(*window);
  }
}

void StreamingAsrManager::flushRemaining(const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    // Flush windows are issued without waiting for the full right context, which ended audio can
    // no longer supply.
    const auto window = windowing_.nextFlushWindow();
    if (!window) return;
    processWindow(*window, stop);
    windowing_.advance(*window);
  }
}

void StreamingAsrManager::processWindow(const StreamingWindow& window,
                                        const std::stop_token& stop) {
  if (!asrManager_) return;
  const auto began = std::chrono::steady_clock::now();
  // The start frame is fixed before decoding because the decoder state is written here and read
  // again in noteDecodedEnd.
  const int64_t startFrame = prepareDecoderStart(window.startSample);
  AsrManager::StreamingChunkResult chunk{};
  try {
    chunk =
        asrManager_->transcribeStreamingChunk(window.samples, audioSource_,
                                              {.previousTokens = accumulatedTokens_,
                                               .isLastChunk = window.isLastChunk,
                                               .firstUndecodedFrame = static_cast<int>(startFrame)},
                                              stop);
  } catch (...) {
    // A failure caused by stopping is dropped silently, with no error recorded and no recovery
    // attempted.
    if (stop.stop_requested()) return;
    const auto error = StreamingAsrError::modelProcessingFailed(std::current_exception());
    logger_.error("Model processing error: " + error.localizedDescription());
    lastWindowError_ = error;
    // Recovery may replace asrManager_, which the later windows then use.
    attemptErrorRecovery(error);
    return;
  }
  // The decoded end is recorded only after a successful decode, so a failed window does not move
  // it.
  noteDecodedEnd(window, startFrame, chunk.encoderSequenceLength);

  // The chunk's timestamps are relative to the window; the offset makes them count from the start
  // of the stream.
  const auto timestamps =
      StreamingWindowing::applyGlobalFrameOffset(chunk.timestamps, window.startSample);
  // Tokens accumulate in window order and are passed back as previousTokens when the next window
  // is decoded.
  accumulatedTokens_.insert(accumulatedTokens_.end(), chunk.tokens.begin(), chunk.tokens.end());
  accumulatedConfidences_.insert(accumulatedConfidences_.end(), chunk.confidences.begin(),
                                 chunk.confidences.end());
  const double processingTime =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  ++processedChunks_;
  const ASRResult result =
      asrManager_->processTranscriptionResult({.tokenIds = chunk.tokens,
                                               .timestamps = timestamps,
                                               .confidences = chunk.confidences,
                                               .audioSamples = window.samples,
                                               .processingTime = processingTime});
  logger_.debug("Chunk " + std::to_string(processedChunks_) + ": '" + result.text +
                "', time: " + NumberText::fixed(processingTime, 3) + "s)");

  // Counts all audio received so far, not only this window, and feeds the confirmation rule below.
  const double receivedSeconds = windowing_.receivedSeconds();
  const bool confirmed = StreamingTranscript::shouldConfirm(receivedSeconds, result.confidence,
                                                            config_.minContextForConfirmation,
                                                            config_.confirmationThreshold);
  const bool startsWord = TokenTextAssembly::beginsWord(chunk.tokens, asrManager_->vocabulary());
  StreamingTranscriptionUpdate update;
  update.text = result.text;
  update.startsWord = startsWord;
  update.isConfirmed = confirmed;
  update.confidence = result.confidence;
  update.tokenIds = chunk.tokens;
  // The update carries an empty timing list when the result has none.
  update.tokenTimings = result.tokenTimings.value_or(std::vector<TokenTiming>{});

  // The lock covers only the transcript and the channel, so decoding above never blocks readers or
  // streamAudio.
  std::lock_guard lock(mutex_);
  transcript_.update({.text = result.text,
                      .confidence = result.confidence,
                      .confirmed = confirmed,
                      .receivedSeconds = receivedSeconds,
                      .startsWord = startsWord},
                     config_.minContextForConfirmation, logger_);
  update.timestamp = std::chrono::system_clock::now();
  // A yield that fails means the subscriber is gone, so the channel is dropped and later windows
  // update only the transcript.
  if (updateChannel_ && !updateChannel_->yield(std::move(update))) updateChannel_.reset();
}

// The decoder starts a window at the time jump carried over from the previous one, and reads a
// jump of 0 as frame 25, the first frame after 2 s of left context. Both readings assume where the
// window starts: the second window has only one chunk of left context, so frame 25 skips audio,
// and a jump of 1 to 3 frames re-decodes the whole left context and doubles its words. So the
// recogniser places the start itself, at the first frame not yet decoded, counted from this
// window's first sample.
int64_t StreamingAsrManager::prepareDecoderStart(int64_t windowStartSample) {
  // The first window starts at frame 0 with the decoder state left as reset.
  if (!decodedEnd_) return 0;
  // Whole frames already decoded past this window's start: 3 frames past gives 3, and an end
  // before the start gives 0; the division floors, so a partly covered frame is decoded again.
  const int64_t startFrame =
      std::max<int64_t>(0, *decodedEnd_ - windowStartSample) / samplesPerFrame;
  auto& state = asrManager_->decoderState(audioSource_);
  // No jump means frame 0 to the decoder; a jump of 0 would mean frame 25.
  state.timeJump =
      startFrame == 0 ? std::nullopt : std::optional<int>(static_cast<int>(startFrame));
  return startFrame;
}

void StreamingAsrManager::noteDecodedEnd(const StreamingWindow& window, int64_t startFrame,
                                         int encoderSequenceLength) {
  // The frame count is the encoder's length, capped by the window's samples rounded up to whole
  // frames, so 10.5 frames of samples allow at most 11.
  const auto sampleCount = static_cast<int64_t>(window.samples.size());
  const int64_t frames = std::min<int64_t>(encoderSequenceLength,
                                           (sampleCount + samplesPerFrame - 1) / samplesPerFrame);
  // A start at or past the end decodes nothing and leaves the state as it was.
  if (startFrame >= frames) return;
  const int64_t jump = asrManager_->decoderState(audioSource_).timeJump.value_or(0);
  // The time jump is read after decoding, so frames the decoder moved past the window extend the
  // recorded end; for example, a window starting at frame 100 with 10 frames and a jump of 2 ends
  // at frame 112.
  decodedEnd_ = window.startSample + (frames + jump) * samplesPerFrame;
}

// ---- recovery ----

void StreamingAsrManager::attemptErrorRecovery(const StreamingAsrError& error) {
  logger_.warning("Attempting error recovery for: " + error.debugDescription());
  using Code = StreamingAsrError::Code;
  // Only a model processing failure changes any state here; every other case is logged and left as
  // it is.
  switch (error.code()) {
    case Code::streamAlreadyExists:
      logger_.error("Stream already exists - cannot recover automatically");
      break;
    case Code::audioBufferProcessingFailed:
      logger_.info("Recovering from audio buffer error");
      break;
    case Code::audioConversionFailed:
      logger_.info("Recovering from audio conversion error");
      break;
    case Code::modelProcessingFailed:
      logger_.info("Recovering from model processing error - resetting decoder state");
      resetDecoderForRecovery();
      break;
    case Code::invalidConfiguration:
      logger_.error("Configuration error cannot be recovered automatically");
      break;
    case Code::modelsNotLoaded:
      logger_.error("Models not loaded - cannot recover automatically");
      break;
    case Code::bufferOverflow:
      logger_.info("Buffer overflow handled automatically");
      break;
  }
}

void StreamingAsrManager::resetDecoderForRecovery() {
  if (!asrManager_) return;
  try {
    // The first attempt keeps the loaded models and clears only this source's decoder state.
    asrManager_->resetDecoderState(audioSource_);
    logger_.info("Successfully reset decoder state during error recovery");
    return;
  } catch (...) {
    logger_.error("Failed to reset decoder state during recovery: " +
                  ErrorDescription::full(std::current_exception()));
  }
  try {
    // Mended: the version this dictation runs, never the store's default one.
    const AsrModels models = AsrModels::downloadAndLoad(std::nullopt, nullptr, modelVersion_);
    auto manager = std::make_unique<AsrManager>(config_.asrConfig());
    manager->initialize(models);
    // The manager is swapped only after initialize succeeds, so a failed rebuild leaves the old
    // manager in place.
    asrManager_ = std::move(manager);
    logger_.info("Successfully reinitialized ASR manager during error recovery");
  } catch (...) {
    logger_.error("Failed to reinitialize ASR manager during recovery: " +
                  ErrorDescription::full(std::current_exception()));
  }
}

}  // namespace velnor

/*
 * Defines the batch recogniser's members. transcribe goes through transcribeWithState, which
 * passes input longer than one pass to ChunkProcessor and otherwise runs a single frame-aligned
 * pass. executeMLInferenceWithTimings chains preprocessor, encoder and tdtDecodeWithTimings, which
 * picks the decoder by model version, and processTranscriptionResult builds the result through
 * ResultAssembly. Each audio source has its own decoder state: batch calls re-prime the states
 * afterwards, while the live path decodes on a copy and stores it back only after success.
 */
#include "Velnor/ASR/AsrManager.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include "Velnor/ASR/ASRConstants.h"
#include "Velnor/ASR/ASRError.h"
#include "Velnor/ASR/ChunkProcessor.h"
#include "Velnor/ASR/MLArrayCache.h"
#include "Velnor/ASR/NetworkSteps.h"
#include "Velnor/ASR/TDT/TdtDecoderV2.h"
#include "Velnor/ASR/TDT/TdtDecoderV3.h"
#include "Velnor/Shared/CancellationError.h"

namespace velnor {
namespace {

constexpr int kMinimumSamples = 16000;  // one second at 16 kHz

// The length of the samples rounded up to whole encoder frames, when that still fits one pass;
// otherwise the count itself. The zeros making up the difference come with the padding.
int frameAlignedLength(size_t count) {
  const auto samples = static_cast<int>(count);
  const int frame = ASRConstants::samplesPerEncoderFrame;
  // Integer ceiling to a whole frame. If the frame were 1280 samples, 16001 samples would give
  // (16001 + 1279) / 1280 = 13 frames, so 16640.
  const int aligned = (samples + frame - 1) / frame * frame;
  // An exact multiple, or a rounding past maxModelSamples, keeps the plain count, so alignment
  // alone never makes the input longer than one pass.
  return samples < aligned && aligned <= ASRConstants::maxModelSamples ? aligned : samples;
}

}  // namespace

using mlrt::MLMultiArrayDataType;
using mlrt::MLMultiArrayRef;

// backgroundWork_ is initialised last, so the thread it starts finds the logger, the states and
// progressEmitter_ already constructed.
AsrManager::AsrManager(ASRConfig config)
    : logger_("ASR"),
      config_(std::move(config)),
      microphoneDecoderState_(TdtDecoderState::make()),
      systemDecoderState_(TdtDecoderState::make()),
      backgroundWork_([this] { runBackgroundWork(); }) {}

// Members are destroyed in reverse order, so the jthread is joined before progressEmitter_ and the
// rest go.
AsrManager::~AsrManager() = default;

// The first transcription then finds its audio input array ready, and a progress stream is open
// before any long input arrives.
void AsrManager::runBackgroundWork() {
  sharedMLArrayCache().prewarm({
      {{1, ASRConstants::maxModelSamples}, MLMultiArrayDataType::Float32},
      {{1}, MLMultiArrayDataType::Int32},
      {{ASRConstants::decoderLayers, 1, ASRConstants::decoderHiddenSize},
       MLMultiArrayDataType::Float32},
  });
  progressEmitter_.ensureSession();
}

void AsrManager::initialize(const AsrModels& models) {
  logger_.info("Initializing AsrManager with provided models");
  // asrModels_ keeps the whole set, whose version and split front end isAvailable and
  // tdtDecodeWithTimings read. The single networks are copied out for direct use.
  asrModels_ = models;
  preprocessorModel_ = models.preprocessor;
  encoderModel_ = models.encoder;
  decoderModel_ = models.decoder;
  jointModel_ = models.joint;
  vocabulary_ = models.vocabulary;
  logger_.info("Token duration optimization model loaded successfully");
  logger_.info("AsrManager initialized successfully with provided models");
}

bool AsrManager::isAvailable() const {
  // Encoder, decoder and joint are required in every case. The preprocessor is required only when
  // a loaded set reports a split front end.
  if (!encoderModel_ || !decoderModel_ || !jointModel_) return false;
  if (asrModels_ && asrModels_->usesSplitFrontend()) return preprocessorModel_ != nullptr;
  return true;
}

const std::shared_ptr<mlrt::MLPredictionOptions>& AsrManager::predictionOptions() {
  // Made once and reused. If setPredictionOptions stores null, the next call makes a fresh object
  // again.
  if (!predictionOptions_) predictionOptions_ = AsrModels::optimizedPredictionOptions();
  return predictionOptions_;
}

void AsrManager::setPredictionOptions(std::shared_ptr<mlrt::MLPredictionOptions> options) {
  predictionOptions_ = std::move(options);
}

TdtDecoderState& AsrManager::decoderState(AudioSource source) {
  return source == AudioSource::system ? systemDecoderState_ : microphoneDecoderState_;
}

void AsrManager::initializeDecoderState(TdtDecoderState& decoderState) {
  // Checked before the state is touched, so a missing decoder throws with the state unchanged.
  if (!decoderModel_) throw ASRError::notInitialized();
  NetworkSteps::primeDecoder(*decoderModel_, decoderState, *predictionOptions());
}

void AsrManager::resetDecoderState(AudioSource source) {
  initializeDecoderState(decoderState(source));
}

void AsrManager::resetDecoderState() {
  resetDecoderState(AudioSource::microphone);
  resetDecoderState(AudioSource::system);
}

ASRResult AsrManager::transcribe(const std::vector<float>& samples, AudioSource source,
                                 std::stop_token stopToken) {
  // Only input longer than one pass runs in a progress session; exactly maxModelSamples stays a
  // single pass without one.
  const bool isLong = samples.size() > static_cast<size_t>(ASRConstants::maxModelSamples);
  if (isLong) progressEmitter_.ensureSession();
  ASRResult result;
  try {
    // On failure the session is failed before the state is re-primed, and the original exception
    // is rethrown even if recovery itself fails.
    result = transcribeWithState(samples, decoderState(source), std::move(stopToken));
  } catch (...) {
    if (isLong) progressEmitter_.failSession(std::current_exception());
    recoverDecoderState(source);
    throw;
  }
  try {
    // Both states are re-primed after a success, so whichever source comes next starts primed. If
    // this throws, the result is dropped, and for long input the session is failed.
    resetDecoderState();
  } catch (...) {
    if (isLong) progressEmitter_.failSession(std::current_exception());
    throw;
  }
  // Finished only after the resets succeed, so a session never reports success for a call that
  // then throws.
  if (isLong) progressEmitter_.finishSession();
  return result;
}

// A failed run may leave a half-advanced memory and a cached decoder output in the state; the
// next utterance must not be decoded from that.
void AsrManager::recoverDecoderState(AudioSource source) {
  // Without a decoder network the reset could only throw notInitialized, so it is skipped.
  if (!decoderModel_) return;
  try {
    resetDecoderState(source);
  } catch (const std::exception& error) {
    // Only std::exception types are caught here. The error is just logged, so the caller still
    // receives the transcription's own error.
    logger_.error(std::string("Failed to reset the decoder state after a failed transcription: ") +
                  error.what());
  }
}

ASRResult AsrManager::transcribeWithState(const std::vector<float>& samples,
                                          TdtDecoderState& decoderState,
                                          std::stop_token stopToken) {
  if (!isAvailable()) throw ASRError::notInitialized();
  if (samples.size() < static_cast<size_t>(kMinimumSamples)) throw ASRError::invalidAudioData();
  const auto startTime = std::chrono::steady_clock::now();

  if (samples.size() > static_cast<size_t>(ASRConstants::maxModelSamples)) {
    const ChunkProcessor processor{std::span<const float>(samples)};
    // The decoderState argument is not handed to the windowed path. Progress goes to the session
    // that transcribe opened for the same length test.
    return processor.process(
        *this, startTime, [this](double progress) { progressEmitter_.report(progress); },
        std::move(stopToken));
  }

  // Padded to whole encoder frames only: the networks take any length and mask what lies past
  // the valid one, so padding to a full pass would only add frames to compute.
  const int validLength = frameAlignedLength(samples.size());
  // validLength is never below the sample count here, so the copy gains only the zeros up to the
  // next frame boundary.
  const auto padded = padAudioIfNeeded(samples, validLength);
  // Only originalLength is set, so the decoder's frame count derives from validLength and the
  // window placement fields keep their defaults.
  const auto inference = executeMLInferenceWithTimings(padded, decoderState,
                                                       {.originalLength = validLength}, stopToken);
  const std::chrono::duration<double> processingTime = std::chrono::steady_clock::now() - startTime;
  const TdtHypothesis& hypothesis = inference.hypothesis;
  return processTranscriptionResult({.tokenIds = hypothesis.ySequence,
                                     .timestamps = hypothesis.timestamps,
                                     .confidences = hypothesis.tokenConfidences,
                                     .tokenDurations = hypothesis.tokenDurations,
                                     .encoderSequenceLength = inference.encoderSequenceLength,
                                     .audioSamples = samples,
                                     .processingTime = processingTime.count()});
}

std::vector<float> AsrManager::padAudioIfNeeded(std::vector<float> samples, int targetLength) {
  // Negative targets are clamped to 0 in the test, so they never resize, and a longer input is
  // returned unchanged. For example, 5 samples with a target of 8 give the 5 followed by 3 zeros.
  if (samples.size() < static_cast<size_t>(std::max(targetLength, 0))) {
    samples.resize(static_cast<size_t>(targetLength), 0.0f);
  }
  return samples;
}

AsrManager::InferenceResult AsrManager::executeMLInferenceWithTimings(
    const std::vector<float>& samples, TdtDecoderState& decoderState, const InferencePass& pass,
    std::stop_token stopToken) {
  const auto input = NetworkSteps::preprocessorInput(samples, pass.originalLength);
  const mlrt::MLMultiArrayRef audio = NetworkSteps::audioSignal(*input);
  // The audio array is lent by the cache and goes back on every exit.
  const auto returnAudio = [&audio] {
    if (audio) sharedMLArrayCache().returnArray(audio);
  };
  try {
    // Checked inside the try, so the borrowed array still goes back when the networks are missing.
    if (!preprocessorModel_ || !encoderModel_) throw ASRError::notInitialized();
    // Polled before the preprocessor and again before the encoder; the decoder receives the token
    // as well.
    checkCancellation(stopToken);
    const auto& options = *predictionOptions();
    const auto preprocessed = NetworkSteps::runPreprocessor(*preprocessorModel_, *input, options);
    const auto encoderInput = NetworkSteps::encoderInput(*encoderModel_, preprocessed, *input);
    checkCancellation(stopToken);
    const auto encoded = NetworkSteps::runEncoder(*encoderModel_, *encoderInput, options);
    // An explicit actualAudioFrames wins. Otherwise originalLength, or failing that the padded
    // size, is converted to encoder frames.
    const int frames = pass.actualAudioFrames.value_or(static_cast<int>(
        ASRConstants::calculateEncoderFrames(pass.originalLength.value_or(samples.size()))));
    InferenceResult result{
        tdtDecodeWithTimings({.encoderOutput = encoded.frames,
                              .encoderSequenceLength = encoded.validLength,
                              .actualAudioFrames = frames,
                              .contextFrameAdjustment = pass.contextFrameAdjustment,
                              .isLastChunk = pass.isLastChunk,
                              .globalFrameOffset = pass.globalFrameOffset},
                             decoderState, stopToken),
        encoded.validLength};
    returnAudio();
    return result;
  } catch (...) {
    returnAudio();
    throw;
  }
}

TdtHypothesis AsrManager::tdtDecodeWithTimings(const EncodedWindow& window,
                                               TdtDecoderState& decoderState,
                                               std::stop_token stopToken) {
  if (!asrModels_ || !decoderModel_ || !jointModel_) throw ASRError::notInitialized();
  const TdtNetworks networks{.decoderModel = *decoderModel_, .jointModel = *jointModel_};
  // Only v2 selects TdtDecoderV2; every other version decodes with V3. A decoder object is built
  // from config_ on each call.
  if (asrModels_->version == AsrModelVersion::v2) {
    return TdtDecoderV2(config_).decodeWithTimings(window, networks, decoderState, stopToken);
  }
  return TdtDecoderV3(config_).decodeWithTimings(window, networks, decoderState, stopToken);
}

ASRResult AsrManager::processTranscriptionResult(const DecodedTranscription& decoded) const {
  // A ResultAssembly is made per call over the current vocabulary, the configured sample rate and
  // the logger.
  return ResultAssembly(vocabulary_, config_.sampleRate, logger_)
      .processTranscriptionResult(decoded);
}

AsrManager::StreamingChunkResult AsrManager::transcribeStreamingChunk(
    const std::vector<float>& samples, AudioSource source, const StreamingChunkContext& context,
    std::stop_token stopToken) {
  const std::vector<int>& previousTokens = context.previousTokens;
  // Decoded on a copy, so a pass that throws leaves the source's persistent state as it was.
  TdtDecoderState state = decoderState(source);
  // Only the windows before any token has been accumulated are aligned to whole frames.
  const int validLength = previousTokens.empty() ? frameAlignedLength(samples.size())
                                                 : static_cast<int>(samples.size());
  // Padding always aligns to whole frames. With previous tokens, validLength can therefore be
  // shorter than the padded input, and the extra zeros lie past it.
  const auto padded = padAudioIfNeeded(samples, frameAlignedLength(samples.size()));
  auto inference = executeMLInferenceWithTimings(
      padded, state, {.originalLength = validLength, .isLastChunk = context.isLastChunk},
      std::move(stopToken));
  decoderState(source) = state;

  TdtHypothesis& hypothesis = inference.hypothesis;
  StreamingChunkResult result{std::move(hypothesis.ySequence), std::move(hypothesis.timestamps),
                              std::move(hypothesis.tokenConfidences),
                              inference.encoderSequenceLength};
  // A first window, or one without tokens, has nothing to deduplicate against.
  if (previousTokens.empty() || result.tokens.empty()) return result;
  auto candidates = result.tokens.end();
  if (context.firstUndecodedFrame) {
    // tokens and timestamps are read as parallel, and the first token stamped at or after
    // firstUndecodedFrame ends the candidates. For example, stamps 0, 3, 7, 9 with first frame 7
    // leave tokens 0 and 1 as candidates.
    const auto newSpeech =
        std::find_if(result.timestamps.begin(), result.timestamps.end(),
                     [first = *context.firstUndecodedFrame](int frame) { return frame >= first; });
    candidates = result.tokens.begin() + (newSpeech - result.timestamps.begin());
  }
  // Only the candidate prefix goes to the remover, so tokens stamped from firstUndecodedFrame on
  // are never compared.
  const auto removed = static_cast<std::ptrdiff_t>(
      removeDuplicateTokenSequence(previousTokens, {result.tokens.begin(), candidates})
          .removedCount);
  if (removed > 0) {
    // The same count is cut from the front of tokens, stamps and confidences, keeping the three
    // aligned.
    result.tokens.erase(result.tokens.begin(), result.tokens.begin() + removed);
    result.timestamps.erase(result.timestamps.begin(), result.timestamps.begin() + removed);
    result.confidences.erase(result.confidences.begin(), result.confidences.begin() + removed);
  }
  return result;
}

DuplicateTokenRemover::Deduplicated AsrManager::removeDuplicateTokenSequence(
    const std::vector<int>& previous, const std::vector<int>& current, int maxOverlap) const {
  return DuplicateTokenRemover::removeDuplicateTokenSequence(
      previous, current,
      {.maxOverlap = maxOverlap, .boundarySearchFrames = config_.tdtConfig.boundarySearchFrames},
      logger_);
}

}  // namespace velnor

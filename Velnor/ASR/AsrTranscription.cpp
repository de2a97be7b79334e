// The recognition members of AsrManager: the batch entry, the single pass, the inference core
// shared with the windowed and the live paths, text and result assembly, and the live window
// transcription.

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <string>

#include "Velnor/ASR/ANEOptimizer.h"
#include "Velnor/ASR/ASRConstants.h"
#include "Velnor/ASR/ASRError.h"
#include "Velnor/ASR/AsrManager.h"
#include "Velnor/ASR/ChunkProcessor.h"
#include "Velnor/ASR/MLArrayCache.h"
#include "Velnor/ASR/ResultAssembly.h"
#include "Velnor/ASR/TDT/TdtDecoderV2.h"
#include "Velnor/ASR/TDT/TdtDecoderV3.h"
#include "Velnor/Shared/CancellationError.h"

namespace velnor {
namespace {

// Shorter input is refused with invalidAudioData once availability is confirmed.
constexpr int kMinimumSamples = 16000;  // one second at 16 kHz

// The length of the samples rounded up to whole encoder frames, when that still fits one pass;
// otherwise the count itself. The zeros making up the difference come with the padding.
int frameAlignedLength(size_t count) {
  const auto samples = static_cast<int>(count);
  const int frame = ASRConstants::samplesPerEncoderFrame;
  // Rounds up to a frame multiple. Were the frame 1280 samples, 20000 samples would give (20000 +
  // 1279) / 1280 = 16 frames, so 20480.
  const int aligned = (samples + frame - 1) / frame * frame;
  // A count already on a boundary, or one whose rounding would pass maxModelSamples, is returned
  // as is.
  return samples < aligned && aligned <= ASRConstants::maxModelSamples ? aligned : samples;
}

// Sorted before joining with ", " so an error text lists names in a stable order; an empty list
// yields an empty string.
std::string joinedSorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

}  // namespace

ASRResult AsrManager::transcribe(const std::vector<float>& samples, AudioSource source,
                                 std::stop_token stopToken) {
  // Input longer than maxModelSamples opens a progress session, which every exit below either
  // fails or finishes.
  const bool isLong = samples.size() > static_cast<size_t>(ASRConstants::maxModelSamples);
  if (isLong) progressEmitter().ensureSession();
  ASRResult result;
  try {
    // A failure first fails the session, then re-primes only this source's state, and rethrows the
    // original exception.
    result = transcribeWithState(samples, decoderState(source), std::move(stopToken));
  } catch (...) {
    if (isLong) progressEmitter().failSession(std::current_exception());
    recoverDecoderState(source);
    throw;
  }
  try {
    // Success re-primes both the microphone and system states. An error there discards the result
    // and fails the session.
    resetDecoderState();
  } catch (...) {
    if (isLong) progressEmitter().failSession(std::current_exception());
    throw;
  }
  if (isLong) progressEmitter().finishSession();
  return result;
}

// A failed run may leave a half-advanced memory and a cached decoder output in the state; the
// next utterance must not be decoded from that.
void AsrManager::recoverDecoderState(AudioSource source) {
  // No decoder network means the reset could only throw notInitialized, so it is skipped.
  if (!decoderModel_) return;
  try {
    resetDecoderState(source);
  } catch (const std::exception& error) {
    // A reset error is logged, not thrown, so the caller receives the transcription's own error.
    logger_.error(std::string("Failed to reset the decoder state after a failed transcription: ") +
                  error.what());
  }
}

ASRResult AsrManager::transcribeWithState(const std::vector<float>& samples,
                                          TdtDecoderState& decoderState,
                                          std::stop_token stopToken) {
  // Checked in this order, so a missing network outranks short input.
  if (!isAvailable()) throw ASRError::notInitialized();
  if (samples.size() < static_cast<size_t>(kMinimumSamples)) throw ASRError::invalidAudioData();
  const auto startTime = std::chrono::steady_clock::now();

  // Input strictly longer than one pass goes windowed. The decoderState argument is not passed on,
  // and progress reaches the session opened by transcribe.
  if (samples.size() > static_cast<size_t>(ASRConstants::maxModelSamples)) {
    const ChunkProcessor processor{std::span<const float>(samples)};
    return processor.process(
        *this, startTime, [this](double progress) { progressEmitter().report(progress); },
        std::move(stopToken));
  }

  const int validLength = frameAlignedLength(samples.size());
  // Here the copy is padded to a full pass, while validLength tells the pass how much of it
  // counts.
  const auto padded = padAudioIfNeeded(samples, ASRConstants::maxModelSamples);
  // No frame override, zero context adjustment and global offset, and not a last chunk: the
  // defaults of a single pass.
  const auto inference = executeMLInferenceWithTimings(padded, validLength, std::nullopt,
                                                       decoderState, 0, false, 0, stopToken);
  const std::chrono::duration<double> processingTime = std::chrono::steady_clock::now() - startTime;
  const TdtHypothesis& hypothesis = inference.hypothesis;
  // The trailing empty list is the tokenTimings argument, and the samples passed are the unpadded
  // input.
  return processTranscriptionResult(hypothesis.ySequence, hypothesis.timestamps,
                                    hypothesis.tokenConfidences, hypothesis.tokenDurations,
                                    inference.encoderSequenceLength, samples,
                                    processingTime.count(), {});
}

std::vector<float> AsrManager::padAudioIfNeeded(std::vector<float> samples, int targetLength) {
  // The vector only grows, so a negative or smaller target returns the samples unchanged. For
  // example, 3 samples with a target of 5 gain two zeros.
  if (samples.size() < static_cast<size_t>(std::max(targetLength, 0))) {
    samples.resize(static_cast<size_t>(targetLength), 0.0f);
  }
  return samples;
}

AsrManager::InferenceResult AsrManager::executeMLInferenceWithTimings(
    const std::vector<float>& samples, std::optional<int> originalLength,
    std::optional<int> actualAudioFrames, TdtDecoderState& decoderState, int contextFrameAdjustment,
    bool isLastChunk, int globalFrameOffset, std::stop_token stopToken) {
  const auto input = preparePreprocessorInput(samples, originalLength);
  // The borrowed audio array is found by the feature name "audio_signal". When that feature is
  // missing, audio stays null and nothing is returned to the cache.
  const auto audioValue = input->featureValue("audio_signal");
  const mlrt::MLMultiArrayRef audio = audioValue ? audioValue->multiArrayValue() : nullptr;
  // The audio array is lent by the cache and goes back on every exit.
  const auto returnAudio = [&audio] {
    if (audio) sharedMLArrayCache().returnArray(audio);
  };
  try {
    // Inside the try, so a missing network still returns the borrowed array.
    if (!preprocessorModel_ || !encoderModel_) throw ASRError::notInitialized();
    // Polled before each of the two network runs; the decoder receives the token too.
    checkCancellation(stopToken);
    const auto& options = *predictionOptions();
    const auto preprocessed = compatPrediction(*preprocessorModel_, *input, options);
    const auto encoderInput = prepareEncoderInput(*encoderModel_, preprocessed, *input);
    checkCancellation(stopToken);
    const auto encoded = compatPrediction(*encoderModel_, *encoderInput, options);
    // Both outputs are looked up by name, each with its own error text.
    const auto encoderOutput = extractFeatureValue(*encoded, "encoder", "Invalid encoder output");
    const auto lengthOutput =
        extractFeatureValue(*encoded, "encoder_length", "Invalid encoder output length");
    // An empty length array is refused before its first element is read.
    if (lengthOutput->count() < 1) {
      throw ASRError::processingFailed("Invalid encoder output length");
    }
    // The first element of encoder_length, truncated to int, becomes the sequence length given to
    // the decoder and returned to the caller.
    const auto encoderSequenceLength = static_cast<int>(lengthOutput->number(0));
    // An explicit actualAudioFrames wins. Otherwise originalLength, or failing that the padded
    // size, is converted to frames.
    const int frames = actualAudioFrames.value_or(static_cast<int>(
        ASRConstants::calculateEncoderFrames(originalLength.value_or(samples.size()))));
    InferenceResult result{
        tdtDecodeWithTimings(encoderOutput, encoderSequenceLength, frames, samples, decoderState,
                             contextFrameAdjustment, isLastChunk, globalFrameOffset, stopToken),
        encoderSequenceLength};
    // Handed back before the result leaves; the catch does the same for every throwing step.
    returnAudio();
    return result;
  } catch (...) {
    returnAudio();
    throw;
  }
}

// Reuses the preprocessor output when it has every input the encoder declares. Otherwise it
// assembles a new provider name by name, taking the preprocessor's value first and the original
// input's as a fallback.
std::shared_ptr<mlrt::MLFeatureProvider> AsrManager::prepareEncoderInput(
    const mlrt::MLModel& encoder,
    const std::shared_ptr<mlrt::MLFeatureProvider>& preprocessorOutput,
    const mlrt::MLFeatureProvider& originalInput) {
  const auto& inputs = encoder.modelDescription().inputDescriptionsByName;
  const bool complete = std::all_of(inputs.begin(), inputs.end(), [&](const auto& entry) {
    return preprocessorOutput->featureValue(entry.first).has_value();
  });
  if (complete) return preprocessorOutput;

  std::map<std::string, mlrt::MLFeatureValue> values;
  for (const auto& [name, description] : inputs) {
    auto value = preprocessorOutput->featureValue(name);
    if (!value) value = originalInput.featureValue(name);
    // A name found in neither throws processingFailed, listing both providers' feature names
    // sorted.
    if (!value) {
      throw ASRError::processingFailed(
          "Missing required encoder input: " + name +
          ". Available inputs: " + joinedSorted(preprocessorOutput->featureNames()) +
          ", fallback inputs: " + joinedSorted(originalInput.featureNames()));
    }
    values.emplace(name, *value);
  }
  return std::make_shared<mlrt::MLDictionaryFeatureProvider>(std::move(values));
}

TdtHypothesis AsrManager::tdtDecodeWithTimings(const mlrt::MLMultiArrayRef& encoderOutput,
                                               int encoderSequenceLength, int actualAudioFrames,
                                               const std::vector<float>& /*originalAudioSamples*/,
                                               TdtDecoderState& decoderState,
                                               int contextFrameAdjustment, bool isLastChunk,
                                               int globalFrameOffset, std::stop_token stopToken) {
  if (!asrModels_ || !decoderModel_ || !jointModel_) throw ASRError::notInitialized();
  // Only v2 uses TdtDecoderV2; any other version goes to V3, with a decoder built fresh from
  // config_ on each call.
  if (asrModels_->version == AsrModelVersion::v2) {
    return TdtDecoderV2(config_).decodeWithTimings(
        encoderOutput, encoderSequenceLength, actualAudioFrames, *decoderModel_, *jointModel_,
        decoderState, contextFrameAdjustment, isLastChunk, globalFrameOffset, stopToken);
  }
  return TdtDecoderV3(config_).decodeWithTimings(
      encoderOutput, encoderSequenceLength, actualAudioFrames, *decoderModel_, *jointModel_,
      decoderState, contextFrameAdjustment, isLastChunk, globalFrameOffset, stopToken);
}

std::string AsrManager::normalizedTimingToken(std::string_view piece) {
  // Delegates to TokenTextAssembly without using the manager's state.
  return TokenTextAssembly::normalizedTimingToken(piece);
}

TokenTextAssembly::TextWithTimings AsrManager::convertTokensWithExistingTimings(
    const std::vector<int>& tokenIds, const std::vector<TokenTiming>& timings) const {
  // Joins the token ids into text against the manager's vocabulary, reusing the given timings.
  return TokenTextAssembly::convertTokensWithExistingTimings(tokenIds, timings, vocabulary_);
}

ASRResult AsrManager::processTranscriptionResult(
    const std::vector<int>& tokenIds, const std::vector<int>& timestamps,
    const std::vector<float>& confidences, const std::vector<int>& tokenDurations,
    int encoderSequenceLength, const std::vector<float>& audioSamples, double processingTime,
    const std::vector<TokenTiming>& tokenTimings) const {
  // A ResultAssembly is made per call from the vocabulary, sample rate and logger.
  return ResultAssembly(vocabulary_, config_.sampleRate, logger_)
      .processTranscriptionResult(tokenIds, timestamps, confidences, tokenDurations,
                                  encoderSequenceLength, audioSamples, processingTime,
                                  tokenTimings);
}

AsrManager::StreamingChunkResult AsrManager::transcribeStreamingChunk(
    const std::vector<float>& samples, AudioSource source, const std::vector<int>& previousTokens,
    bool isLastChunk, std::stop_token stopToken) {
  // A copy of the source's state is decoded, so a throwing pass leaves the persistent state
  // untouched.
  TdtDecoderState state = decoderState(source);
  // Only the windows before any token has been accumulated are aligned to whole frames.
  const int validLength = previousTokens.empty() ? frameAlignedLength(samples.size())
                                                 : static_cast<int>(samples.size());
  // Every live window is padded to a full pass. With previous tokens, validLength is the raw
  // count, so the zeros after it lie past it.
  const auto padded = padAudioIfNeeded(samples, ASRConstants::maxModelSamples);
  auto inference = executeMLInferenceWithTimings(padded, validLength, std::nullopt, state, 0,
                                                 isLastChunk, 0, std::move(stopToken));
  // Written back only after the pass has returned.
  decoderState(source) = state;

  TdtHypothesis& hypothesis = inference.hypothesis;
  StreamingChunkResult result{std::move(hypothesis.ySequence), std::move(hypothesis.timestamps),
                              std::move(hypothesis.tokenConfidences),
                              inference.encoderSequenceLength};
  // There is nothing to deduplicate on a first window or an empty result.
  if (previousTokens.empty() || result.tokens.empty()) return result;
  // All new tokens are compared with previousTokens, and deduped replaces them. removedCount
  // entries are then cut from the front of stamps and confidences to match.
  auto deduplicated = removeDuplicateTokenSequence(previousTokens, result.tokens);
  const auto removed = static_cast<std::ptrdiff_t>(deduplicated.removedCount);
  result.tokens = std::move(deduplicated.deduped);
  if (removed > 0) {
    result.timestamps.erase(result.timestamps.begin(), result.timestamps.begin() + removed);
    result.confidences.erase(result.confidences.begin(), result.confidences.begin() + removed);
  }
  return result;
}

DuplicateTokenRemover::Deduplicated AsrManager::removeDuplicateTokenSequence(
    const std::vector<int>& previous, const std::vector<int>& current, int maxOverlap) const {
  // The overlap limit comes from the caller and the boundary search width from the TDT
  // configuration.
  return DuplicateTokenRemover::removeDuplicateTokenSequence(
      previous, current, maxOverlap, config_.tdtConfig.boundarySearchFrames, logger_);
}

}  // namespace velnor

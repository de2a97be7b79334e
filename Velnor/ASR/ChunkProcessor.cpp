/*
 * Recognises a long input by reading overlapping windows, transcribing each with its own reset
 * decoder state, and folding each window's tokens into one merged list as it goes. Each window
 * after the first is read with one frame of audio in front as left context. Its token timestamps
 * are shifted to frames of the whole input, so the merger can compare neighbouring windows. After
 * the last window, the tokens are sorted by frame and split into parallel arrays for the manager,
 * which builds the result.
 */
#include "Velnor/ASR/ChunkProcessor.h"

#include <algorithm>
#include <cstddef>

#include "Velnor/ASR/ASRConstants.h"
#include "Velnor/ASR/ASRError.h"
#include "Velnor/ASR/AsrManager.h"
#include "Velnor/Shared/ArrayAudioSampleSource.h"
#include "Velnor/Shared/CancellationError.h"

namespace velnor {
namespace {

constexpr int kFrame = ASRConstants::samplesPerEncoderFrame;

// Rounds down to whole encoder frames: 33000 samples become 32000.
int roundedDownToFrames(int samples) {
  return samples / kFrame * kFrame;
}

}  // namespace

ChunkProcessor::ChunkProcessor(std::shared_ptr<const StreamingAudioSampleSource> sampleSource)
    : sampleSource_(std::move(sampleSource)), totalSamples_(sampleSource_->sampleCount()) {}

ChunkProcessor::ChunkProcessor(std::span<const float> audioSamples)
    : ChunkProcessor(std::make_shared<ArrayAudioSampleSource>(audioSamples)) {}

// The window is kept small enough that the window, its context frame and one mel hop fit in
// maxModelSamples; it is never smaller than one frame.
int ChunkProcessor::chunkSamples() {
  return roundedDownToFrames(std::max(
      ASRConstants::maxModelSamples - melContextSamples_ - ASRConstants::melHopSize, kFrame));
}

int ChunkProcessor::overlapSamples() {
  // 2.0 s at 16000 Hz is 32000 samples. The value is capped at half a window, so the stride always
  // moves forward by at least half a window.
  const int overlap = static_cast<int>(overlapSeconds_ * sampleRate_);
  return roundedDownToFrames(std::min(overlap, chunkSamples() / 2));
}

int ChunkProcessor::strideSamples() {
  // 238080 − 32000 gives a stride of 206080 samples.
  return roundedDownToFrames(std::max(chunkSamples() - overlapSamples(), kFrame));
}

ASRResult ChunkProcessor::process(AsrManager& manager,
                                  std::chrono::steady_clock::time_point startTime,
                                  const ProgressHandler& progressHandler,
                                  std::stop_token stopToken) const {
  TdtDecoderState decoderState = TdtDecoderState::make();
  const ChunkMerger merger(sampleRate_, overlapSeconds_);
  ChunkMerger::MergedTokens merged;
  int64_t chunkStart = 0;
  // An empty input runs no window and yields an empty token list.
  for (int chunkIndex = 0; chunkStart < totalSamples_; ++chunkIndex) {
    checkCancellation(stopToken);
    // The window that reaches the end of the input is the last one. It is cut at the input's end
    // rather than filled out to full length.
    const bool isLastChunk = chunkStart + chunkSamples() >= totalSamples_;
    const int64_t chunkEnd = isLastChunk ? totalSamples_ : chunkStart + chunkSamples();
    // Nothing of the previous window's decoding carries over.
    decoderState.reset();
    const int contextSamples = chunkIndex == 0 ? 0 : melContextSamples_;
    // Reading starts one context frame before the window's own audio, so the first own sample lies
    // at contextSamples.
    const auto samples =
        readSamples(chunkStart - contextSamples, chunkEnd - chunkStart + contextSamples);
    const ChunkTokens chunk = transcribeChunk({.samples = samples,
                                               .contextSamples = contextSamples,
                                               .chunkStart = chunkStart,
                                               .isLastChunk = isLastChunk},
                                              manager, decoderState, stopToken);
    // The three arrays describe the same tokens, so a length mismatch stops the whole
    // transcription.
    if (chunk.timestamps.size() != chunk.tokens.size() ||
        chunk.confidences.size() != chunk.tokens.size()) {
      throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
    }
    ChunkMerger::TokenList window;
    window.reserve(chunk.tokens.size());
    for (size_t i = 0; i < chunk.tokens.size(); ++i) {
      window.push_back({chunk.tokens[i], chunk.timestamps[i], chunk.confidences[i]});
    }
    // No token of this window or a later one is stamped before the window's first own frame.
    merger.mergeWindow(merged, window, static_cast<int>(chunkStart / kFrame));
    // No progress is reported for the last window; the loop simply ends.
    if (isLastChunk) break;
    if (progressHandler) {
      const double covered = static_cast<double>(chunkEnd) / static_cast<double>(totalSamples_);
      progressHandler(std::min(1.0, std::max(0.0, covered)));
    }
    // Windows start 206080 samples apart, so each shares 32000 samples with the next one.
    chunkStart += strideSamples();
  }

  ChunkMerger::TokenList& tokens = merged.tokens;
  // Equal timestamps keep their merged order because the sort is stable.
  std::stable_sort(tokens.begin(), tokens.end(),
                   [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
  std::vector<int> tokenIds;
  std::vector<int> timestamps;
  std::vector<float> confidences;
  for (const TimedToken& token : tokens) {
    tokenIds.push_back(token.token);
    timestamps.push_back(token.timestamp);
    confidences.push_back(token.confidence);
  }
  const std::chrono::duration<double> processingTime = std::chrono::steady_clock::now() - startTime;
  ASRResult result = manager.processTranscriptionResult({.tokenIds = tokenIds,
                                                         .timestamps = timestamps,
                                                         .confidences = confidences,
                                                         .processingTime = processingTime.count()});
  // The duration is the input length in seconds: 480000 samples are 30 s.
  result.duration = static_cast<double>(totalSamples_) / static_cast<double>(sampleRate_);
  return result;
}

ChunkProcessor::ChunkTokens ChunkProcessor::transcribeChunk(const Window& window,
                                                            AsrManager& manager,
                                                            TdtDecoderState& decoderState,
                                                            std::stop_token stopToken) const {
  // A window with no samples produces no tokens and does not run inference.
  if (window.samples.empty()) return {};
  const auto sampleCount = static_cast<int64_t>(window.samples.size());
  // Whole encoder frames only: a shorter last window costs what its own length costs.
  const auto padded = AsrManager::padAudioIfNeeded(
      window.samples, static_cast<int>((sampleCount + kFrame - 1) / kFrame * kFrame));
  // The frames of the window's own audio; the context frame only shapes the encoder output.
  const auto actualAudioFrames =
      static_cast<int>(ASRConstants::calculateEncoderFrames(sampleCount - window.contextSamples));
  // The decoder counts frames from the first sample it is given, the context frame included, so
  // the offset is that sample's frame: a token then carries its true frame in the whole input.
  const auto globalFrameOffset =
      static_cast<int>((window.chunkStart - window.contextSamples) / kFrame);
  auto inference = manager.executeMLInferenceWithTimings(
      padded, decoderState,
      {.originalLength = static_cast<int>(sampleCount),
       .actualAudioFrames = actualAudioFrames,
       .contextFrameAdjustment = window.contextSamples / kFrame,
       .isLastChunk = window.isLastChunk,
       .globalFrameOffset = globalFrameOffset},
      stopToken);
  // An empty hypothesis or a zero-length encoder output produces no tokens for this window.
  if (inference.hypothesis.isEmpty() || inference.encoderSequenceLength == 0) return {};
  return {std::move(inference.hypothesis.ySequence), std::move(inference.hypothesis.timestamps),
          std::move(inference.hypothesis.tokenConfidences)};
}

std::vector<float> ChunkProcessor::readSamples(int64_t offset, int64_t count) const {
  // A negative count gives an empty buffer. Otherwise the buffer starts zero-filled before the
  // source copies into it.
  std::vector<float> samples(static_cast<size_t>(std::max<int64_t>(count, 0)), 0.0f);
  sampleSource_->copySamples(samples.data(), offset, count);
  return samples;
}

}  // namespace velnor

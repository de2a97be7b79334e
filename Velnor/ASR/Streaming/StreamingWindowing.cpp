/*
 * append() grows the sample buffer. nextWindow() and nextFlushWindow() only look at the next
 * window without changing any state. advance() commits that window, moving the centre cursor and
 * trimming samples. A caller must advance past each window it takes, or the same window comes back
 * again.
 */
#include "Velnor/ASR/Streaming/StreamingWindowing.h"

#include <algorithm>

#include "Velnor/ASR/ASRConstants.h"

namespace velnor {

StreamingWindowing::StreamingWindowing(const Sizes& sizes)
    : chunkSamples_(sizes.chunkSamples),
      leftContextSamples_(sizes.leftContextSamples),
      rightContextSamples_(sizes.rightContextSamples),
      gridSamples_(sizes.gridSamples) {}

void StreamingWindowing::append(std::span<const float> samples) {
  sampleBuffer_.insert(sampleBuffer_.end(), samples.begin(), samples.end());
}

double StreamingWindowing::receivedSeconds() const {
  // Positions count samples at 16 kHz, so 24000 received samples read as 1.5 s.
  return static_cast<double>(receivedEnd()) / 16000.0;
}

int64_t StreamingWindowing::windowStart(int64_t centreStart) const {
  // The start is clamped at 0, so early windows just get less left context, and then rounded down.
  // For example, a centre at 16000 with left 4000 and grid 1280 gives 12000, which becomes 11520.
  return onGrid(std::max<int64_t>(0, centreStart - leftContextSamples_));
}

int64_t StreamingWindowing::nextCentreEnd() const {
  // With chunk 2000 and grid 1280, the centres end at 1280, 3840, 5120, 7680, so the lengths
  // alternate between 1280 and 2560. The second term guarantees one grid step: with chunk 500,
  // onGrid(500) is 0, so the centre ends at start + 1280.
  return std::max(onGrid((chunksTaken_ + 1) * chunkSamples_),
                  nextWindowCenterStart_ + gridSamples_);
}

std::optional<StreamingWindow> StreamingWindowing::nextWindow() const {
  const int64_t centreEnd = nextCentreEnd();
  const int64_t end = centreEnd + rightContextSamples_;
  // Nothing is returned until the whole right context has arrived, so live windows trail the audio
  // by that much.
  if (receivedEnd() < end) return std::nullopt;
  return makeWindow(windowStart(nextWindowCenterStart_), end, centreEnd - nextWindowCenterStart_,
                    false);
}

std::optional<StreamingWindow> StreamingWindowing::nextFlushWindow() const {
  const int64_t received = receivedEnd();
  if (nextWindowCenterStart_ >= received) return std::nullopt;
  // The tail piece is capped by both the regular centre end and the received end. It is flagged as
  // last once it reaches the received end.
  const int64_t piece =
      std::min(nextCentreEnd() - nextWindowCenterStart_, received - nextWindowCenterStart_);
  const int64_t end = nextWindowCenterStart_ + piece;
  return makeWindow(windowStart(nextWindowCenterStart_), end, piece, end >= received);
}

std::optional<StreamingWindow> StreamingWindowing::makeWindow(int64_t start, int64_t end,
                                                              int64_t centreLength,
                                                              bool isLastChunk) const {
  // Indices become buffer-relative here. from is clamped at 0, so a start before the oldest kept
  // sample takes what remains.
  const int64_t from = std::max<int64_t>(start - bufferStartIndex_, 0);
  const int64_t to = end - bufferStartIndex_;
  // No window is made when its end lies beyond the buffered samples or the range is empty.
  if (bufferedSampleCount() < to || from >= to) return std::nullopt;
  StreamingWindow window;
  window.samples.assign(sampleBuffer_.begin() + from, sampleBuffer_.begin() + to);
  window.startSample = start;
  window.centreLength = centreLength;
  window.isLastChunk = isLastChunk;
  return window;
}

void StreamingWindowing::advance(const StreamingWindow& window) {
  nextWindowCenterStart_ += window.centreLength;
  ++chunksTaken_;
  const int64_t keepFrom = windowStart(nextWindowCenterStart_);
  // Samples before the next window's start are no longer needed. They are erased only when the
  // buffer holds them, and bufferStartIndex_ moves by the same amount so receivedEnd() is
  // unchanged.
  const int64_t drop = std::max<int64_t>(0, keepFrom - bufferStartIndex_);
  if (drop >= 1 && bufferedSampleCount() >= drop) {
    sampleBuffer_.erase(sampleBuffer_.begin(), sampleBuffer_.begin() + drop);
    bufferStartIndex_ += drop;
  }
}

std::vector<int> StreamingWindowing::applyGlobalFrameOffset(std::vector<int> frames,
                                                            int64_t windowStartSample) {
  // Integer division drops the remainder: a start of 12800 shifts every frame by 10, while 12000
  // shifts by 9. An offset of 0 returns the frames untouched.
  const auto offset = static_cast<int>(windowStartSample / ASRConstants::samplesPerEncoderFrame);
  if (offset == 0) return frames;
  for (int& frame : frames) frame += offset;
  return frames;
}

}  // namespace velnor

#include "Velnor/ASR/Streaming/StreamingWindowing.h"

#include <algorithm>

#include "Velnor/ASR/ASRConstants.h"

namespace velnor {

StreamingWindowing::StreamingWindowing(int64_t chunkSamples, int64_t leftContextSamples,
                                       int64_t rightContextSamples)
    : chunkSamples_(chunkSamples),
      leftContextSamples_(leftContextSamples),
      rightContextSamples_(rightContextSamples) {}

void StreamingWindowing::append(std::span<const float> samples) {
  sampleBuffer_.insert(sampleBuffer_.end(), samples.begin(), samples.end());
}

double StreamingWindowing::receivedSeconds() const {
  return static_cast<double>(receivedEnd()) / 16000.0;
}

std::optional<StreamingWindow> StreamingWindowing::nextWindow() const {
  const int64_t end = nextWindowCenterStart_ + chunkSamples_ + rightContextSamples_;
  if (receivedEnd() < end) return std::nullopt;
  const int64_t start = std::max<int64_t>(0, nextWindowCenterStart_ - leftContextSamples_);
  return makeWindow(start, end, chunkSamples_, false);
}

std::optional<StreamingWindow> StreamingWindowing::nextFlushWindow() const {
  const int64_t received = receivedEnd();
  if (nextWindowCenterStart_ >= received) return std::nullopt;
  const int64_t piece = std::min(chunkSamples_, received - nextWindowCenterStart_);
  const int64_t start = std::max<int64_t>(0, nextWindowCenterStart_ - leftContextSamples_);
  const int64_t end = nextWindowCenterStart_ + piece;
  return makeWindow(start, end, piece, end >= received);
}

std::optional<StreamingWindow> StreamingWindowing::makeWindow(int64_t start, int64_t end,
                                                              int64_t centreLength,
                                                              bool isLastChunk) const {
  const int64_t from = std::max<int64_t>(start - bufferStartIndex_, 0);
  const int64_t to = end - bufferStartIndex_;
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
  const int64_t keepFrom = std::max<int64_t>(0, nextWindowCenterStart_ - leftContextSamples_);
  const int64_t drop = std::max<int64_t>(0, keepFrom - bufferStartIndex_);
  if (drop >= 1 && bufferedSampleCount() >= drop) {
    sampleBuffer_.erase(sampleBuffer_.begin(), sampleBuffer_.begin() + drop);
    bufferStartIndex_ += drop;
  }
}

std::vector<int> StreamingWindowing::applyGlobalFrameOffset(std::vector<int> frames,
                                                            int64_t windowStartSample) {
  const auto offset = static_cast<int>(windowStartSample / ASRConstants::samplesPerEncoderFrame);
  if (offset == 0) return frames;
  for (int& frame : frames) frame += offset;
  return frames;
}

}  // namespace velnor

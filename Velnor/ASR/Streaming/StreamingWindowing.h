#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velnor {

// One window of live audio to recognise.
struct StreamingWindow {
  std::vector<float> samples;
  int64_t startSample = 0;   // position of samples[0]
  int64_t centreLength = 0;  // new audio this window adds; the centre advances by it
  bool isLastChunk = false;
};

// Cuts the live 16 kHz samples into overlapping windows: each window is a centre of new audio
// (the chunk) with up to leftContext samples before it and rightContext samples after it.
// Positions count samples from the first one received and only grow. The buffer keeps only what
// later windows still need, so it never holds much more than one window plus one input buffer.
//
// Windows start and centres end on a grid (the encoder's frames): a window starting between two
// frames would be heard shifted by part of a frame, and a centre ending inside a frame would have
// that frame decoded with only part of its audio. The n-th centre ends on the grid line at or
// before n chunks, so a chunk that is no whole number of grid steps alternates between the
// neighbouring lengths and keeps its length on average; a chunk shorter than one step takes one.
class StreamingWindowing {
 public:
  struct Sizes {
    int64_t chunkSamples = 0;
    int64_t leftContextSamples = 0;
    int64_t rightContextSamples = 0;
    int64_t gridSamples = 1;
  };

  // Expects a chunk and a grid of at least one sample and no negative sizes (the settings are
  // validated).
  explicit StreamingWindowing(const Sizes& sizes);

  void append(std::span<const float> samples);

  // The next window once its centre and right context have arrived; nothing otherwise.
  std::optional<StreamingWindow> nextWindow() const;
  // After the input ended: the next piece of the tail (at most one chunk, with left context and
  // no right context), flagged as the last chunk when it reaches the end; nothing when all is
  // recognised.
  std::optional<StreamingWindow> nextFlushWindow() const;
  // Moves the centre on past a window (recognised or not) and drops samples no window needs.
  void advance(const StreamingWindow& window);

  // Position just past the last sample received.
  int64_t receivedEnd() const { return bufferStartIndex_ + bufferedSampleCount(); }
  // All audio received so far, in seconds.
  double receivedSeconds() const;
  int64_t bufferStartIndex() const { return bufferStartIndex_; }
  int64_t nextWindowCenterStart() const { return nextWindowCenterStart_; }
  int64_t bufferedSampleCount() const { return static_cast<int64_t>(sampleBuffer_.size()); }

  // Frame indices counted from a window's first sample, turned into indices counted from
  // position 0: shifted by whole encoder frames (the start divided by 1280, remainder dropped).
  static std::vector<int> applyGlobalFrameOffset(std::vector<int> frames,
                                                 int64_t windowStartSample);

 private:
  std::optional<StreamingWindow> makeWindow(int64_t start, int64_t end, int64_t centreLength,
                                            bool isLastChunk) const;
  int64_t onGrid(int64_t position) const { return position / gridSamples_ * gridSamples_; }
  int64_t windowStart(int64_t centreStart) const;
  int64_t nextCentreEnd() const;

  int64_t chunkSamples_;
  int64_t leftContextSamples_;
  int64_t rightContextSamples_;
  int64_t gridSamples_;
  int64_t chunksTaken_ = 0;
  std::vector<float> sampleBuffer_;
  int64_t bufferStartIndex_ = 0;
  int64_t nextWindowCenterStart_ = 0;
};

}  // namespace velnor

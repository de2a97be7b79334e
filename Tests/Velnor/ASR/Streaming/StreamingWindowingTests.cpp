/*
 * Checks how incoming audio is cut into overlapping windows: a centre chunk with left context
 * before it and right context after. A window is handed out only once the audio up to its end has
 * arrived, and advance moves the next centre on and drops samples no later window needs. With a
 * grid, window starts and centre ends fall on multiples of the grid step. Flushing cuts what
 * follows the last centre.
 */
#include "Velnor/ASR/Streaming/StreamingWindowing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace velnor {
namespace {

struct Cut {
  int64_t start;
  int64_t end;
  bool isLastChunk;
  bool operator==(const Cut&) const = default;
};

void PrintTo(const Cut& cut, std::ostream* out) {
  *out << "[" << cut.start << ", " << cut.end << (cut.isLastChunk ? ") last" : ")");
}

// Sample values equal to their position, so every window shows where it was cut from.
std::vector<float> positions(int64_t from, int64_t to) {
  std::vector<float> samples(static_cast<size_t>(to - from));
  std::iota(samples.begin(), samples.end(), static_cast<float>(from));
  return samples;
}

// Checks the first and last sample values against the window's position, so a window cut from the
// wrong place in the buffer fails even when its length is right.
Cut cutOf(const StreamingWindow& window) {
  const auto end = window.startSample + static_cast<int64_t>(window.samples.size());
  EXPECT_EQ(window.samples.front(), static_cast<float>(window.startSample));
  EXPECT_EQ(window.samples.back(), static_cast<float>(end - 1));
  return {window.startSample, end, window.isLastChunk};
}

// Drives the windowing as the recogniser does: append, then every complete window.
class Driver {
 public:
  Driver(int64_t chunk, int64_t left, int64_t right, int64_t grid = 1)
      : windowing_({.chunkSamples = chunk,
                    .leftContextSamples = left,
                    .rightContextSamples = right,
                    .gridSamples = grid}) {}

  std::vector<Cut> append(int64_t count) {
    const auto samples = positions(received_, received_ + count);
    received_ += count;
    windowing_.append(samples);
    std::vector<Cut> cuts;
    // Loops because one append can complete several windows. Advancing after each one moves the
    // centre on so the next can be offered.
    while (const auto window = windowing_.nextWindow()) {
      cuts.push_back(cutOf(*window));
      windowing_.advance(*window);
    }
    return cuts;
  }

  std::vector<Cut> flush() {
    std::vector<Cut> cuts;
    while (const auto window = windowing_.nextFlushWindow()) {
      cuts.push_back(cutOf(*window));
      windowing_.advance(*window);
    }
    return cuts;
  }

  const StreamingWindowing& windowing() const { return windowing_; }

 private:
  StreamingWindowing windowing_;
  int64_t received_ = 0;
};

TEST(StreamingWindowingTest, DictationSettingsCutWholeSecondsWithTwoSecondsBefore) {
  Driver driver(16000, 32000, 0);
  struct Step {
    int64_t receivedEnd;
    Cut window;
    int64_t centreAfter;
    int64_t keptFrom;
  };
  // Each window starts 32000 before its centre, clamped at 0, and ends with its centre. Afterwards
  // the buffer is kept from 32000 before the next centre; for example, a next centre at 64000
  // keeps from 32000.
  const std::vector<Step> steps = {
      {16000, {0, 16000, false}, 16000, 0},         {32000, {0, 32000, false}, 32000, 0},
      {48000, {0, 48000, false}, 48000, 16000},     {64000, {16000, 64000, false}, 64000, 32000},
      {80000, {32000, 80000, false}, 80000, 48000},
  };
  int64_t received = 0;
  for (const auto& step : steps) {
    // One sample short of a window's end cuts nothing; the next single sample cuts exactly that
    // window.
    EXPECT_TRUE(driver.append(step.receivedEnd - received - 1).empty()) << step.receivedEnd;
    EXPECT_EQ(driver.append(1), std::vector<Cut>{step.window}) << step.receivedEnd;
    received = step.receivedEnd;
    EXPECT_EQ(driver.windowing().nextWindowCenterStart(), step.centreAfter);
    EXPECT_EQ(driver.windowing().bufferStartIndex(), step.keptFrom);
  }
  EXPECT_TRUE(driver.append(10000).empty());
  // The 10000 samples after the centre at 80000 flush as one last window carrying its 32000 of
  // left context, from 48000.
  EXPECT_EQ(driver.flush(), (std::vector<Cut>{{48000, 90000, true}}));
  EXPECT_TRUE(driver.flush().empty());
}

// On the encoder's grid of 1280 samples a chunk of 1 s (12.5 frames) alternates between 12 and
// 13 frames: every window starts and every centre ends on a frame, and the centres still end
// on whole seconds every other window.
TEST(StreamingWindowingTest, DictationSettingsOnTheFrameGrid) {
  Driver driver(16000, 32000, 0, 1280);
  EXPECT_TRUE(driver.append(15359).empty());
  // The first centre ends at 15360, which is 16000 rounded down to 12 frames of 1280. The third
  // ends at 47360, which is 48000 rounded down to 37 frames. Each window still starts 32000 before
  // its centre.
  EXPECT_EQ(driver.append(1), (std::vector<Cut>{{0, 15360, false}}));
  EXPECT_EQ(driver.append(96000 - 15360), (std::vector<Cut>{{0, 32000, false},
                                                            {0, 47360, false},
                                                            {15360, 64000, false},
                                                            {32000, 79360, false},
                                                            {47360, 96000, false}}));
  EXPECT_EQ(driver.windowing().nextWindowCenterStart(), 96000);
  EXPECT_EQ(driver.windowing().bufferStartIndex(), 64000);
  EXPECT_TRUE(driver.append(10000).empty());
  EXPECT_EQ(driver.flush(), (std::vector<Cut>{{64000, 106000, true}}));
}

TEST(StreamingWindowingTest, ChunkShorterThanOneGridStepTakesOneStep) {
  Driver driver(500, 0, 0, 1280);
  // A 500-sample chunk is less than one grid step, so each centre is one full step of 1280. The
  // 440 samples after 2560 wait for the flush.
  EXPECT_EQ(driver.append(3000), (std::vector<Cut>{{0, 1280, false}, {1280, 2560, false}}));
  EXPECT_EQ(driver.flush(), (std::vector<Cut>{{2560, 3000, true}}));
}

TEST(StreamingWindowingTest, FlushEdgesOfTheFirstSecond) {
  Driver justShort(16000, 32000, 0);
  EXPECT_TRUE(justShort.append(15999).empty());
  EXPECT_EQ(justShort.flush(), (std::vector<Cut>{{0, 15999, true}}));

  // Audio ending where the next centre would begin leaves nothing to flush, and no window is
  // ever flagged as the last chunk.
  Driver exact(16000, 32000, 0);
  EXPECT_EQ(exact.append(32000), (std::vector<Cut>{{0, 16000, false}, {0, 32000, false}}));
  EXPECT_TRUE(exact.flush().empty());

  Driver nothing(16000, 32000, 0);
  EXPECT_TRUE(nothing.flush().empty());
}

TEST(StreamingWindowingTest, OneLargeAppendCutsEveryCompleteWindowInOrder) {
  Driver driver(16000, 32000, 0);
  // One 64000-sample append gives the same four windows, in order, as appending a second at a
  // time.
  EXPECT_EQ(driver.append(64000),
            (std::vector<Cut>{
                {0, 16000, false}, {0, 32000, false}, {0, 48000, false}, {16000, 64000, false}}));
}

TEST(StreamingWindowingTest, RightContextDelaysWindowsAndTheTailFlushesInChunks) {
  Driver driver(16000, 8000, 8000);
  EXPECT_TRUE(driver.append(23999).empty());
  // The first window needs its 8000 samples of right context, so it comes at 24000, not at its
  // centre's end of 16000.
  EXPECT_EQ(driver.append(1), (std::vector<Cut>{{0, 24000, false}}));
  EXPECT_EQ(driver.append(16000), (std::vector<Cut>{{8000, 40000, false}}));
  // This reaches 55000, short of the 56000 that the window with centre 32000 to 48000 needs. In
  // the flush that window ends at its centre, 48000, with no right context.
  EXPECT_TRUE(driver.append(15000).empty());
  // 23000 samples after the centre at 32000: one full chunk, then the last 7000.
  EXPECT_EQ(driver.flush(), (std::vector<Cut>{{24000, 48000, false}, {40000, 55000, true}}));
}

TEST(StreamingWindowingTest, BufferStaysBoundedByOneWindowAndOneInputBuffer) {
  Driver driver(16000, 32000, 0);
  int64_t largest = 0;
  for (int buffer = 0; buffer < 200; ++buffer) {
    driver.append(1365);
    largest = std::max(largest, driver.windowing().bufferedSampleCount());
  }
  // The buffer holds at most the 32000 left context plus the 16000 chunk, plus one 1365-sample
  // append that arrived before the window was cut.
  EXPECT_LE(largest, 48000 + 1365);
  EXPECT_EQ(driver.windowing().receivedEnd(), 200 * 1365);
  EXPECT_DOUBLE_EQ(driver.windowing().receivedSeconds(), 200 * 1365 / 16000.0);
}

TEST(StreamingWindowingTest, WindowsAdvanceByTheChunkAlsoWithoutLeftContext) {
  Driver driver(1, 0, 0);
  EXPECT_EQ(driver.append(3), (std::vector<Cut>{{0, 1, false}, {1, 2, false}, {2, 3, false}}));
  EXPECT_EQ(driver.windowing().bufferedSampleCount(), 0);
}

TEST(StreamingWindowingTest, GlobalFrameOffsetDropsTheRemainder) {
  struct Case {
    int64_t windowStart;
    std::vector<int> frames;
    std::vector<int> shifted;
  };
  const std::vector<Case> cases = {
      {0, {0, 3, 7}, {0, 3, 7}}, {1279, {5}, {5}},   {16000, {0, 3}, {12, 15}},
      {32000, {1, 2}, {26, 27}}, {48000, {0}, {37}}, {16000, {}, {}},
  };
  for (const auto& [windowStart, frames, shifted] : cases) {
    // The cases fit an offset of windowStart divided by 1280 and rounded down: 16000 gives 12,
    // 32000 gives 25, 48000 gives 37, and 1279 gives none.
    EXPECT_EQ(StreamingWindowing::applyGlobalFrameOffset(frames, windowStart), shifted)
        << windowStart;
  }
}

}  // namespace
}  // namespace velnor

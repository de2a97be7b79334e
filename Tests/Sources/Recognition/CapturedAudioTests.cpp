// Each captured buffer gives a level and 16 kHz samples picked from its first channel.

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "Sources/Recognition/CapturedAudio.h"
#include "Tests/Support/App/FakeAudioCapture.h"

namespace {

using murmel::CapturedAudio;
using platform::AudioCommonFormat;
using platform::AudioFormat;
using testsupport::FakeAudioCapture;

// Sample i holds the value i in the first channel and -1 in every other.
std::shared_ptr<platform::PcmBuffer> indexedBuffer(double sampleRate, uint32_t frames,
                                                   uint32_t channels = 2) {
  // Float32 without interleaving: every sample starts at -1, and the first channel is then
  // overwritten with 0, 1, 2 and so on. Each picked value therefore names the frame it came from,
  // and a -1 would show another channel leaking in.
  AudioFormat format(AudioCommonFormat::pcmFormatFloat32, sampleRate, channels, false);
  std::vector<float> samples(frames, -1.0f);
  auto buffer = FakeAudioCapture::makeBuffer(format, samples);
  std::iota(buffer->floatChannelData()[0], buffer->floatChannelData()[0] + frames, 0.0f);
  return buffer;
}

TEST(CapturedAudioTest, PicksSamplesAt16kHzFromEachBuffer) {
  struct Row {
    const char* name;
    double sampleRate;
    size_t count;
    std::vector<float> first;  // the first picked indices
    float last;
  };
  // The rows fit picked index = floor(i × rate / 16000) and count = floor(4096 × 16000 / rate). At
  // 44.1 kHz the step is 2.75625, so i = 5 picks frame 13 and 1486 samples come out. At 8 kHz the
  // step is 0.5, so each frame is taken twice. 16000.5 Hz is copied whole, while 16001 Hz loses
  // one sample.
  for (const Row& row : std::vector<Row>{
           {"48 kHz", 48000, 1365, {0, 3, 6}, 4092},
           {"44.1 kHz", 44100, 1486, {0, 2, 5, 8, 11, 13}, 4093},
           {"24 kHz", 24000, 2730, {0, 1, 3, 4, 6}, 4093},
           {"8 kHz repeats every sample", 8000, 8192, {0, 0, 1, 1, 2, 2}, 4095},
           {"16001 Hz is reduced", 16001, 4095, {0, 1, 2}, 4094},
           {"16000.5 Hz is copied", 16000.5, 4096, {0, 1, 2}, 4095},
           {"16 kHz is copied", 16000, 4096, {0, 1, 2}, 4095},
       }) {
    SCOPED_TRACE(row.name);
    // The first value shows that appending keeps what the vector already held.
    std::vector<float> samples = {-7.0f};  // what the buffer held before stays first
    ASSERT_TRUE(CapturedAudio::appendAt16kHz(*indexedBuffer(row.sampleRate, 4096), row.sampleRate,
                                             samples));
    ASSERT_EQ(samples.size(), row.count + 1);
    EXPECT_EQ(samples[0], -7.0f);
    EXPECT_EQ(std::vector<float>(samples.begin() + 1, samples.begin() + 1 + row.first.size()),
              row.first);
    EXPECT_EQ(samples.back(), row.last);
  }
}

TEST(CapturedAudioTest, StartsPickingAfreshInEveryBuffer) {
  std::vector<float> samples;
  auto buffer = indexedBuffer(44100, 4096, 1);
  CapturedAudio::appendAt16kHz(*buffer, 44100, samples);
  CapturedAudio::appendAt16kHz(*buffer, 44100, samples);
  ASSERT_EQ(samples.size(), 2 * 1486u);
  // The second buffer starts again at frame 0, and its next pick is floor(2.75625) = 2; no
  // fractional position is carried over from the first buffer.
  EXPECT_EQ(samples[1486], 0.0f);
  EXPECT_EQ(samples[1487], 2.0f);
}

TEST(CapturedAudioTest, LevelIsTheRootMeanSquareOfTheFirstChannel) {
  AudioFormat stereo(AudioCommonFormat::pcmFormatFloat32, 48000, 2, false);
  auto half = FakeAudioCapture::makeBuffer(stereo, std::vector<float>(4096, 0.5f));
  std::fill_n(half->floatChannelData()[1], 4096, 1.0f);  // other channels do not count
  // The second channel is all 1.0, yet the level stays 0.5, the RMS of the first channel alone.
  EXPECT_EQ(CapturedAudio::level(*half), 0.5f);

  auto alternating = FakeAudioCapture::makeBuffer(stereo, {0.3f, -0.3f, 0.4f, -0.4f});
  // The mean of squares is (0.09 + 0.09 + 0.16 + 0.16) / 4 = 0.125, and its root is the level.
  EXPECT_NEAR(*CapturedAudio::level(*alternating), std::sqrt(0.125f), 1e-7);

  auto empty = FakeAudioCapture::makeBuffer(stereo, {});
  // An empty float buffer counts as silence: its level is 0 rather than no level, and appending it
  // succeeds while adding nothing.
  EXPECT_EQ(CapturedAudio::level(*empty), 0.0f);
  std::vector<float> samples;
  EXPECT_TRUE(CapturedAudio::appendAt16kHz(*empty, 48000, samples));
  EXPECT_TRUE(samples.empty());
}

TEST(CapturedAudioTest, BufferWithoutFloatSamplesGivesNothing) {
  AudioFormat integers(AudioCommonFormat::pcmFormatInt16, 16000, 1, false);
  auto buffer = platform::PcmBuffer::make(integers, 4096);
  buffer->setFrameLength(4096);
  std::vector<float> samples;
  // Without float channel data there is no level, nothing is appended, and the append reports
  // failure.
  EXPECT_EQ(CapturedAudio::level(*buffer), std::nullopt);
  EXPECT_FALSE(CapturedAudio::appendAt16kHz(*buffer, 16000, samples));
  EXPECT_TRUE(samples.empty());
}

TEST(CapturedAudioTest, InterleavedBufferReadsItsFirstChannel) {
  AudioFormat interleaved(AudioCommonFormat::pcmFormatFloat32, 16000, 2, true);
  auto buffer = FakeAudioCapture::makeBuffer(interleaved, {1, 2, 3});
  // In an interleaved buffer the first data pointer holds the frames one after another, so reading
  // steps by the channel count and the 9 at position 1 is never picked.
  buffer->floatChannelData()[0][1] = 9;  // second channel of the first frame
  std::vector<float> samples;
  CapturedAudio::appendAt16kHz(*buffer, 16000, samples);
  EXPECT_EQ(samples, (std::vector<float>{1, 2, 3}));
}

}  // namespace

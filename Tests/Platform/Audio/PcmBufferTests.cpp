/*
 * Checks PcmBuffer, a block of samples in one AudioFormat with a fixed frame capacity. make()
 * returns nullptr for unusable formats or sizes. A new buffer has length 0 and zeroed storage, and
 * it exposes channel arrays only through the accessor of its sample type. It keeps one array per
 * channel, or one shared array when interleaved, refuses a length past its capacity, and copies
 * into storage of its own.
 */
#include "Platform/Audio/PcmBuffer.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace platform {
namespace {

constexpr auto float32 = AudioCommonFormat::pcmFormatFloat32;

// Storage is zeroed across the whole capacity, even though the length starts at 0.
TEST(PcmBufferTest, NewBufferIsEmptyAndZeroFilled) {
  const auto buffer = PcmBuffer::make(AudioFormat(float32, 48000, 2, false), 4096);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->frameCapacity(), 4096u);
  EXPECT_EQ(buffer->frameLength(), 0u);
  EXPECT_EQ(buffer->format(), AudioFormat(float32, 48000, 2, false));
  for (uint32_t channel = 0; channel < 2; ++channel) {
    for (uint32_t frame = 0; frame < 4096; ++frame) {
      ASSERT_EQ(buffer->floatChannelData()[channel][frame], 0.0f);
    }
  }
}

TEST(PcmBufferTest, OnlyTheFormatsSampleTypeHasChannelData) {
  const AudioCommonFormat formats[] = {float32, AudioCommonFormat::pcmFormatFloat64,
                                       AudioCommonFormat::pcmFormatInt16,
                                       AudioCommonFormat::pcmFormatInt32};
  for (AudioCommonFormat format : formats) {
    const auto buffer = PcmBuffer::make(AudioFormat(format, 16000, 1, false), 8);
    ASSERT_NE(buffer, nullptr);
    // Each accessor returns null unless it matches the format's sample type, so asking an int16
    // buffer for floats gives nullptr rather than reinterpreted bytes.
    EXPECT_EQ(buffer->floatChannelData() != nullptr, format == float32);
    EXPECT_EQ(buffer->channelData<double>() != nullptr,
              format == AudioCommonFormat::pcmFormatFloat64);
    EXPECT_EQ(buffer->int16ChannelData() != nullptr, format == AudioCommonFormat::pcmFormatInt16);
    EXPECT_EQ(buffer->int32ChannelData() != nullptr, format == AudioCommonFormat::pcmFormatInt32);
  }
}

TEST(PcmBufferTest, ChannelsOwnSeparateArraysUnlessInterleaved) {
  const auto split = PcmBuffer::make(AudioFormat(float32, 16000, 3, false), 100);
  EXPECT_EQ(split->bufferCount(), 3u);
  EXPECT_EQ(split->stride(), 1u);
  // All channels are written before any is read back, so arrays that overlapped would show up as
  // overwritten values.
  for (uint32_t channel = 0; channel < 3; ++channel) {
    for (uint32_t frame = 0; frame < 100; ++frame) {
      split->floatChannelData()[channel][frame] = static_cast<float>(channel * 1000 + frame);
    }
  }
  for (uint32_t channel = 0; channel < 3; ++channel) {
    EXPECT_EQ(split->floatChannelData()[channel][0], channel * 1000.0f);
    EXPECT_EQ(split->floatChannelData()[channel][99], channel * 1000.0f + 99);
  }

  const auto interleaved = PcmBuffer::make(AudioFormat(float32, 16000, 3, true), 100);
  EXPECT_EQ(interleaved->bufferCount(), 1u);
  EXPECT_EQ(interleaved->stride(), 3u);
  // Interleaved, the one array holds frames × channels samples, and index 299 is frame 99 × 3 +
  // channel 2.
  interleaved->floatChannelData()[0][299] = 1.0f;  // the last channel of the last frame
  EXPECT_EQ(interleaved->floatChannelData()[0][299], 1.0f);
}

TEST(PcmBufferTest, MakeFailsForUnusableFormatsAndSizes) {
  struct Case {
    const char* name;
    AudioFormat format;
    uint32_t frameCapacity;
  };
  const auto maxFrames = std::numeric_limits<uint32_t>::max();
  // Too many channels is refused even at capacity 0, when there are no bytes to allocate.
  // Interleaved 8-channel float64 at the largest frame count asks for 64 × (2^32 − 1) bytes. One
  // float frame beyond maxByteCount / 4 is refused as well.
  const Case cases[] = {
      {"no channels", AudioFormat(float32, 16000, 0, false), 16},
      {"too many channels", AudioFormat(float32, 16000, PcmBuffer::maxChannelCount + 1, false), 0},
      {"too many bytes", AudioFormat(AudioCommonFormat::pcmFormatFloat64, 16000, 8, true),
       maxFrames},
      {"just over the limit", AudioFormat(float32, 16000, 1, false),
       static_cast<uint32_t>(PcmBuffer::maxByteCount / sizeof(float) + 1)},
  };
  for (const Case& entry : cases) {
    EXPECT_EQ(PcmBuffer::make(entry.format, entry.frameCapacity), nullptr) << entry.name;
  }
  // Formats with a sample rate of 0 exist (a device without input reports one); a buffer only
  // holds samples, so it can be made.
  EXPECT_NE(PcmBuffer::make(AudioFormat(float32, 0, 1, false), 16), nullptr);
  // A capacity of 0 still makes a usable, empty buffer.
  EXPECT_NE(PcmBuffer::make(AudioFormat(float32, 16000, 1, false), 0), nullptr);
}

TEST(PcmBufferTest, FrameLengthCannotExceedCapacity) {
  const auto buffer = PcmBuffer::make(AudioFormat(float32, 16000, 1, false), 10);
  buffer->setFrameLength(10);
  EXPECT_EQ(buffer->frameLength(), 10u);
  // A refused length throws std::out_of_range and leaves the previous length in place.
  EXPECT_THROW(buffer->setFrameLength(11), std::out_of_range);
  EXPECT_EQ(buffer->frameLength(), 10u);
}

TEST(PcmBufferTest, CopyIsIndependent) {
  const auto original =
      PcmBuffer::make(AudioFormat(AudioCommonFormat::pcmFormatInt16, 44100, 2, false), 64);
  original->int16ChannelData()[1][63] = 1234;
  original->setFrameLength(40);

  const auto copy = original->copy();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->format(), original->format());
  EXPECT_EQ(copy->frameCapacity(), 64u);
  EXPECT_EQ(copy->frameLength(), 40u);
  // The sample at frame 63 lies past the length of 40 yet is copied, so the copy takes the whole
  // capacity, not just the length.
  EXPECT_EQ(copy->int16ChannelData()[1][63], 1234);

  // Writing to the copy leaves the original unchanged, so the two buffers keep separate storage.
  copy->int16ChannelData()[1][63] = 7;
  EXPECT_EQ(original->int16ChannelData()[1][63], 1234);
}

}  // namespace
}  // namespace platform

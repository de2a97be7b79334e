/*
 * Checks AudioFormat's frame size and its equality. bytesPerFrame counts one sample array: with 3
 * channels, a split int16 format gives 2 bytes (one sample), while an interleaved one gives 3 × 2
 * = 6 (one sample per channel). Equality compares sample type, rate, channel count and layout
 * exactly, so 16000 and 16000.5 differ.
 */
#include "Platform/Audio/AudioFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace platform {
namespace {

TEST(AudioFormatTest, BytesPerFrameCountOneSampleArray) {
  struct Case {
    AudioCommonFormat commonFormat;
    bool interleaved;
    std::size_t expected;
  };
  const Case cases[] = {
      {AudioCommonFormat::pcmFormatInt16, false, 2},
      {AudioCommonFormat::pcmFormatInt16, true, 6},
      {AudioCommonFormat::pcmFormatInt32, false, 4},
      {AudioCommonFormat::pcmFormatInt32, true, 12},
      {AudioCommonFormat::pcmFormatFloat32, false, 4},
      {AudioCommonFormat::pcmFormatFloat32, true, 12},
      {AudioCommonFormat::pcmFormatFloat64, false, 8},
      {AudioCommonFormat::pcmFormatFloat64, true, 24},
  };
  for (const Case& entry : cases) {
    // Every case has 3 channels, so only sample type and layout change the result; the rate of
    // 44100 plays no part.
    EXPECT_EQ(AudioFormat(entry.commonFormat, 44100, 3, entry.interleaved).bytesPerFrame(),
              entry.expected)
        << static_cast<int>(entry.commonFormat) << (entry.interleaved ? " interleaved" : "");
  }
}

TEST(AudioFormatTest, EqualityComparesEveryValueExactly) {
  const AudioFormat format(AudioCommonFormat::pcmFormatFloat32, 16000, 1, false);
  EXPECT_EQ(format, AudioFormat(AudioCommonFormat::pcmFormatFloat32, 16000, 1, false));
  EXPECT_NE(format, AudioFormat(AudioCommonFormat::pcmFormatFloat32, 16000.5, 1, false));
  EXPECT_NE(format, AudioFormat(AudioCommonFormat::pcmFormatFloat32, 16000, 2, false));
  EXPECT_NE(format, AudioFormat(AudioCommonFormat::pcmFormatInt16, 16000, 1, false));
  EXPECT_NE(format, AudioFormat(AudioCommonFormat::pcmFormatFloat32, 16000, 1, true));
  // A device that reports nonsense still yields a format that callers can inspect and refuse.
  const AudioFormat broken(AudioCommonFormat::pcmFormatFloat32,
                           std::numeric_limits<double>::quiet_NaN(), 0, false);
  EXPECT_TRUE(std::isnan(broken.sampleRate()));
  EXPECT_EQ(broken.channelCount(), 0u);
  // A NaN rate never compares equal, not even to itself, so a broken device format can't match any
  // format a caller asks for.
  EXPECT_NE(broken, broken);
}

}  // namespace
}  // namespace platform

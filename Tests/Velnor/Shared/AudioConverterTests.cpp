/*
 * Checks that AudioConverter turns any PCM buffer into 16 kHz mono float samples. Buffers already
 * in the target format are copied. One or two channels go through a rate converter. More than two
 * channels are averaged per frame, and the result is then picked or linearly interpolated at the
 * new rate. makeRampBuffer gives every channel and frame a distinct value, so channelMean can
 * recompute the averaging path's output exactly, while tone buffers check frequency, level and
 * length.
 */
#include "Velnor/Shared/AudioConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Tests/Support/AudioSignals.h"
#include "Tests/Support/LogCapture.h"
#include "Velnor/Shared/LogConsole.h"

namespace velnor {
namespace {

using platform::AudioCommonFormat;
using platform::AudioFormat;
using platform::PcmBuffer;
using testsupport::middle;

constexpr auto int16 = AudioCommonFormat::pcmFormatInt16;
constexpr auto int32 = AudioCommonFormat::pcmFormatInt32;
constexpr auto float32 = AudioCommonFormat::pcmFormatFloat32;
constexpr auto float64 = AudioCommonFormat::pcmFormatFloat64;

// Names each sample format for trace messages. Any format not listed comes out as "?".
std::string name(AudioCommonFormat format) {
  switch (format) {
    case int16:
      return "int16";
    case int32:
      return "int32";
    case float32:
      return "float32";
    case float64:
      return "float64";
  }
  return "?";
}

// For example, 44100 Hz stereo interleaved float32 reads "float32 44100.000000 Hz 2 ch
// interleaved", since std::to_string prints six decimals.
std::string describe(const AudioFormat& format) {
  return name(format.commonFormat()) + " " + std::to_string(format.sampleRate()) + " Hz " +
         std::to_string(format.channelCount()) + " ch" +
         (format.isInterleaved() ? " interleaved" : "");
}

// A buffer whose channel c holds the values start + c + step * frame, so that every channel and
// frame is told apart.
std::shared_ptr<PcmBuffer> makeRampBuffer(const AudioFormat& format, uint32_t frames,
                                          float step = 0.001f) {
  auto buffer = PcmBuffer::make(format, frames);
  // Sets the frame length to the full capacity, so every written frame counts as content.
  buffer->setFrameLength(frames);
  for (uint32_t frame = 0; frame < frames; ++frame) {
    for (uint32_t channel = 0; channel < format.channelCount(); ++channel) {
      // For example, with step 0.001, channel 2 at frame 10 holds 0.2 + 0.01 - 0.5 = -0.29.
      testsupport::setSample(*buffer, channel, frame, 0.1 * channel + step * frame - 0.5);
    }
  }
  return buffer;
}

// The per-frame channel mean the averaging path computes, in the same single-precision order.
float channelMean(const PcmBuffer& buffer, uint32_t frame) {
  // Adds in float one channel at a time and then multiplies by the reciprocal of the channel count
  // (0.25 for four channels) instead of dividing. This lets the tests compare with EXPECT_EQ
  // rather than a tolerance.
  float sum = 0.0f;
  for (uint32_t channel = 0; channel < buffer.format().channelCount(); ++channel) {
    sum += static_cast<float>(testsupport::sample(buffer, channel, frame));
  }
  return sum * (1.0f / static_cast<float>(buffer.format().channelCount()));
}

class AudioConverterTest : public ::testing::Test {
 protected:
  // Returns the captured text and empties the capture, so each call sees only what was logged
  // since the previous one.
  std::string logged() { return log_.takeText(); }

 private:
  testsupport::LogCapture log_;
};

// Every rate, channel count, sample format and layout the converter meets: through the straight
// copy, the rate converter (one or two channels) and the channel averaging (six channels).
TEST_F(AudioConverterTest, EveryInputFormatGivesSixteenKilohertzMono) {
  const AudioConverter converter;
  for (double rate : {8000.0, 16000.0, 22050.0, 44100.0, 48000.0, 96000.0}) {
    for (uint32_t channels : {1u, 2u, 6u}) {
      for (AudioCommonFormat sampleFormat : {int16, int32, float32, float64}) {
        for (bool interleaved : {false, true}) {
          const AudioFormat format(sampleFormat, rate, channels, interleaved);
          SCOPED_TRACE(describe(format));
          // An eighth of a second: 5512 frames at 44100 Hz, or 1000 at 8000 Hz.
          const auto frames = static_cast<uint32_t>(rate / 8);
          const auto tone = testsupport::makeToneBuffer(format, frames, 440, 0.5);
          ASSERT_TRUE(tone);

          // More than two channels take the averaging path; one or two take the rate converter, or
          // the straight copy for mono float32 at 16 kHz.
          const bool averaging = channels > 2;
          if (averaging && sampleFormat != float32) {
            // Averaging reads float samples only.
            EXPECT_THROW(converter.resampleBuffer(*tone), AudioConverterError);
            continue;
          }
          const std::vector<float> result = converter.resampleBuffer(*tone);
          const double exactLength = frames * 16000.0 / rate;
          if (averaging) {
            // The averaging path truncates frames ÷ ratio. At 22050 Hz, 2756 frames ÷ 1.378125 =
            // 1999.8, which gives 1999; at 48000 Hz, 6000 ÷ 3 gives 2000 exactly.
            const double expected = rate == 16000 ? frames : std::trunc(frames / (rate / 16000.0));
            EXPECT_EQ(result.size(), expected);
          } else {
            // The rate converter may round either way, so its length only has to be within one
            // sample of frames × 16000 ÷ rate; at 44100 Hz that is 1999.8.
            EXPECT_LE(std::abs(result.size() - exactLength), 1.0) << result.size();
          }
          // Only the middle of the result is measured, so edge effects of the conversion don't
          // count. The tone must stay at 440 Hz within 2 Hz, with a peak level of 0.5 within
          // 0.005.
          EXPECT_NEAR(testsupport::zeroCrossingFrequency(middle(result), 16000), 440, 2);
          EXPECT_NEAR(testsupport::rms(middle(result)) * std::sqrt(2.0), 0.5, 0.005);

          // The averaging path interpolates without a filter, so only the rate converter is
          // expected to suppress what lies above the new Nyquist frequency.
          if (rate > 20000 && !averaging) {
            // A 10 kHz tone lies above the 8 kHz Nyquist frequency of the output. Testing it only
            // above 20 kHz ensures the input, at 22050 Hz and up, can still represent it.
            const auto high = testsupport::makeToneBuffer(format, frames, 10000, 0.5);
            EXPECT_LT(testsupport::rms(middle(converter.resampleBuffer(*high))), 1e-3);
          }
        }
      }
    }
  }
}

TEST_F(AudioConverterTest, DefaultTargetIsSixteenKilohertzMonoFloat) {
  // The default target is 16 kHz mono non-interleaved float32, the same format the straight-copy
  // path looks for.
  EXPECT_EQ(AudioConverter().targetFormat(), AudioFormat(float32, 16000.0, 1, false));
}

TEST_F(AudioConverterTest, TargetFormatBufferIsCopiedSampleForSample) {
  const auto buffer = makeRampBuffer(AudioFormat(float32, 16000, 1, false), 1000);
  const std::vector<float> result = AudioConverter().resampleBuffer(*buffer);
  // Reads channel 0 of the non-interleaved float buffer. The result must equal it exactly, with no
  // rounding from a conversion.
  const float* samples = buffer->floatChannelData()[0];
  EXPECT_EQ(result, std::vector<float>(samples, samples + 1000));
}

TEST_F(AudioConverterTest, IntegerSamplesAtTargetRateBecomeFloats) {
  const auto buffer =
      testsupport::makeToneBuffer(AudioFormat(int16, 16000, 1, false), 1600, 440, 0.5);
  const std::vector<float> result = AudioConverter().resampleBuffer(*buffer);
  ASSERT_EQ(result.size(), 1600u);
  // Only frames 160 to 1439 are compared, leaving out 10 ms at each end. Each must be within 1e-3
  // of the int16 sample read back as a float.
  for (uint32_t frame = 160; frame < 1440; ++frame) {
    EXPECT_NEAR(result[frame], testsupport::sample(*buffer, 0, frame), 1e-3) << frame;
  }
}

TEST_F(AudioConverterTest, EmptyBufferGivesEmptyResultOnEveryPath) {
  // One format per path, including the averaging path with integer samples, which throws once the
  // buffer holds frames.
  const std::vector<AudioFormat> formats = {
      AudioFormat(float32, 16000, 1, false),  // straight copy
      AudioFormat(int16, 16000, 1, false),    // rate converter, same rate
      AudioFormat(float32, 48000, 2, false),  // rate converter
      AudioFormat(float32, 48000, 4, false),  // averaging with interpolation
      AudioFormat(float32, 16000, 4, true),   // averaging only
      AudioFormat(int16, 48000, 6, false),    // averaging, which cannot read integers
  };
  for (const AudioFormat& format : formats) {
    SCOPED_TRACE(describe(format));
    const auto buffer = PcmBuffer::make(format, 64);
    // make reserves room for 64 frames, but the frame length is never set. Each format, even
    // six-channel int16, must give an empty result rather than an error. The second constructor
    // argument turns on the debug lines.
    EXPECT_TRUE(AudioConverter(std::nullopt, true).resampleBuffer(*buffer).empty());
  }
  // Even with debug lines on, an empty buffer logs nothing on any path.
  EXPECT_EQ(logged(), "");
}

TEST_F(AudioConverterTest, AveragingWithoutRateChangeGivesChannelMean) {
  // At 16 kHz four channels are only averaged, so there is one output per input frame, each
  // exactly the float channel mean.
  const auto buffer = makeRampBuffer(AudioFormat(float32, 16000, 4, false), 500);
  const std::vector<float> result = AudioConverter().resampleBuffer(*buffer);
  ASSERT_EQ(result.size(), 500u);
  for (uint32_t frame = 0; frame < 500; ++frame) {
    EXPECT_EQ(result[frame], channelMean(*buffer, frame)) << frame;
  }
}

TEST_F(AudioConverterTest, AveragingAtThreeTimesTheRatePicksEveryThirdFrame) {
  const auto buffer = makeRampBuffer(AudioFormat(float32, 48000, 4, false), 4096, 0.0002f);
  const std::vector<float> result = AudioConverter().resampleBuffer(*buffer);
  // 4096 frames at ratio 3 give trunc(1365.33) = 1365 outputs. Output i falls exactly on frame 3i,
  // so no interpolation takes place.
  ASSERT_EQ(result.size(), 1365u);
  for (uint32_t index = 0; index < result.size(); ++index) {
    EXPECT_EQ(result[index], channelMean(*buffer, 3 * index)) << index;
  }
}

TEST_F(AudioConverterTest, AveragingInterpolatesBetweenNeighbouringFrames) {
  const auto buffer = makeRampBuffer(AudioFormat(float32, 44100, 3, false), 100, 0.01f);
  const std::vector<float> result = AudioConverter().resampleBuffer(*buffer);
  // The ratio is 44100 ÷ 16000 = 2.75625, and 100 frames give trunc(36.28) = 36 outputs.
  ASSERT_EQ(result.size(), 36u);
  // Output 1 sits at source position 2.75625, between frames 2 and 3 with weight 0.75625 on frame
  // 3. Output 0 falls exactly on frame 0.
  const auto fraction = static_cast<float>(2.75625 - 2);
  EXPECT_FLOAT_EQ(result[1],
                  channelMean(*buffer, 2) * (1 - fraction) + channelMean(*buffer, 3) * fraction);
  EXPECT_EQ(result[0], channelMean(*buffer, 0));
}

TEST_F(AudioConverterTest, InterleavedAveragingMatchesNonInterleaved) {
  const auto split = makeRampBuffer(AudioFormat(float32, 44100, 6, false), 441);
  const auto interleaved = makeRampBuffer(AudioFormat(float32, 44100, 6, true), 441);
  const AudioConverter converter;
  // The averaging path must read the six channels the same way whether the samples are interleaved
  // or split, giving identical floats.
  EXPECT_EQ(converter.resampleBuffer(*interleaved), converter.resampleBuffer(*split));
}

TEST_F(AudioConverterTest, ErrorsAsOneTable) {
  struct Case {
    std::string name;
    AudioFormat input;
    std::optional<AudioFormat> target;
    AudioConverterError::Code code;
    std::string description;
  };
  // The rate checks reject zero, negative and NaN rates alike. The description prints the rate
  // with one decimal, or as "nan".
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"input rate 0", AudioFormat(float32, 0, 1, false), std::nullopt,
       AudioConverterError::Code::conversionFailed,
       "Audio conversion failed: The input buffer's sample rate is not a positive number (0.0 "
       "Hz)."},
      {"negative input rate, six channels", AudioFormat(float32, -48000, 6, false), std::nullopt,
       AudioConverterError::Code::conversionFailed,
       "Audio conversion failed: The input buffer's sample rate is not a positive number "
       "(-48000.0 Hz)."},
      {"input rate NaN", AudioFormat(int16, nan, 2, true), std::nullopt,
       AudioConverterError::Code::conversionFailed,
       "Audio conversion failed: The input buffer's sample rate is not a positive number (nan "
       "Hz)."},
      {"target rate 0", AudioFormat(float32, 48000, 1, false), AudioFormat(float32, 0, 1, false),
       AudioConverterError::Code::conversionFailed,
       "Audio conversion failed: The target format's sample rate is not a positive number (0.0 "
       "Hz)."},
      {"three channels of int16", AudioFormat(int16, 16000, 3, false), std::nullopt,
       AudioConverterError::Code::failedToCreateBuffer, "Failed to create conversion buffer"},
      {"six channels of float64", AudioFormat(float64, 48000, 6, false), std::nullopt,
       AudioConverterError::Code::failedToCreateBuffer, "Failed to create conversion buffer"},
      {"stereo target", AudioFormat(float32, 48000, 1, false),
       AudioFormat(float32, 16000, 2, false), AudioConverterError::Code::failedToCreateConverter,
       "Failed to create audio converter"},
      {"int16 target", AudioFormat(float32, 48000, 2, false), AudioFormat(int16, 16000, 1, false),
       AudioConverterError::Code::failedToCreateConverter, "Failed to create audio converter"},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    // makeRampBuffer still builds a 256-frame buffer for the zero and NaN rates; the error must
    // come from resampleBuffer.
    const auto buffer = makeRampBuffer(entry.input, 256);
    try {
      AudioConverter(entry.target).resampleBuffer(*buffer);
      ADD_FAILURE() << "no error";
    } catch (const AudioConverterError& error) {
      EXPECT_EQ(error.code(), entry.code);
      EXPECT_EQ(error.localizedDescription(), entry.description);
      // what() returns the same text as localizedDescription().
      EXPECT_STREQ(error.what(), entry.description.c_str());
    }
  }
}

TEST_F(AudioConverterTest, ErrorDescriptions) {
  // conversionFailed with no cause says "Unknown error". Given a PlatformError, it uses that
  // error's own description.
  const std::vector<std::pair<AudioConverterError, std::string>> cases = {
      {AudioConverterError::conversionFailed(), "Audio conversion failed: Unknown error"},
      {AudioConverterError::conversionFailed(platform::PlatformError("d", 3, "The disk is full.")),
       "Audio conversion failed: The disk is full."},
      {AudioConverterError::sampleBufferCopyFailed(-12731),
       "Failed to copy samples from CMSampleBuffer (status: -12731)"},
      {AudioConverterError::failedToCreateConverter(), "Failed to create audio converter"},
      {AudioConverterError::failedToCreateBuffer(), "Failed to create conversion buffer"},
      {AudioConverterError::sampleBufferFormatMissing(),
       "Sample buffer is missing a valid audio format description."},
      {AudioConverterError::failedToCreateSourceFormat(),
       "Failed to create a source audio format description for CMSampleBuffer."},
  };
  for (const auto& [error, description] : cases) {
    EXPECT_EQ(error.localizedDescription(), description);
    EXPECT_EQ(std::string(error.what()), description);
  }
  // The status passed to sampleBufferCopyFailed is kept and returned by status(), not only shown
  // in the text.
  EXPECT_EQ(AudioConverterError::sampleBufferCopyFailed(-12731).status(), -12731);
}

TEST_F(AudioConverterTest, DebugLineForEveryResamplingConversion) {
  const auto mono48k = makeRampBuffer(AudioFormat(float32, 48000, 1, false), 4096);
  const auto quad48k = makeRampBuffer(AudioFormat(float32, 48000, 4, false), 4096);
  const auto quad16k = makeRampBuffer(AudioFormat(float32, 16000, 4, false), 100);
  const auto target = makeRampBuffer(AudioFormat(float32, 16000, 1, false), 100);

  // Without the debug flag, nothing is logged on any of the four paths.
  const AudioConverter quiet;
  for (const auto& buffer : {mono48k, quad48k, quad16k, target}) quiet.resampleBuffer(*buffer);
  EXPECT_EQ(logged(), "");

  const AudioConverter chatty(std::nullopt, true);
  ASSERT_EQ(chatty.resampleBuffer(*mono48k).size(), 1365u);
  // The logged ratio is output over input length: 1365 ÷ 4096 = 0.333251953125.
  EXPECT_NE(logged().find("] [DEBUG] [Velnor.AudioConverter] Audio conversion: 4096 samples → "
                          "1365 samples, ratio: 0.333251953125\n"),
            std::string::npos);
  chatty.resampleBuffer(*quad48k);
  // The averaging path logs its own line, with the channel count and both rates.
  EXPECT_NE(logged().find("] [DEBUG] [Velnor.AudioConverter] Manual resampling: 4 channels → "
                          "mono, 48000.0Hz → 16000.0Hz\n"),
            std::string::npos);
  // Averaging without a rate change and the straight copy log nothing even with the debug flag on;
  // only conversions that change the rate log a line.
  chatty.resampleBuffer(*quad16k);
  chatty.resampleBuffer(*target);
  EXPECT_EQ(logged(), "");
}

}  // namespace
}  // namespace velnor

/*
 * Tests AudioRateConverter, which turns one of four sample types, one or two channels and either
 * layout into mono float32 at another rate. convert() pulls its input from a block that answers
 * haveData, noDataNow or endOfStream. ScriptedInput plays a fixed list of buffers through such a
 * block, and convertAll calls convert() with one reused output buffer until endOfStream or error,
 * gathering every sample and status. The cases cover which format pairs make() accepts, stream
 * length and level, pauses, stereo averaging and misused buffers.
 */
#include "Platform/Audio/AudioRateConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Tests/Support/AudioSignals.h"

namespace platform {
namespace {

constexpr auto int16 = AudioCommonFormat::pcmFormatInt16;
constexpr auto int32 = AudioCommonFormat::pcmFormatInt32;
constexpr auto float32 = AudioCommonFormat::pcmFormatFloat32;
constexpr auto float64 = AudioCommonFormat::pcmFormatFloat64;

const AudioFormat monoFloat16k(float32, 16000, 1, false);

// Hands out the given buffers one per call, then reports the end of the stream. With
// pauseBetween, every buffer after the first is preceded by one noDataNow answer.
class ScriptedInput {
 public:
  explicit ScriptedInput(std::vector<std::shared_ptr<PcmBuffer>> buffers, bool pauseBetween = false)
      : buffers_(std::move(buffers)), pauseBetween_(pauseBetween) {}

  // The block captures this, so the ScriptedInput must outlive every convert() call made with it.
  AudioConverterInputBlock block() {
    return [this](uint32_t, AudioConverterInputStatus& status) -> const PcmBuffer* {
      // Counts every request, including pause and end-of-stream answers, so a test can see whether
      // the converter asked again.
      ++calls;
      // Once the list is used up, each later request answers endOfStream again.
      if (next_ == buffers_.size()) {
        status = AudioConverterInputStatus::endOfStream;
        return nullptr;
      }
      // paused_ flips so that each buffer after the first is preceded by exactly one noDataNow:
      // ten buffers give nine pauses.
      if (pauseBetween_ && next_ > 0 && !paused_) {
        paused_ = true;
        status = AudioConverterInputStatus::noDataNow;
        return nullptr;
      }
      paused_ = false;
      status = AudioConverterInputStatus::haveData;
      return buffers_[next_++].get();
    };
  }

  int calls = 0;

 private:
  std::vector<std::shared_ptr<PcmBuffer>> buffers_;
  bool pauseBetween_;
  std::size_t next_ = 0;
  bool paused_ = false;
};

struct Collected {
  std::vector<float> samples;
  std::vector<AudioConverterOutputStatus> statuses;
};

// Converts until endOfStream (or an error) into output buffers of the given capacity.
Collected convertAll(AudioRateConverter& converter, const AudioConverterInputBlock& block,
                     uint32_t capacity) {
  Collected collected;
  // One output buffer is reused; after each call, its frameLength says how many frames that call
  // wrote. Channel 0 is the only one, since the outputs here are mono float32.
  const auto output = PcmBuffer::make(converter.outputFormat(), capacity);
  // The guard bounds the loop at 100000 calls, so a converter that never finishes ends the test
  // instead of hanging it.
  for (int guard = 0; guard < 100000; ++guard) {
    std::optional<PlatformError> error;
    const auto status = converter.convert(*output, error, block);
    collected.statuses.push_back(status);
    const float* samples = output->floatChannelData()[0];
    collected.samples.insert(collected.samples.end(), samples, samples + output->frameLength());
    if (status == AudioConverterOutputStatus::endOfStream ||
        status == AudioConverterOutputStatus::error) {
      break;
    }
  }
  return collected;
}

TEST(AudioRateConverterTest, MakeAcceptsOnlySupportedFormatPairs) {
  // All 16 combinations of four sample types, one or two channels and both layouts are accepted
  // toward 16 kHz mono.
  for (AudioCommonFormat sampleFormat : {int16, int32, float32, float64}) {
    for (uint32_t channels : {1u, 2u}) {
      for (bool interleaved : {false, true}) {
        EXPECT_NE(AudioRateConverter::make(AudioFormat(sampleFormat, 44100, channels, interleaved),
                                           monoFloat16k),
                  nullptr)
            << static_cast<int>(sampleFormat) << " " << channels << " " << interleaved;
      }
    }
  }
  EXPECT_NE(AudioRateConverter::make(AudioFormat(float32, 8000, 1, false),
                                     AudioFormat(float32, 48000, 1, true)),
            nullptr);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // Refused here: zero or three channels; an input rate that is zero, negative, NaN or infinite;
  // an output rate of zero; and output that is stereo or not float32.
  const std::vector<std::pair<AudioFormat, AudioFormat>> unsupported = {
      {AudioFormat(float32, 48000, 0, false), monoFloat16k},
      {AudioFormat(float32, 48000, 3, false), monoFloat16k},
      {AudioFormat(float32, 0, 1, false), monoFloat16k},
      {AudioFormat(float32, -48000, 1, false), monoFloat16k},
      {AudioFormat(float32, nan, 1, false), monoFloat16k},
      {AudioFormat(float32, infinity, 1, false), monoFloat16k},
      {AudioFormat(float32, 48000, 1, false), AudioFormat(float32, 0, 1, false)},
      {AudioFormat(float32, 48000, 1, false), AudioFormat(float32, 16000, 2, false)},
      {AudioFormat(float32, 48000, 1, false), AudioFormat(int16, 16000, 1, false)},
      {AudioFormat(float32, 48000, 1, false), AudioFormat(float64, 16000, 1, false)},
  };
  for (std::size_t index = 0; index < unsupported.size(); ++index) {
    EXPECT_EQ(AudioRateConverter::make(unsupported[index].first, unsupported[index].second),
              nullptr)
        << "case " << index;
  }
}

TEST(AudioRateConverterTest, DeliversTheWholeStreamThenEndOfStreamForever) {
  // 48 kHz to 16 kHz is a ratio of 3, so the 4800 input frames must become exactly 1600 output
  // frames.
  auto converter = AudioRateConverter::make(AudioFormat(float32, 48000, 1, false), monoFloat16k);
  ScriptedInput input(
      {testsupport::makeToneBuffer(AudioFormat(float32, 48000, 1, false), 4800, 440, 0.5)});
  const auto block = input.block();

  // Small output buffers make the filter's tail arrive over several calls.
  const Collected collected = convertAll(*converter, block, 100);
  EXPECT_EQ(collected.samples.size(), 1600u);
  ASSERT_EQ(collected.statuses.back(), AudioConverterOutputStatus::endOfStream);
  // Every call before the last reports haveData. With 100-frame outputs that means at least 16
  // calls, none of them empty or dry.
  for (std::size_t index = 0; index + 1 < collected.statuses.size(); ++index) {
    EXPECT_EQ(collected.statuses[index], AudioConverterOutputStatus::haveData) << index;
  }
  // RMS times √2 gives a sine's amplitude: the 0.5 tone must come out at 0.5, within 0.01, over
  // the middle of the output.
  EXPECT_NEAR(testsupport::rms(testsupport::middle(collected.samples)) * std::sqrt(2.0), 0.5, 0.01);

  // After endOfStream, a further call still reports endOfStream, writes no frames and does not
  // call the input block.
  const int callsAtEnd = input.calls;
  const auto output = PcmBuffer::make(monoFloat16k, 4096);
  std::optional<PlatformError> error;
  EXPECT_EQ(converter->convert(*output, error, block), AudioConverterOutputStatus::endOfStream);
  EXPECT_EQ(output->frameLength(), 0u);
  EXPECT_EQ(input.calls, callsAtEnd);
}

TEST(AudioRateConverterTest, PausedInputRunsDryAndContinuesSeamlessly) {
  const AudioFormat format(int16, 44100, 2, true);
  const auto whole = testsupport::makeToneBuffer(format, 4410, 440, 0.5);
  std::vector<std::shared_ptr<PcmBuffer>> pieces;
  // 4410 frames (0.1 s at 44.1 kHz) are cut into ten pieces of 441 frames, copied sample by sample
  // so the pieces together equal the whole buffer.
  for (uint32_t start = 0; start < 4410; start += 441) {
    auto piece = PcmBuffer::make(format, 441);
    piece->setFrameLength(441);
    for (uint32_t frame = 0; frame < 441; ++frame) {
      for (uint32_t channel = 0; channel < 2; ++channel) {
        testsupport::setSample(*piece, channel, frame,
                               testsupport::sample(*whole, channel, start + frame));
      }
    }
    pieces.push_back(std::move(piece));
  }

  auto oneShot = AudioRateConverter::make(format, monoFloat16k);
  ScriptedInput wholeInput({whole});
  const Collected expected = convertAll(*oneShot, wholeInput.block(), 4096);

  auto paused = AudioRateConverter::make(format, monoFloat16k);
  ScriptedInput pausedInput(pieces, true);
  const Collected collected = convertAll(*paused, pausedInput.block(), 4096);

  int dryCalls = 0;
  for (auto status : collected.statuses)
    dryCalls += status == AudioConverterOutputStatus::inputRanDry;
  // Ten pieces, with a pause before each but the first, give nine inputRanDry results.
  EXPECT_EQ(dryCalls, 9);
  EXPECT_EQ(collected.statuses.back(), AudioConverterOutputStatus::endOfStream);
  // Same length, and every sample within 1e-6 of the one-piece reference: a pause leaves no trace
  // in the output.
  ASSERT_EQ(collected.samples.size(), expected.samples.size());
  for (std::size_t index = 0; index < expected.samples.size(); ++index) {
    ASSERT_NEAR(collected.samples[index], expected.samples[index], 1e-6) << index;
  }
}

TEST(AudioRateConverterTest, EmptyInputBufferCountsAsNoData) {
  const AudioFormat format(float32, 48000, 1, false);
  auto converter = AudioRateConverter::make(format, monoFloat16k);
  const auto empty = PcmBuffer::make(format, 16);
  const auto output = PcmBuffer::make(monoFloat16k, 16);
  std::optional<PlatformError> error;
  // The block answers haveData with an empty buffer on every call, so a converter that kept asking
  // would never return. Getting inputRanDry without an error shows that it stops asking and treats
  // the empty buffer as no data.
  const auto status =
      converter->convert(*output, error, [&](uint32_t, AudioConverterInputStatus& inputStatus) {
        inputStatus = AudioConverterInputStatus::haveData;
        return empty.get();
      });
  EXPECT_EQ(status, AudioConverterOutputStatus::inputRanDry);
  EXPECT_EQ(output->frameLength(), 0u);
  EXPECT_FALSE(error.has_value());
}

TEST(AudioRateConverterTest, TwoChannelsAreAveraged) {
  const AudioFormat format(float32, 48000, 2, false);
  const auto leftOnly = testsupport::makeToneBuffer(format, 4800, 440, 0.5);
  const auto opposite = testsupport::makeToneBuffer(format, 4800, 440, 0.5);
  // The layout is split, so channel 1 is the right channel: leftOnly silences it, and opposite
  // fills it with the left channel negated.
  for (uint32_t frame = 0; frame < 4800; ++frame) {
    leftOnly->floatChannelData()[1][frame] = 0;
    opposite->floatChannelData()[1][frame] = -opposite->floatChannelData()[0][frame];
  }
  const auto convert = [&](const std::shared_ptr<PcmBuffer>& buffer) {
    auto converter = AudioRateConverter::make(format, monoFloat16k);
    ScriptedInput input({buffer});
    return convertAll(*converter, input.block(), 4096).samples;
  };
  // Averaging a 0.5 tone with silence halves it to 0.25.
  EXPECT_NEAR(testsupport::rms(testsupport::middle(convert(leftOnly))) * std::sqrt(2.0), 0.25,
              0.005);
  // Opposite channels cancel to silence across the whole output, not just its middle.
  EXPECT_LT(testsupport::rms(convert(opposite)), 1e-6);
}

TEST(AudioRateConverterTest, WrongBuffersAreReportedAsErrors) {
  const AudioFormat format(float32, 48000, 1, false);
  const auto otherFormat =
      testsupport::makeToneBuffer(AudioFormat(int16, 48000, 1, false), 64, 440, 0.5);
  struct Case {
    const char* name;
    std::shared_ptr<PcmBuffer> output;
    const PcmBuffer* input;
    AudioRateConverter::ErrorCode code;
    std::string description;
  };
  // The third case also hands in an input of the wrong format, yet expects invalidOutput: the
  // output's format is judged before the input is.
  const Case cases[] = {
      {"input in another format", PcmBuffer::make(monoFloat16k, 64), otherFormat.get(),
       AudioRateConverter::ErrorCode::invalidInput,
       "The input buffer is not in the converter's input format."},
      {"no input with haveData", PcmBuffer::make(monoFloat16k, 64), nullptr,
       AudioRateConverter::ErrorCode::invalidInput,
       "The input block reported data but returned no buffer."},
      {"output in another format", PcmBuffer::make(AudioFormat(float32, 16000, 2, false), 64),
       otherFormat.get(), AudioRateConverter::ErrorCode::invalidOutput,
       "The output buffer is not in the converter's output format."},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    auto converter = AudioRateConverter::make(format, monoFloat16k);
    std::optional<PlatformError> error;
    const auto status =
        converter->convert(*entry.output, error, [&](uint32_t, AudioConverterInputStatus& s) {
          s = AudioConverterInputStatus::haveData;
          return entry.input;
        });
    EXPECT_EQ(status, AudioConverterOutputStatus::error);
    EXPECT_EQ(entry.output->frameLength(), 0u);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain(), AudioRateConverter::errorDomain);
    EXPECT_EQ(error->code(), static_cast<long>(entry.code));
    EXPECT_EQ(error->localizedDescription(), entry.description);
  }
}

}  // namespace
}  // namespace platform

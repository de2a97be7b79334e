/*
 * Converts one PCM buffer to float samples in a target format, and defines the error type that
 * reports each failure. resampleBuffer checks both sample rates first. It then copies a buffer
 * already in the target format as it is, hands buffers of up to two channels to the platform rate
 * converter, or downmixes and linearly interpolates buffers with more channels itself. The
 * converter path gives the whole buffer through one input callback, runs one pass sized to the
 * expected output, then drains in fixed-size passes until the converter reports the end of the
 * stream. Failures from any step leave resampleBuffer as AudioConverterError.
 */
#include "Velnor/Shared/AudioConverter.h"

#include <atomic>
#include <cassert>
#include <cmath>
#include <limits>
#include <utility>

#include "Platform/Audio/AudioRateConverter.h"
#include "Velnor/Shared/NumberText.h"

namespace velnor {

using platform::AudioCommonFormat;
using platform::AudioConverterInputStatus;
using platform::AudioConverterOutputStatus;
using platform::AudioFormat;
using platform::AudioRateConverter;
using platform::PcmBuffer;

namespace {

// Frame capacity of each drain pass after the first. The loop repeats until the end of the stream,
// so this size only sets how many passes that takes.
constexpr uint32_t drainFrameCapacity = 4096;

// Rates divide and size buffers below, so anything but a positive finite rate is refused
// before it can divide by zero or ask for an absurd buffer.
void requireUsableSampleRate(double sampleRate, AudioRateConverter::ErrorCode code,
                             const std::string& whose) {
  if (std::isfinite(sampleRate) && sampleRate > 0) return;
  throw AudioConverterError::conversionFailed(
      platform::PlatformError(AudioRateConverter::errorDomain, static_cast<long>(code),
                              "The " + whose + " sample rate is not a positive number (" +
                                  NumberText::shortest(sampleRate) + " Hz)."));
}

// A frame count that a platform buffer can hold, or failedToCreateBuffer.
uint32_t bufferFrameCount(double frames) {
  // The comparison is negated so that NaN, which compares false, is refused along with counts
  // above the uint32_t range. An infinite estimate also fails here.
  if (!(frames <= std::numeric_limits<uint32_t>::max())) {
    throw AudioConverterError::failedToCreateBuffer();
  }
  return static_cast<uint32_t>(frames);
}

// The float samples of a buffer in either layout.
struct FloatChannels {
  const float* const* data;
  bool interleaved;
  uint32_t channelCount;

  float sample(uint32_t channel, std::size_t frame) const {
    return interleaved ? data[0][frame * channelCount + channel] : data[channel][frame];
  }
};

}  // namespace

AudioConverterError::AudioConverterError(Code code, std::string description,
                                         std::optional<platform::PlatformError> underlying,
                                         int32_t status)
    : CodedError(code, std::move(description)),
      underlying_(std::move(underlying)),
      status_(status) {}

AudioConverterError AudioConverterError::conversionFailed(
    std::optional<platform::PlatformError> underlyingError) {
  // Without an underlying error, the message reads "Audio conversion failed: Unknown error".
  std::string cause = underlyingError ? underlyingError->localizedDescription() : "Unknown error";
  return AudioConverterError(Code::conversionFailed, "Audio conversion failed: " + cause,
                             std::move(underlyingError));
}

AudioConverterError AudioConverterError::sampleBufferCopyFailed(int32_t status) {
  return AudioConverterError(
      Code::sampleBufferCopyFailed,
      "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(status) + ")",
      std::nullopt, status);
}

AudioConverterError AudioConverterError::failedToCreateConverter() {
  return AudioConverterError(Code::failedToCreateConverter, "Failed to create audio converter");
}

AudioConverterError AudioConverterError::failedToCreateBuffer() {
  return AudioConverterError(Code::failedToCreateBuffer, "Failed to create conversion buffer");
}

AudioConverterError AudioConverterError::sampleBufferFormatMissing() {
  return AudioConverterError(Code::sampleBufferFormatMissing,
                             "Sample buffer is missing a valid audio format description.");
}

AudioConverterError AudioConverterError::failedToCreateSourceFormat() {
  return AudioConverterError(
      Code::failedToCreateSourceFormat,
      "Failed to create a source audio format description for CMSampleBuffer.");
}

AudioConverter::AudioConverter(std::optional<AudioFormat> targetFormat, bool debug)
    : logger_("AudioConverter"),
      targetFormat_(targetFormat.value_or(
          AudioFormat(AudioCommonFormat::pcmFormatFloat32, 16000.0, 1, false))),
      debug_(debug) {}

std::vector<float> AudioConverter::resampleBuffer(const PcmBuffer& buffer) const {
  // Both rates are checked before the empty-buffer shortcut, so an unusable rate is refused even
  // for a buffer with no frames.
  requireUsableSampleRate(buffer.format().sampleRate(), AudioRateConverter::ErrorCode::invalidInput,
                          "input buffer's");
  requireUsableSampleRate(targetFormat_.sampleRate(), AudioRateConverter::ErrorCode::invalidOutput,
                          "target format's");
  // Without frames there is nothing to convert, whatever the format; the converter paths would
  // otherwise ask for empty buffers or, with integer samples and many channels, fail.
  if (buffer.frameLength() == 0) return {};
  // An exact format match skips conversion and copies the samples as they are.
  if (isTargetFormat(buffer.format())) return extractFloatArray(buffer);
  return convertBuffer(buffer, targetFormat_);
}

// Rates are compared as exact doubles, so 16000 and 16000.0001 Hz count as different and go
// through conversion.
bool AudioConverter::isTargetFormat(const AudioFormat& format) const {
  return format.sampleRate() == targetFormat_.sampleRate() &&
         format.channelCount() == targetFormat_.channelCount() &&
         format.commonFormat() == targetFormat_.commonFormat() &&
         format.isInterleaved() == targetFormat_.isInterleaved();
}

// Reads only the first channel's float data, and returns an empty array when the buffer exposes
// none.
std::vector<float> AudioConverter::extractFloatArray(const PcmBuffer& buffer) const {
  const float* const* data = buffer.floatChannelData();
  if (!data) return {};
  if (buffer.frameLength() == 0) return {};
  assert(buffer.format().channelCount() == 1 && "extractFloatArray expects mono buffers");
  return std::vector<float>(data[0], data[0] + buffer.frameLength());
}

std::vector<float> AudioConverter::convertBuffer(const PcmBuffer& buffer,
                                                 const AudioFormat& format) const {
  // Buffers with more than two channels bypass the platform converter and are averaged to mono by
  // hand.
  if (buffer.format().channelCount() > 2) return linearResample(buffer, format);
  auto converter = AudioRateConverter::make(buffer.format(), format);
  if (!converter) throw AudioConverterError::failedToCreateConverter();

  // Output frames per input frame. For 48000 Hz input and a 16000 Hz target it is 1/3, so 1000
  // frames give an estimate of ceil(333.33) = 334.
  const double ratio = format.sampleRate() / buffer.format().sampleRate();
  const uint32_t estimated = bufferFrameCount(std::ceil(buffer.frameLength() * ratio));
  std::vector<float> result;
  result.reserve(estimated);

  // The converter gets the whole buffer once, then the end of the stream.
  std::atomic<bool> delivered = false;
  // The first call hands over the whole buffer and every later call reports end of stream. The
  // requested frame count is ignored, and the exchange reads and sets the flag in one step.
  const platform::AudioConverterInputBlock inputBlock = [&](uint32_t,
                                                            AudioConverterInputStatus& status) {
    if (delivered.exchange(true)) {
      status = AudioConverterInputStatus::endOfStream;
      return static_cast<const PcmBuffer*>(nullptr);
    }
    status = AudioConverterInputStatus::haveData;
    return &buffer;
  };
  const auto makeOutputBuffer = [&](uint32_t frameCapacity) {
    auto output = PcmBuffer::make(format, frameCapacity);
    if (!output) throw AudioConverterError::failedToCreateBuffer();
    return output;
  };
  // Runs one pass into a new buffer, appends what it produced and reports the status.
  const auto convertPass = [&](uint32_t frameCapacity) {
    auto output = makeOutputBuffer(frameCapacity);
    std::optional<platform::PlatformError> error;
    const auto status = converter->convert(*output, error, inputBlock);
    // An error status throws with the converter's platform error attached. Every other status goes
    // back to the caller, which decides whether to run another pass.
    if (status == AudioConverterOutputStatus::error) {
      throw AudioConverterError::conversionFailed(std::move(error));
    }
    if (output->frameLength() > 0) {
      const auto samples = extractFloatArray(*output);
      result.insert(result.end(), samples.begin(), samples.end());
    }
    return status;
  };

  // The first pass gets room for the whole estimated output. The loop then keeps draining in
  // 4096-frame passes, appending whatever each pass produced, until the converter says the stream
  // has ended.
  convertPass(estimated);
  while (convertPass(drainFrameCapacity) != AudioConverterOutputStatus::endOfStream) {
  }

  if (debug_) {
    // Ratio of output frames to input frames, used only for the log line; it is about 0.333 for a
    // 48 kHz to 16 kHz conversion.
    const double outputRatio =
        static_cast<double>(result.size()) / static_cast<double>(buffer.frameLength());
    logger_.debug("Audio conversion: " + std::to_string(buffer.frameLength()) + " samples → " +
                  std::to_string(result.size()) +
                  " samples, ratio: " + NumberText::shortest(outputRatio));
  }
  return result;
}

std::vector<float> AudioConverter::linearResample(const PcmBuffer& buffer,
                                                  const AudioFormat& format) const {
  const float* const* data = buffer.floatChannelData();
  if (!data) throw AudioConverterError::failedToCreateBuffer();
  const std::size_t frames = buffer.frameLength();
  const uint32_t channels = buffer.format().channelCount();
  const FloatChannels samples{
      .data = data, .interleaved = buffer.format().isInterleaved(), .channelCount = channels};

  // Each output frame is the mean of that frame's channels: 0.3, 0.6 and 0.9 on three channels
  // give 0.6.
  std::vector<float> mono(frames, 0.0f);
  const float scale = 1.0f / static_cast<float>(channels);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    float sum = 0.0f;
    for (uint32_t channel = 0; channel < channels; ++channel) {
      sum += samples.sample(channel, frame);
    }
    mono[frame] = sum * scale;
  }
  // When the rates are equal the mono mix is returned directly; the result has one channel
  // whatever the target's channel count.
  if (buffer.format().sampleRate() == format.sampleRate()) return mono;

  // Linear interpolation between neighbouring frames, without a low-pass filter.
  const double ratio = buffer.format().sampleRate() / format.sampleRate();
  // The output length truncates frames / ratio: 1000 frames going from 48000 Hz to 16000 Hz give
  // ratio 3 and 333 output frames.
  std::vector<float> output(bufferFrameCount(std::trunc(frames / ratio)), 0.0f);
  for (std::size_t index = 0; index < output.size(); ++index) {
    // Output index i reads at input position i * ratio and blends the two frames around it by the
    // fractional part. With ratio 1.5, index 1 sits at 1.5 and takes half of frame 1 and half of
    // frame 2.
    const double position = index * ratio;
    const auto frame = static_cast<std::size_t>(position);
    const auto fraction = static_cast<float>(position - frame);
    if (frame < frames - 1) {
      output[index] = mono[frame] * (1 - fraction) + mono[frame + 1] * fraction;
    } else if (frame == frames - 1) {
      output[index] = mono[frames - 1];
    }
  }

  if (debug_) {
    logger_.debug("Manual resampling: " + std::to_string(channels) + " channels → mono, " +
                  NumberText::shortest(buffer.format().sampleRate()) + "Hz → " +
                  NumberText::shortest(format.sampleRate()) + "Hz");
  }
  return output;
}

}  // namespace velnor

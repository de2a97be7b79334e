/*
 * Reads and writes PCM samples on a common -1 … 1 float scale for any of the four sample types and
 * either channel layout, and builds and measures test tones with them. setSample and sample find a
 * sample through arrayIndex and arrayOf, then convert it by the buffer's common format.
 * makeToneBuffer fills every channel of each frame through setSample. rms, zeroCrossingFrequency
 * and middle work on plain float spans taken from such buffers.
 */
#include "Tests/Support/AudioSignals.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace testsupport {

using platform::AudioCommonFormat;
using platform::PcmBuffer;

namespace {

// Rounds to the nearest integer step and clips to [-scale, scale - 1], which is the integer type's
// range for scales 2^15 and 2^31. For int16, 1.0 gives 32768, clipped to 32767, and -1.0 gives
// -32768.
template <typename Integer>
Integer scaledInteger(double value, double scale) {
  const double scaled = std::round(value * scale);
  return static_cast<Integer>(std::clamp(scaled, -scale, scale - 1));
}

// Position of a sample within its array for either layout.
std::size_t arrayIndex(const PcmBuffer& buffer, uint32_t frame, uint32_t channel) {
  // Interleaved data keeps all channels in one array, so the channel shifts the frame's offset.
  // Planar data has one array per channel, so the channel adds nothing here. With a stride of 2,
  // interleaved frame 3 channel 1 is element 7.
  return std::size_t{frame} * buffer.stride() + (buffer.format().isInterleaved() ? channel : 0);
}

// Picks the channelData array that holds the channel: 0, the only one, when interleaved, otherwise
// the channel's own.
uint32_t arrayOf(const PcmBuffer& buffer, uint32_t channel) {
  return buffer.format().isInterleaved() ? 0 : channel;
}

}  // namespace

void setSample(PcmBuffer& buffer, uint32_t channel, uint32_t frame, double value) {
  const std::size_t index = arrayIndex(buffer, frame, channel);
  const uint32_t array = arrayOf(buffer, channel);
  switch (buffer.format().commonFormat()) {
    case AudioCommonFormat::pcmFormatFloat32:
      buffer.channelData<float>()[array][index] = static_cast<float>(value);
      break;
    case AudioCommonFormat::pcmFormatFloat64:
      buffer.channelData<double>()[array][index] = value;
      break;
    case AudioCommonFormat::pcmFormatInt16:
      buffer.channelData<int16_t>()[array][index] = scaledInteger<int16_t>(value, 32768.0);
      break;
    case AudioCommonFormat::pcmFormatInt32:
      buffer.channelData<int32_t>()[array][index] = scaledInteger<int32_t>(value, 2147483648.0);
      break;
  }
}

double sample(const PcmBuffer& buffer, uint32_t channel, uint32_t frame) {
  const std::size_t index = arrayIndex(buffer, frame, channel);
  const uint32_t array = arrayOf(buffer, channel);
  switch (buffer.format().commonFormat()) {
    case AudioCommonFormat::pcmFormatFloat32:
      return buffer.channelData<float>()[array][index];
    case AudioCommonFormat::pcmFormatFloat64:
      return buffer.channelData<double>()[array][index];
    case AudioCommonFormat::pcmFormatInt16:
      // Dividing by the same scale that setSample multiplies by undoes its mapping up to rounding,
      // so -32768 reads back as -1.0.
      return buffer.channelData<int16_t>()[array][index] / 32768.0;
    case AudioCommonFormat::pcmFormatInt32:
      return buffer.channelData<int32_t>()[array][index] / 2147483648.0;
  }
  // Reached only for a common format that none of the cases names.
  return 0;
}

std::shared_ptr<PcmBuffer> makeToneBuffer(const platform::AudioFormat& format, uint32_t frames,
                                          double frequency, double amplitude) {
  auto buffer = PcmBuffer::make(format, frames);
  // When PcmBuffer::make gives nothing, so does this.
  if (!buffer) return nullptr;
  // Marks all `frames` frames as filled before they are written below.
  buffer->setFrameLength(frames);
  for (uint32_t frame = 0; frame < frames; ++frame) {
    // The phase comes from the frame index each time rather than being accumulated; at 48000 Hz a
    // 1000 Hz tone repeats every 48 frames.
    const double value =
        amplitude * std::sin(2 * std::numbers::pi * frequency * frame / format.sampleRate());
    for (uint32_t channel = 0; channel < format.channelCount(); ++channel) {
      setSample(*buffer, channel, frame, value);
    }
  }
  return buffer;
}

double rms(std::span<const float> samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  // Squares are summed in double to keep precision over long spans.
  for (float value : samples) sum += double{value} * value;
  return std::sqrt(sum / samples.size());
}

double zeroCrossingFrequency(std::span<const float> samples, double sampleRate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t index = 1; index < samples.size(); ++index) {
    const double before = samples[index - 1], after = samples[index];
    if (before < 0 && after >= 0) {
      // Interpolates the crossing linearly between the two samples: before -0.2 and after 0.6 at
      // index 5 give 4 + 0.2 / 0.8 = 4.25.
      const double position = index - 1 + before / (before - after);
      if (crossings == 0) first = position;
      last = position;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  // Between the first and last crossing lie crossings - 1 full periods: 11 crossings spanning 480
  // samples at 48000 Hz give 10 · 48000 / 480 = 1000 Hz.
  return (crossings - 1) * sampleRate / (last - first);
}

std::span<const float> middle(std::span<const float> samples, double fraction) {
  // The skip is truncated toward zero: 1000 samples at 0.1 skip 100 at each end and keep 800.
  const auto skip = static_cast<std::size_t>(samples.size() * fraction);
  return samples.subspan(skip, samples.size() - 2 * skip);
}

}  // namespace testsupport

/*
 * Reads a float PCM buffer's first channel through a strided view, then either measures its root
 * mean square or appends it at 16 kHz by picking indices. Both return nothing or false when the
 * buffer has no float channel data.
 */
#include "Sources/Recognition/CapturedAudio.h"

#include <algorithm>
#include <cmath>

namespace murmel {

namespace {

// The first channel's samples and the distance between them, whether interleaved or not.
struct FirstChannel {
  const float* samples;
  size_t stride;
  size_t count;
  // Index times stride, so in interleaved frames the other channels' samples are skipped.
  float operator[](size_t index) const { return samples[index * stride]; }
};

std::optional<FirstChannel> firstChannel(const platform::PcmBuffer& buffer) {
  const float* const* channels = buffer.floatChannelData();
  if (!channels || !channels[0]) return std::nullopt;
  return FirstChannel{channels[0], buffer.stride(), buffer.frameLength()};
}

}  // namespace

std::optional<float> CapturedAudio::level(const platform::PcmBuffer& buffer) {
  auto channel = firstChannel(buffer);
  if (!channel) return std::nullopt;
  float sumOfSquares = 0;
  for (size_t index = 0; index < channel->count; ++index) {
    sumOfSquares += (*channel)[index] * (*channel)[index];
  }
  // The max keeps an empty buffer at 0 / 1 = 0 instead of dividing by zero.
  return std::sqrt(sumOfSquares / static_cast<float>(std::max<size_t>(channel->count, 1)));
}

bool CapturedAudio::appendAt16kHz(const platform::PcmBuffer& buffer, double sourceSampleRate,
                                  std::vector<float>& samples) {
  auto channel = firstChannel(buffer);
  if (!channel) return false;
  const size_t count = channel->count;
  if (std::abs(sourceSampleRate - targetSampleRate) < 1) {
    for (size_t index = 0; index < count; ++index) samples.push_back((*channel)[index]);
    return true;
  }
  const double ratio = sourceSampleRate / targetSampleRate;
  // A rate of 0 or below gives no samples rather than an endless or negative count.
  if (!(ratio > 0)) return true;
  // Example: 480 samples at 48 kHz give ratio 3 and 160 picks at inputs 0, 3 … 477; at 8 kHz,
  // ratio 0.5 gives 960 picks, each input taken twice.
  const double picked = std::trunc(static_cast<double>(count) / ratio);
  if (!(picked >= 1)) return true;
  const auto pickedCount = static_cast<size_t>(picked);
  for (size_t output = 0; output < pickedCount; ++output) {
    const auto input = static_cast<size_t>(static_cast<double>(output) * ratio);
    // Guards against output × ratio rounding to an index past the buffer.
    if (input < count) samples.push_back((*channel)[input]);
  }
  return true;
}

}  // namespace murmel

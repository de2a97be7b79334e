#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The sample formats a PCM buffer can hold. Raw values follow the desktop platform's, so logs
// that print them stay comparable.
enum class AudioCommonFormat : int {
  pcmFormatFloat32 = 1,
  pcmFormatFloat64 = 2,
  pcmFormatInt16 = 3,
  pcmFormatInt32 = 4
};

// Size in bytes of one sample of the format.
std::size_t bytesPerSample(AudioCommonFormat format);

// Describes linear PCM audio. It is a plain value: it holds whatever a device reports, even a
// sample rate of 0 or no channels, so that callers can see and refuse such formats. Buffers and
// converters check what they need when they are made.
class AudioFormat {
 public:
  AudioFormat(AudioCommonFormat commonFormat, double sampleRate, uint32_t channelCount,
              bool interleaved)
      : commonFormat_(commonFormat),
        sampleRate_(sampleRate),
        channelCount_(channelCount),
        interleaved_(interleaved) {}

  AudioCommonFormat commonFormat() const { return commonFormat_; }
  double sampleRate() const { return sampleRate_; }
  uint32_t channelCount() const { return channelCount_; }
  bool isInterleaved() const { return interleaved_; }

  // Bytes of one frame within one sample array: all channels when interleaved, else one.
  std::size_t bytesPerFrame() const;

  // Exact comparison of all four values, the sample rate included.
  bool operator==(const AudioFormat&) const = default;

 private:
  AudioCommonFormat commonFormat_;
  double sampleRate_;
  uint32_t channelCount_;
  bool interleaved_;
};

}  // namespace platform

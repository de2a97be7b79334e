#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "Platform/Audio/AudioFormat.h"

namespace platform {

// A block of PCM audio in one format: room for frameCapacity frames, of which the first
// frameLength hold audio. Non-interleaved audio has one sample array per channel; interleaved
// audio has a single array holding the channels frame by frame. It is a reference object:
// components pass it around by shared pointer, and copy() makes an independent one.
class PcmBuffer {
 public:
  // Limits that keep a malformed format from asking for absurd amounts of memory.
  static constexpr uint32_t maxChannelCount = 1024;
  static constexpr std::size_t maxByteCount = std::size_t{1} << 31;

  // A zero-filled buffer with frame length 0. Fails (nullptr) when the format has no channels or
  // more than maxChannelCount, when the samples would take more than maxByteCount bytes, or when
  // the memory cannot be allocated. The sample rate is not checked: a buffer only holds samples.
  static std::shared_ptr<PcmBuffer> make(const AudioFormat& format, uint32_t frameCapacity);

  PcmBuffer(const PcmBuffer&) = delete;
  PcmBuffer& operator=(const PcmBuffer&) = delete;

  // Same format, capacity, length and samples in new memory; nullptr when it cannot be allocated.
  std::shared_ptr<PcmBuffer> copy() const;

  const AudioFormat& format() const { return format_; }
  uint32_t frameCapacity() const { return frameCapacity_; }
  uint32_t frameLength() const { return frameLength_; }
  // Throws std::out_of_range above the capacity.
  void setFrameLength(uint32_t frameLength);

  // Number of sample arrays: the channel count when non-interleaved, 1 when interleaved.
  uint32_t bufferCount() const;
  // Distance in samples between one frame and the next within a sample array.
  uint32_t stride() const;

  // The sample arrays (bufferCount() of them) when Sample is the format's sample type, else
  // nullptr: float for float32, double for float64, int16_t and int32_t for the integer formats.
  template <typename Sample>
  Sample* const* channelData() {
    auto* pointers = std::get_if<std::vector<Sample*>>(&channels_);
    return pointers ? pointers->data() : nullptr;
  }
  template <typename Sample>
  const Sample* const* channelData() const {
    auto* pointers = std::get_if<std::vector<Sample*>>(&channels_);
    return pointers ? pointers->data() : nullptr;
  }

  float* const* floatChannelData() { return channelData<float>(); }
  const float* const* floatChannelData() const { return channelData<float>(); }
  int16_t* const* int16ChannelData() { return channelData<int16_t>(); }
  const int16_t* const* int16ChannelData() const { return channelData<int16_t>(); }
  int32_t* const* int32ChannelData() { return channelData<int32_t>(); }
  const int32_t* const* int32ChannelData() const { return channelData<int32_t>(); }

 private:
  PcmBuffer(const AudioFormat& format, uint32_t frameCapacity, std::size_t byteCount);

  template <typename Sample>
  void pointChannelsInto(std::size_t bytesPerArray);

  AudioFormat format_;
  uint32_t frameCapacity_;
  uint32_t frameLength_ = 0;
  std::size_t byteCount_;
  std::unique_ptr<std::byte[]> storage_;
  std::variant<std::vector<float*>, std::vector<double*>, std::vector<int16_t*>,
               std::vector<int32_t*>>
      channels_;
};

}  // namespace platform

/*
 * Allocates one zero-filled block for all samples and splits it into equal sample arrays, keeping
 * typed pointers to their starts in a variant chosen by the sample format. make checks the channel
 * count and the byte size before the private constructor runs. copy goes through make again, then
 * copies the bytes and the frame length.
 */
#include "Platform/Audio/PcmBuffer.h"

#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

namespace platform {

namespace {

// Bytes needed for the samples, or nothing when they exceed the buffer limit.
std::optional<std::size_t> storageBytes(const AudioFormat& format, uint32_t frameCapacity) {
  // The capacity is widened to size_t before multiplying, so that large capacities times 8-byte
  // samples cannot wrap in 32 bits.
  const std::size_t perChannel = std::size_t{frameCapacity} * bytesPerSample(format.commonFormat());
  // Dividing the limit keeps the check itself from overflowing. Example: two float32 channels
  // allow up to 2^30 bytes, that is 2^28 frames, per channel.
  if (perChannel > PcmBuffer::maxByteCount / format.channelCount()) return std::nullopt;
  return perChannel * format.channelCount();
}

}  // namespace

std::shared_ptr<PcmBuffer> PcmBuffer::make(const AudioFormat& format, uint32_t frameCapacity) {
  // A count of 0 must be rejected here, since storageBytes divides by it.
  if (format.channelCount() == 0 || format.channelCount() > maxChannelCount) return nullptr;
  const auto byteCount = storageBytes(format, frameCapacity);
  if (!byteCount) return nullptr;
  try {
    return std::shared_ptr<PcmBuffer>(new PcmBuffer(format, frameCapacity, *byteCount));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

PcmBuffer::PcmBuffer(const AudioFormat& format, uint32_t frameCapacity, std::size_t byteCount)
    : format_(format),
      frameCapacity_(frameCapacity),
      byteCount_(byteCount),
      storage_(new std::byte[byteCount]()) {
  // byteCount is the per-channel size times the channel count, so split stereo gets two equal
  // halves and interleaved audio one array of all bytes.
  const std::size_t bytesPerArray = byteCount / bufferCount();
  switch (format.commonFormat()) {
    case AudioCommonFormat::pcmFormatFloat32:
      pointChannelsInto<float>(bytesPerArray);
      break;
    case AudioCommonFormat::pcmFormatFloat64:
      pointChannelsInto<double>(bytesPerArray);
      break;
    case AudioCommonFormat::pcmFormatInt16:
      pointChannelsInto<int16_t>(bytesPerArray);
      break;
    case AudioCommonFormat::pcmFormatInt32:
      pointChannelsInto<int32_t>(bytesPerArray);
      break;
  }
}

template <typename Sample>
void PcmBuffer::pointChannelsInto(std::size_t bytesPerArray) {
  std::vector<Sample*> pointers(bufferCount());
  for (uint32_t index = 0; index < pointers.size(); ++index) {
    pointers[index] = reinterpret_cast<Sample*>(storage_.get() + index * bytesPerArray);
  }
  channels_ = std::move(pointers);
}

std::shared_ptr<PcmBuffer> PcmBuffer::copy() const {
  auto duplicate = make(format_, frameCapacity_);
  if (!duplicate) return nullptr;
  // A buffer of zero capacity has no bytes, and the copy is skipped then.
  if (byteCount_ > 0) std::memcpy(duplicate->storage_.get(), storage_.get(), byteCount_);
  duplicate->frameLength_ = frameLength_;
  return duplicate;
}

void PcmBuffer::setFrameLength(uint32_t frameLength) {
  // Capacity stays fixed, so the length can only be set within it.
  if (frameLength > frameCapacity_) {
    throw std::out_of_range("Frame length " + std::to_string(frameLength) +
                            " exceeds the buffer's capacity of " + std::to_string(frameCapacity_));
  }
  frameLength_ = frameLength;
}

uint32_t PcmBuffer::bufferCount() const {
  return format_.isInterleaved() ? 1 : format_.channelCount();
}

uint32_t PcmBuffer::stride() const {
  return format_.isInterleaved() ? format_.channelCount() : 1;
}

}  // namespace platform

/*
 * Gives the byte sizes of the PCM sample formats and of one frame, which multiplies the sample
 * size by the channels sharing one array.
 */
#include "Platform/Audio/AudioFormat.h"

namespace platform {

std::size_t bytesPerSample(AudioCommonFormat format) {
  switch (format) {
    case AudioCommonFormat::pcmFormatFloat32:
      return sizeof(float);
    case AudioCommonFormat::pcmFormatFloat64:
      return sizeof(double);
    case AudioCommonFormat::pcmFormatInt16:
      return sizeof(int16_t);
    case AudioCommonFormat::pcmFormatInt32:
      return sizeof(int32_t);
  }
  return 0;
}

std::size_t AudioFormat::bytesPerFrame() const {
  // Interleaved stereo int16 gives 2 × 2 = 4 bytes; the same format non-interleaved gives 2.
  return bytesPerSample(commonFormat_) * (interleaved_ ? channelCount_ : 1);
}

}  // namespace platform

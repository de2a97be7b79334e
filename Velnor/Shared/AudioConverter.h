#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Audio/AudioFormat.h"
#include "Platform/Audio/PcmBuffer.h"
#include "Platform/Foundation/PlatformError.h"
#include "Velnor/Shared/AppLogger.h"
#include "Velnor/Shared/CodedError.h"

namespace velnor {

// Failures of an audio conversion. The three sample-buffer cases belong to input that arrives as
// media sample buffers; the converter itself never raises them.
enum class AudioConverterErrorCode {
  conversionFailed,
  sampleBufferCopyFailed,
  failedToCreateConverter,
  failedToCreateBuffer,
  sampleBufferFormatMissing,
  failedToCreateSourceFormat
};

class AudioConverterError : public CodedError<AudioConverterErrorCode> {
 public:
  static AudioConverterError conversionFailed(
      std::optional<platform::PlatformError> underlyingError = std::nullopt);
  static AudioConverterError sampleBufferCopyFailed(int32_t status);
  static AudioConverterError failedToCreateConverter();
  static AudioConverterError failedToCreateBuffer();
  static AudioConverterError sampleBufferFormatMissing();
  static AudioConverterError failedToCreateSourceFormat();

  // Only conversionFailed carries one, and only when the cause is known.
  const std::optional<platform::PlatformError>& underlyingError() const { return underlying_; }
  // Only meaningful for sampleBufferCopyFailed.
  int32_t status() const { return status_; }

 private:
  AudioConverterError(Code code, std::string description,
                      std::optional<platform::PlatformError> underlying = std::nullopt,
                      int32_t status = 0);

  std::optional<platform::PlatformError> underlying_;
  int32_t status_;
};

// Turns one PCM buffer of any rate, channel count and sample format into 32-bit float samples in
// the recogniser's input format (by default 16000 Hz, one channel). It keeps no audio between
// calls: each call converts exactly the buffer it is given, with a rate converter made for that
// call and flushed at its end. It holds only constants, so any thread may use it.
class AudioConverter final {
 public:
  // No target format: float32, 16000 Hz, one channel, non-interleaved. With debug on, every
  // conversion that resamples writes one debug line.
  explicit AudioConverter(std::optional<platform::AudioFormat> targetFormat = std::nullopt,
                          bool debug = false);

  const platform::AudioFormat& targetFormat() const { return targetFormat_; }

  // The buffer's frames in the target format. A buffer without frames gives an empty array on
  // every path. Throws AudioConverterError; a sample rate (of the buffer or the target) that is
  // not a positive number is refused with conversionFailed.
  std::vector<float> resampleBuffer(const platform::PcmBuffer& buffer) const;

 private:
  bool isTargetFormat(const platform::AudioFormat& format) const;
  std::vector<float> extractFloatArray(const platform::PcmBuffer& buffer) const;
  std::vector<float> convertBuffer(const platform::PcmBuffer& buffer,
                                   const platform::AudioFormat& format) const;
  std::vector<float> linearResample(const platform::PcmBuffer& buffer,
                                    const platform::AudioFormat& format) const;

  AppLogger logger_;
  platform::AudioFormat targetFormat_;
  bool debug_;
};

}  // namespace velnor

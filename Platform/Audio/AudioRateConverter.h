#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Audio/AudioFormat.h"
#include "Platform/Audio/PcmBuffer.h"
#include "Platform/Foundation/PlatformError.h"

struct soxr;

namespace platform {

// What an input block tells the converter along with its answer.
enum class AudioConverterInputStatus {
  haveData = 0,     // the returned buffer holds the next input
  noDataNow = 1,    // nothing at the moment; more may come in a later call
  endOfStream = 2,  // no more input ever; the converter flushes its filter
};

// The outcome of one convert call.
enum class AudioConverterOutputStatus {
  haveData = 0,     // the output buffer was filled
  inputRanDry = 1,  // the input block had nothing for now; the output holds what was ready
  endOfStream = 2,  // the stream ended; the output holds its last frames, if any were left
  error = 3,        // see the error out-parameter
};

// Asked for input whenever the converter needs more. The packet count is the number of input
// frames that would fill the rest of the output (a hint only). The returned buffer is read during
// the call and not kept; it must be in the converter's input format.
using AudioConverterInputBlock =
    std::function<const PcmBuffer*(uint32_t packetCount, AudioConverterInputStatus& status)>;

// Converts one stream of PCM audio of one or two channels, in any common format, interleaved or
// not, at any sample rate, to one channel of 32-bit float at any sample rate (libsoxr's high
// quality filter; two channels are averaged into one before filtering). Input is pulled through an
// input block; after the block has reported the end of the stream and the filter's tail has been
// delivered, every further call reports endOfStream. One object serves one stream on one thread
// at a time.
class AudioRateConverter {
 public:
  enum class ErrorCode : long { invalidInput = 1, invalidOutput = 2, resamplerFailed = 3 };
  static constexpr const char* errorDomain = "AudioRateConverter";

  // nullptr when the pair is not supported: input of other than one or two channels, output of
  // other than one float32 channel, or a sample rate that is not a positive finite number.
  static std::unique_ptr<AudioRateConverter> make(const AudioFormat& inputFormat,
                                                  const AudioFormat& outputFormat);
  ~AudioRateConverter();
  AudioRateConverter(const AudioRateConverter&) = delete;
  AudioRateConverter& operator=(const AudioRateConverter&) = delete;

  const AudioFormat& inputFormat() const { return inputFormat_; }
  const AudioFormat& outputFormat() const { return outputFormat_; }

  // Fills the output buffer (from frame 0, up to its capacity) and sets its frame length. An
  // input buffer without frames counts as noDataNow, so a caller cannot loop without progress.
  // On error the output's frame length is 0 and the error says what went wrong: an output
  // buffer not in the output format, an input buffer not in the input format (or none with
  // haveData), or a failure of the resampler.
  AudioConverterOutputStatus convert(PcmBuffer& output, std::optional<PlatformError>& error,
                                     const AudioConverterInputBlock& inputBlock);

 private:
  AudioRateConverter(const AudioFormat& inputFormat, const AudioFormat& outputFormat,
                     soxr* resampler);

  // Runs the resampler once: feeds the input (none: just collect; flush: end of input) and
  // writes up to room mono frames to out. Returns the frames written.
  struct Feed {
    const PcmBuffer* buffer = nullptr;
    bool flush = false;
  };
  std::size_t process(Feed feed, float* out, std::size_t room);
  // The buffer's two channels averaged into mixed_.
  const float* mixToMono(const PcmBuffer& buffer);
  uint32_t inputFramesFor(std::size_t outputFrames) const;

  AudioFormat inputFormat_;
  AudioFormat outputFormat_;
  soxr* resampler_;
  bool flushing_ = false;
  bool finished_ = false;
  std::vector<float> mixed_;
};

}  // namespace platform

/*
 * Converts one PCM stream of one or two channels to mono float32 at another sample rate through a
 * single-channel soxr resampler. make checks both formats and creates the resampler. convert pulls
 * input through the caller's block, feeds it to process and keeps flushing_ and finished_ across
 * calls, so a stream may span many convert calls. Stereo input is first averaged into the reusable
 * mixed_ array; mono input is handed to soxr straight from the caller's buffer in its own sample
 * type.
 */
#include "Platform/Audio/AudioRateConverter.h"

#include <soxr.h>

#include <cmath>
#include <limits>
#include <string>

namespace platform {

namespace {

// Rejects NaN, infinities, zero and negatives, so soxr_create and the ratio in inputFramesFor only
// ever see positive finite rates.
bool isUsableRate(double sampleRate) {
  return std::isfinite(sampleRate) && sampleRate > 0;
}

// Integer samples are scaled to -1 ... 1 the way soxr scales them.
float unitSample(float sample) {
  return sample;
}
float unitSample(double sample) {
  return static_cast<float>(sample);
}
float unitSample(int16_t sample) {
  // Example: 16384 becomes 0.5 and -32768 becomes -1.
  return sample * (1.0f / 32768.0f);
}
float unitSample(int32_t sample) {
  // The product is formed in double, where every 32-bit value is exact, and only then narrowed;
  // 2^30 becomes 0.5.
  return static_cast<float>(sample * (1.0 / 2147483648.0));
}

// Used only for one input channel, where interleaved and split layouts are the same single array,
// so the interleaved soxr types fit both.
soxr_datatype_t monoSoxrType(AudioCommonFormat format) {
  switch (format) {
    case AudioCommonFormat::pcmFormatFloat32:
      return SOXR_FLOAT32_I;
    case AudioCommonFormat::pcmFormatFloat64:
      return SOXR_FLOAT64_I;
    case AudioCommonFormat::pcmFormatInt16:
      return SOXR_INT16_I;
    case AudioCommonFormat::pcmFormatInt32:
      return SOXR_INT32_I;
  }
  return SOXR_FLOAT32_I;
}

template <typename Sample>
void averageTwoChannels(const PcmBuffer& buffer, std::vector<float>& mono) {
  // Interleaved stereo keeps both channels in array 0 with right one sample after left and frames
  // two samples apart; split stereo uses arrays 0 and 1 with step 1. Example: int16 left 16384 and
  // right 0 give 0.25.
  const Sample* const* data = buffer.channelData<Sample>();
  const bool interleaved = buffer.format().isInterleaved();
  const Sample* left = data[0];
  const Sample* right = interleaved ? data[0] + 1 : data[1];
  const std::size_t step = interleaved ? 2 : 1;
  // Sized to the buffer's frame length on each call, so mixed_ is reused and never holds stale
  // frames past the end.
  mono.resize(buffer.frameLength());
  for (std::size_t frame = 0; frame < mono.size(); ++frame) {
    mono[frame] = 0.5f * (unitSample(left[frame * step]) + unitSample(right[frame * step]));
  }
}

// With one channel there is a single array, so its start can go to soxr as is; the case order
// matches the sample types monoSoxrType declared to soxr.
const void* firstArray(const PcmBuffer& buffer) {
  switch (buffer.format().commonFormat()) {
    case AudioCommonFormat::pcmFormatFloat32:
      return buffer.channelData<float>()[0];
    case AudioCommonFormat::pcmFormatFloat64:
      return buffer.channelData<double>()[0];
    case AudioCommonFormat::pcmFormatInt16:
      return buffer.channelData<int16_t>()[0];
    case AudioCommonFormat::pcmFormatInt32:
      return buffer.channelData<int32_t>()[0];
  }
  return nullptr;
}

PlatformError converterError(AudioRateConverter::ErrorCode code, std::string description) {
  return PlatformError(AudioRateConverter::errorDomain, static_cast<long>(code),
                       std::move(description));
}

}  // namespace

std::unique_ptr<AudioRateConverter> AudioRateConverter::make(const AudioFormat& inputFormat,
                                                             const AudioFormat& outputFormat) {
  const uint32_t channels = inputFormat.channelCount();
  // Input is checked before output: one or two channels and a usable rate; the output must be
  // exactly one float32 channel.
  if (channels < 1 || channels > 2 || !isUsableRate(inputFormat.sampleRate())) return nullptr;
  if (outputFormat.channelCount() != 1 || !isUsableRate(outputFormat.sampleRate()) ||
      outputFormat.commonFormat() != AudioCommonFormat::pcmFormatFloat32) {
    return nullptr;
  }
  // Two channels are mixed before the filter (half the filtering work); soxr then sees one
  // channel of float samples.
  const soxr_datatype_t inputType =
      channels == 2 ? SOXR_FLOAT32_I : monoSoxrType(inputFormat.commonFormat());
  const soxr_io_spec_t io = soxr_io_spec(inputType, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t error = nullptr;
  // soxr always sees one channel, since stereo is mixed before it; quality is SOXR_HQ without
  // extra flags.
  soxr_t resampler = soxr_create(inputFormat.sampleRate(), outputFormat.sampleRate(), 1, &error,
                                 &io, &quality, nullptr);
  // Either sign of failure gives nullptr, and any resampler that was created is released first.
  if (error || !resampler) {
    soxr_delete(resampler);
    return nullptr;
  }
  return std::unique_ptr<AudioRateConverter>(
      new AudioRateConverter(inputFormat, outputFormat, resampler));
}

AudioRateConverter::AudioRateConverter(const AudioFormat& inputFormat,
                                       const AudioFormat& outputFormat, soxr* resampler)
    : inputFormat_(inputFormat), outputFormat_(outputFormat), resampler_(resampler) {}

AudioRateConverter::~AudioRateConverter() {
  soxr_delete(resampler_);
}

AudioConverterOutputStatus AudioRateConverter::convert(PcmBuffer& output,
                                                       std::optional<PlatformError>& error,
                                                       const AudioConverterInputBlock& inputBlock) {
  // Reset up front so that every return, the error ones included, leaves no stale error and a
  // frame length of 0 unless set later.
  error.reset();
  output.setFrameLength(0);
  if (!(output.format() == outputFormat_)) {
    error = converterError(ErrorCode::invalidOutput,
                           "The output buffer is not in the converter's output format.");
    return AudioConverterOutputStatus::error;
  }
  // The format check above guarantees one float32 array, so the float pointer exists.
  float* out = output.floatChannelData()[0];
  const std::size_t capacity = output.frameCapacity();
  std::size_t written = 0;
  try {
    while (written < capacity && !finished_) {
      const std::size_t room = capacity - written;
      if (flushing_) {
        // Each flushing pass drains part of the filter's tail; a pass that yields nothing sets
        // finished_, after which convert skips the loop and returns endOfStream with 0 frames.
        const std::size_t produced = process({.flush = true}, out + written, room);
        finished_ = produced == 0;
        written += produced;
        continue;
      }
      // Hand out what the filter already holds before asking for more input.
      written += process({}, out + written, room);
      if (written == capacity) break;
      auto status = AudioConverterInputStatus::haveData;
      // Example: 480 frames of room, converting 44100 Hz to 48000 Hz, asks for ceil(480 × 44100 /
      // 48000) = 441 input frames.
      const PcmBuffer* input = inputBlock(inputFramesFor(capacity - written), status);
      if (status == AudioConverterInputStatus::endOfStream) {
        // The block is not asked again for this stream; the next pass of the loop flushes.
        flushing_ = true;
        continue;
      }
      // An empty buffer counts as no data, so a caller's loop cannot spin without progress.
      if (status == AudioConverterInputStatus::noDataNow ||
          (input && input->frameLength() == 0 && input->format() == inputFormat_)) {
        // Frames already written are kept and reported. An empty buffer in the wrong format does
        // not stop here but reaches the format check below.
        output.setFrameLength(static_cast<uint32_t>(written));
        return AudioConverterOutputStatus::inputRanDry;
      }
      if (!input || !(input->format() == inputFormat_)) {
        // Thrown so it meets resampler failures in the single catch below, which returns with the
        // output length still 0 even if frames were written.
        throw converterError(ErrorCode::invalidInput,
                             input ? "The input buffer is not in the converter's input format."
                                   : "The input block reported data but returned no buffer.");
      }
      // soxr takes in all the input at once; output that does not fit stays in the filter and
      // comes out through the first process call of the next pass or convert call.
      written += process({.buffer = input}, out + written, capacity - written);
    }
  } catch (const PlatformError& failure) {
    error = failure;
    return AudioConverterOutputStatus::error;
  }
  output.setFrameLength(static_cast<uint32_t>(written));
  // A full output can end with finished_ still false; the rest of the tail then comes in later
  // calls.
  return finished_ ? AudioConverterOutputStatus::endOfStream : AudioConverterOutputStatus::haveData;
}

std::size_t AudioRateConverter::process(Feed feed, float* out, std::size_t room) {
  // soxr reads a null input as the end of the stream, and all given input is taken in at once
  // (no idone), so the caller's buffer is not needed after this call.
  static const float noInput = 0;
  // A non-null address with zero frames asks soxr only for output it already holds, without
  // marking the end of input.
  soxr_in_t in = feed.flush ? nullptr : &noInput;
  std::size_t inputFrames = 0;
  if (feed.buffer) {
    in = inputFormat_.channelCount() == 2 ? mixToMono(*feed.buffer) : firstArray(*feed.buffer);
    inputFrames = feed.buffer->frameLength();
  }
  std::size_t produced = 0;
  if (soxr_error_t failure =
          soxr_process(resampler_, in, inputFrames, nullptr, out, room, &produced)) {
    throw converterError(ErrorCode::resamplerFailed,
                         std::string("The resampler failed: ") + soxr_strerror(failure));
  }
  return produced;
}

const float* AudioRateConverter::mixToMono(const PcmBuffer& buffer) {
  switch (buffer.format().commonFormat()) {
    case AudioCommonFormat::pcmFormatFloat32:
      averageTwoChannels<float>(buffer, mixed_);
      break;
    case AudioCommonFormat::pcmFormatFloat64:
      averageTwoChannels<double>(buffer, mixed_);
      break;
    case AudioCommonFormat::pcmFormatInt16:
      averageTwoChannels<int16_t>(buffer, mixed_);
      break;
    case AudioCommonFormat::pcmFormatInt32:
      averageTwoChannels<int32_t>(buffer, mixed_);
      break;
  }
  // Valid until the next mixToMono call, which may reallocate mixed_.
  return mixed_.data();
}

uint32_t AudioRateConverter::inputFramesFor(std::size_t outputFrames) const {
  // Input frames per output frame equal the ratio of the rates, rounded up so that the hint never
  // asks for too little.
  const double frames =
      std::ceil(outputFrames * inputFormat_.sampleRate() / outputFormat_.sampleRate());
  // Clamped because the result has to fit the uint32_t packet count; a value of 2^32 or more
  // becomes its maximum.
  return frames >= std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                        : static_cast<uint32_t>(frames);
}

}  // namespace platform

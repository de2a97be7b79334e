#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "Platform/Audio/AudioFormat.h"
#include "Platform/Audio/PcmBuffer.h"

namespace testsupport {

// Sample values on the float scale (-1 ... 1), whatever the buffer's sample type and layout.
// Integer samples are scaled by 2^15 or 2^31, rounded and clipped.
void setSample(platform::PcmBuffer& buffer, uint32_t channel, uint32_t frame, double value);
double sample(const platform::PcmBuffer& buffer, uint32_t channel, uint32_t frame);

// A buffer of `frames` frames (length set) holding amplitude · sin(2π · frequency · t) in every
// channel; nullptr when the buffer cannot be made.
std::shared_ptr<platform::PcmBuffer> makeToneBuffer(const platform::AudioFormat& format,
                                                    uint32_t frames, double frequency,
                                                    double amplitude);

// Root mean square of the samples (0 for none).
double rms(std::span<const float> samples);

// Frequency in Hz from the rising zero crossings (interpolated between samples); 0 with fewer
// than two crossings.
double zeroCrossingFrequency(std::span<const float> samples, double sampleRate);

// The samples without the first and last `fraction` of them: the part a filter has settled on.
std::span<const float> middle(std::span<const float> samples, double fraction = 0.1);

}  // namespace testsupport

#pragma once

#include <cstdint>
#include <span>

#include "Velnor/Shared/StreamingAudioSampleSource.h"

namespace velnor {

// Samples held in memory. It views the caller's samples rather than copying them (an hour of
// audio is 230 MB), so they must outlive the source.
class ArrayAudioSampleSource final : public StreamingAudioSampleSource {
 public:
  explicit ArrayAudioSampleSource(std::span<const float> samples) : samples_(samples) {}

  int64_t sampleCount() const override { return static_cast<int64_t>(samples_.size()); }
  // Copies only samples that exist: nothing for a count of 0 or less or an offset at or past the
  // end; a negative offset reads from the first sample.
  void copySamples(float* destination, int64_t offset, int64_t count) const override;

 private:
  std::span<const float> samples_;
};

}  // namespace velnor

/*
 * Copies the part of a requested range that lies within the viewed samples into the caller's
 * buffer.
 */
#include "Velnor/Shared/ArrayAudioSampleSource.h"

#include <algorithm>

namespace velnor {

void ArrayAudioSampleSource::copySamples(float* destination, int64_t offset, int64_t count) const {
  if (count <= 0 || samples_.empty()) return;
  const int64_t start = std::max<int64_t>(0, offset);
  if (start >= sampleCount()) return;
  // Example: with 100 samples, offset 90 and count 20 copy 10 samples.
  const int64_t n = std::min(sampleCount() - start, count);
  std::copy_n(samples_.begin() + start, n, destination);
}

}  // namespace velnor

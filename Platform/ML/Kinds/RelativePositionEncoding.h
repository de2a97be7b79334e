#pragma once

#include <cstdint>

namespace mlrt {

// The sinusoidal table of relative positions a window's self-attention reads: row p of
// out[(2·frames − 1) × dim] encodes relative position frames − 1 − p (sine in the even, cosine in
// the odd dimensions, frequencies 10000^(−2k/dim)). Rounded like the float32 table the
// checkpoints were trained with.
void relativePositionEncoding(int64_t frames, int64_t dim, float* out);

}  // namespace mlrt

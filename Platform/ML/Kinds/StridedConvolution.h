#pragma once

#include <array>
#include <cstdint>

namespace mlrt::strided {

// 3×3 convolutions with stride 2 and zero padding of 1, computed one output row at a time over
// rows kept in phase layout: the positions of a row are grouped by their remainder modulo the
// phase count, so that every tap of a strided kernel reads contiguous memory and the loops run
// over whole vectors. A stride-2 kernel turns a row of P phases into one of P/2 phases.
struct PhaseLayout {
  int64_t phases = 1;
  int64_t length = 0;   // positions per phase: position P·j + m is entry j of phase m
  bool padded = false;  // phase P − 1 follows a zero, which makes it readable as phase −1

  int64_t width() const { return phases * length + (padded ? 1 : 0); }

  // Phase m ∈ [0, phases) of a row; in the padded form also m = −1 (positions P·j − 1, the left
  // padding first).
  float* phase(float* row, int64_t m) const { return row + offset(m); }
  const float* phase(const float* row, int64_t m) const { return row + offset(m); }

  // Zeroes the pad and every position at or past `count`: padding for the next kernel.
  void clearBeyond(float* row, int64_t count) const;

 private:
  int64_t offset(int64_t m) const {
    if (m >= 0 && m < phases - 1) return m * length;
    return (phases - 1) * length + (padded && m >= 0 ? 1 : 0);
  }
};

// The three input rows 2t − 1, 2t and 2t + 1 one output row t reads.
using RowWindow = std::array<const float*, 3>;

// Input rows 2t − 1 … 2t + 1 of a [rows × width] matrix; `zeros` stands for the rows outside it.
RowWindow window(const float* data, int64_t rows, int64_t width, int64_t t, const float* zeros);

// One output row: target = bias + Σ kernel[3·kt + kf] · input row kt at position 2p − 1 + kf,
// `in` padded, `out` with half its phases and the same length.
void convolveRow(const RowWindow& rows, const PhaseLayout& in, const float* kernel, float bias,
                 const PhaseLayout& out, float* target);

// Calls emit(t, window) for every output row t of a stride-2 kernel over `inputRows` rows that
// produce(r, buffer) makes on demand (each once, into the given buffer of `width` floats or as
// any other row it returns, such as `zeros`). `buffers` holds three rows.
template <typename Produce, typename Emit>
void forStridedRows(int64_t inputRows, int64_t width, float* buffers, const float* zeros,
                    const Produce& produce, const Emit& emit) {
  const float* previous = zeros;
  for (int64_t t = 0; 2 * t < inputRows; ++t) {
    const float* middle = produce(2 * t, buffers);
    // The buffer `previous` was made in is left alone.
    float* spare = buffers + (1 + t % 2) * width;
    const float* next = 2 * t + 1 < inputRows ? produce(2 * t + 1, spare) : zeros;
    emit(t, RowWindow{previous, middle, next});
    previous = next;
  }
}

}  // namespace mlrt::strided

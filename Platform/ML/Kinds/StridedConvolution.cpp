#include "Platform/ML/Kinds/StridedConvolution.h"

#include <Eigen/Core>
#include <algorithm>

namespace mlrt::strided {

namespace {

// One output row, phase by phase, for phases of `Length` positions (Eigen::Dynamic: any).
template <int Length>
void convolvePhases(const RowWindow& rows, const PhaseLayout& in, const float* kernel, float bias,
                    const PhaseLayout& out, float* target) {
  using Phase = Eigen::Array<float, Length, 1>;
  const int64_t n = out.length;
  for (int64_t q = 0; q < out.phases; ++q) {
    // Output phase q (positions P/2·j + q) reads input phases 2q − 1, 2q and 2q + 1.
    auto tap = [&](int kt, int kf) {
      return Eigen::Map<const Phase>(in.phase(rows[static_cast<size_t>(kt)], 2 * q - 1 + kf), n);
    };
    const float* k = kernel;
    Eigen::Map<Phase>(out.phase(target, q), n) =
        bias + k[0] * tap(0, 0) + k[1] * tap(0, 1) + k[2] * tap(0, 2) + k[3] * tap(1, 0) +
        k[4] * tap(1, 1) + k[5] * tap(1, 2) + k[6] * tap(2, 0) + k[7] * tap(2, 1) +
        k[8] * tap(2, 2);
  }
}

}  // namespace

void PhaseLayout::clearBeyond(float* row, int64_t count) const {
  if (padded) *phase(row, -1) = 0.0f;
  for (int64_t m = 0; m < phases; ++m) {
    // Entries j with P·j + m < count.
    const int64_t valid = std::clamp<int64_t>((count - m + phases - 1) / phases, 0, length);
    std::fill(phase(row, m) + valid, phase(row, m) + length, 0.0f);
  }
}

RowWindow window(const float* data, int64_t rows, int64_t width, int64_t t, const float* zeros) {
  RowWindow window{};
  for (int64_t k = 0; k < 3; ++k) {
    const int64_t row = 2 * t - 1 + k;
    window[static_cast<size_t>(k)] = row >= 0 && row < rows ? data + row * width : zeros;
  }
  return window;
}

void convolveRow(const RowWindow& rows, const PhaseLayout& in, const float* kernel, float bias,
                 const PhaseLayout& out, float* target) {
  // 128 mel bins, the usual count, leave 16 positions per phase: with the length known when
  // compiling, each phase is a few unrolled vector operations instead of a loop with a set-up
  // that would cost as much as the arithmetic.
  if (out.length == 16) {
    convolvePhases<16>(rows, in, kernel, bias, out, target);
  } else {
    convolvePhases<Eigen::Dynamic>(rows, in, kernel, bias, out, target);
  }
}

}  // namespace mlrt::strided

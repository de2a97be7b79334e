/*
 * Fills the row-major (2·frames − 1) × dim table, handing ranges of rows to linalg::parallelFor.
 * Each row is written independently of the others.
 */
#include "Platform/ML/Kinds/RelativePositionEncoding.h"

#include <cmath>
#include <vector>

#include "Platform/ML/Linalg.h"

namespace mlrt {

void relativePositionEncoding(int64_t frames, int64_t dim, float* out) {
  // Frequencies and angles are float32 products, as in the training code's table.
  const auto exponentStep = static_cast<float>(-std::log(10000.0) / static_cast<double>(dim));
  // Dimensions 2k and 2k + 1 share frequency k; an odd dim such as 5 needs 3 frequencies.
  std::vector<float> frequencies(static_cast<size_t>((dim + 1) / 2));
  for (size_t k = 0; k < frequencies.size(); ++k) {
    frequencies[k] = std::exp(static_cast<float>(2 * k) * exponentStep);
  }
  linalg::parallelFor(2 * frames - 1, [&](int64_t begin, int64_t end) {
    for (int64_t row = begin; row < end; ++row) {
      // Row 0 is position frames − 1, and the last row, 2·frames − 2, is −(frames − 1).
      const auto position = static_cast<float>(frames - 1 - row);
      float* values = out + row * dim;
      for (int64_t d = 0; d < dim; ++d) {
        const double angle = position * frequencies[static_cast<size_t>(d / 2)];
        values[d] = static_cast<float>(d % 2 == 0 ? std::sin(angle) : std::cos(angle));
      }
    }
  });
}

}  // namespace mlrt

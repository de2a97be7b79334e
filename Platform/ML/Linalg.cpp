#include "Platform/ML/Linalg.h"

#include <omp.h>

#include <algorithm>
#include <thread>

namespace mlrt::linalg {

namespace {

// A thread's share of a product should outweigh the cost of waking it (a few microseconds).
constexpr int64_t kMinMultiplyAddsPerThread = int64_t{1} << 18;
// Column blocks stay whole multiples of the product kernel's register tile.
constexpr int64_t kColumnAlignment = 16;

int64_t ceilDiv(int64_t a, int64_t b) {
  return (a + b - 1) / b;
}

int availableThreads() {
  return omp_in_parallel() ? 1 : omp_get_max_threads();
}

// Threads for an m×n×k product. Eigen's own parallel product splits the rows of the short
// activation matrix and scales poorly at the window sizes here; splitting the output columns
// gives every thread a private slice of the weights and a full single-threaded product.
int productThreads(int64_t m, int64_t n, int64_t k) {
  const int64_t byWork = m * n * k / kMinMultiplyAddsPerThread;
  const int64_t byColumns = ceilDiv(n, kColumnAlignment);
  return static_cast<int>(
      std::max<int64_t>(1, std::min({int64_t{availableThreads()}, byWork, byColumns})));
}

template <typename Body>
void forColumnBlocks(int64_t n, int threads, const Body& body) {
  if (threads <= 1) {
    body(0, n);
    return;
  }
  const int64_t chunk = ceilDiv(ceilDiv(n, threads), kColumnAlignment) * kColumnAlignment;
#pragma omp parallel for num_threads(threads) schedule(static, 1)
  for (int t = 0; t < threads; ++t) {
    const int64_t begin = t * chunk;
    const int64_t end = std::min(n, begin + chunk);
    if (begin < end) body(begin, end);
  }
}

template <typename A, typename B, typename Out>
void multiply(const A& a, const B& b, Out& out, float alpha, float beta) {
  forColumnBlocks(out.cols(), productThreads(a.rows(), out.cols(), a.cols()),
                  [&](int64_t begin, int64_t end) {
                    auto target = out.middleCols(begin, end - begin);
                    const auto factor = b.middleCols(begin, end - begin);
                    if (beta == 0.0f) {
                      target.noalias() = alpha * (a * factor);
                    } else {
                      target *= beta;
                      target.noalias() += alpha * (a * factor);
                    }
                  });
}

}  // namespace

void linear(ConstMatrixMap a, ConstMatrixMap weight, const float* bias, MatrixMap out) {
  forColumnBlocks(weight.rows(), productThreads(a.rows(), weight.rows(), a.cols()),
                  [&](int64_t begin, int64_t end) {
                    auto target = out.middleCols(begin, end - begin);
                    target.noalias() = a * weight.middleRows(begin, end - begin).transpose();
                    if (bias != nullptr) {
                      target.rowwise() +=
                          Eigen::Map<const Eigen::RowVectorXf>(bias + begin, end - begin);
                    }
                  });
}

void gemm(ConstMatrixMap a, ConstMatrixMap b, MatrixMap out, float alpha, float beta) {
  multiply(a, b, out, alpha, beta);
}

void gemm(ConstBlockMap a, ConstBlockMap b, BlockMap out, float alpha, float beta) {
  multiply(a, b, out, alpha, beta);
}

void gemmTransposedB(ConstBlockMap a, ConstBlockMap b, BlockMap out, float alpha, float beta) {
  multiply(a, b.transpose(), out, alpha, beta);
}

void gemv(ConstMatrixMap weight, const float* x, const float* bias, float* y) {
  Eigen::Map<Eigen::VectorXf> result(y, weight.rows());
  result.noalias() = weight * Eigen::Map<const Eigen::VectorXf>(x, weight.cols());
  if (bias != nullptr) result += Eigen::Map<const Eigen::VectorXf>(bias, weight.rows());
}

void parallelFor(int64_t count, const std::function<void(int64_t begin, int64_t end)>& body) {
  const int threads = static_cast<int>(std::min<int64_t>(availableThreads(), count));
  if (threads <= 1) {
    if (count > 0) body(0, count);
    return;
  }
#pragma omp parallel for num_threads(threads) schedule(static, 1)
  for (int t = 0; t < threads; ++t) {
    // Even split: the first count % threads ranges take one extra index.
    const int64_t base = count / threads;
    const int64_t extra = count % threads;
    const int64_t begin = t * base + std::min<int64_t>(t, extra);
    body(begin, begin + base + (t < extra ? 1 : 0));
  }
}

// Eigen parallelises its products with OpenMP and reads the thread count from the calling
// thread's OpenMP setting, so a scope per call gives each model its own count.
ThreadScope::ThreadScope(int threads) : previous_(omp_get_max_threads()) {
  const int count = threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency());
  omp_set_num_threads(count > 0 ? count : 1);
}

ThreadScope::~ThreadScope() {
  omp_set_num_threads(previous_);
}

}  // namespace mlrt::linalg

#include "Platform/ML/Linalg.h"

#include <algorithm>
#include <thread>

#include "Platform/ML/ThreadTeam.h"

namespace mlrt::linalg {

namespace {

// A thread's share of a product should outweigh the cost of handing it over (microseconds).
constexpr int64_t kMinMultiplyAddsPerThread = int64_t{1} << 18;
// Column blocks stay whole multiples of the product kernel's register tile and wide enough that
// packing the shared left operand once per block stays a few percent of the block's work.
constexpr int64_t kColumnAlignment = 16;
constexpr int64_t kMinBlockColumns = 128;
// Ranges per thread in parallelFor: a thread the system schedules late leaves its ranges to the
// others instead of holding everyone up.
constexpr int64_t kRangesPerThread = 4;

thread_local int scopeThreads = 0;  // 0: no scope, one thread per hardware thread

int64_t ceilDiv(int64_t a, int64_t b) {
  return (a + b - 1) / b;
}

int hardwareThreads() {
  static const int count = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  return count;
}

int availableThreads() {
  if (ThreadTeam::insideTask()) return 1;
  return scopeThreads > 0 ? scopeThreads : hardwareThreads();
}

// Every product runs single-threaded inside Eigen; the splitting happens here, on ThreadTeam.
const bool eigenSingleThreaded = [] {
  Eigen::setNbThreads(1);
  return true;
}();

// Threads for an m×n×k product. Splitting the output columns gives every thread a private slice
// of the weights and a full single-threaded product; Eigen's own split of the short activation
// matrix scales poorly at the window sizes here.
int productThreads(int64_t m, int64_t n, int64_t k) {
  const int64_t byWork = m * n * k / kMinMultiplyAddsPerThread;
  const int64_t byColumns = ceilDiv(n, kColumnAlignment);
  return static_cast<int>(
      std::max<int64_t>(1, std::min({int64_t{availableThreads()}, byWork, byColumns})));
}

template <typename Body>
void forColumnBlocks(int64_t m, int64_t n, int64_t k, const Body& body) {
  const int threads = productThreads(m, n, k);
  if (threads <= 1) {
    body(0, n);
    return;
  }
  // About two blocks per thread, so a late thread's share is taken over.
  const int64_t width = std::max(
      kMinBlockColumns, ceilDiv(ceilDiv(n, 2 * threads), kColumnAlignment) * kColumnAlignment);
  ThreadTeam::current().run(ceilDiv(n, width), threads, [&](int64_t block) {
    const int64_t begin = block * width;
    body(begin, std::min(n, begin + width));
  });
}

template <typename A, typename B, typename Out>
void multiply(const A& a, const B& b, Out& out, Scaling scaling) {
  const float alpha = scaling.alpha;
  const float beta = scaling.beta;
  forColumnBlocks(a.rows(), out.cols(), a.cols(), [&](int64_t begin, int64_t end) {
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
  forColumnBlocks(a.rows(), weight.rows(), a.cols(), [&](int64_t begin, int64_t end) {
    auto target = out.middleCols(begin, end - begin);
    const auto product = a * weight.middleRows(begin, end - begin).transpose();
    if (bias == nullptr) {
      target.noalias() = product;
      return;
    }
    // Starting from the bias spares the product its zeroing pass and a second pass for the sum.
    const Eigen::Map<const Eigen::RowVectorXf> biasRow(bias + begin, end - begin);
    for (Eigen::Index r = 0; r < target.rows(); ++r) target.row(r) = biasRow;
    target.noalias() += product;
  });
}

void gemm(ConstMatrixMap a, ConstMatrixMap b, MatrixMap out, Scaling scaling) {
  multiply(a, b, out, scaling);
}

void gemm(ConstBlockMap a, ConstBlockMap b, BlockMap out, Scaling scaling) {
  multiply(a, b, out, scaling);
}

void gemmTransposedB(ConstBlockMap a, ConstBlockMap b, BlockMap out, Scaling scaling) {
  multiply(a, b.transpose(), out, scaling);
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
  const int64_t ranges = std::min(count, threads * kRangesPerThread);
  // Even split: the first count % ranges ranges take one extra index.
  const int64_t base = count / ranges;
  const int64_t extra = count % ranges;
  ThreadTeam::current().run(ranges, threads, [&](int64_t r) {
    const int64_t begin = r * base + std::min(r, extra);
    body(begin, begin + base + (r < extra ? 1 : 0));
  });
}

ThreadScope::ThreadScope(int threads) : previous_(scopeThreads) {
  scopeThreads = threads > 0 ? threads : hardwareThreads();
}

ThreadScope::~ThreadScope() {
  scopeThreads = previous_;
}

}  // namespace mlrt::linalg

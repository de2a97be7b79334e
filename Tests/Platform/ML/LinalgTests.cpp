#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Platform/ML/Linalg.h"
#include "Tests/Support/ArrayFixture.h"

namespace {

using namespace mlrt::linalg;
using testsupport::randomMatrix;

// Sums of k products of values in [-1, 1] in float32 against double sums.
void expectNear(const Matrix& actual, const Eigen::MatrixXd& expected, int64_t k) {
  ASSERT_EQ(actual.rows(), expected.rows());
  ASSERT_EQ(actual.cols(), expected.cols());
  const double tolerance = 1e-6 * static_cast<double>(k);
  for (int64_t r = 0; r < actual.rows(); ++r) {
    for (int64_t c = 0; c < actual.cols(); ++c) {
      ASSERT_NEAR(actual(r, c), expected(r, c), tolerance) << "row " << r << " col " << c;
    }
  }
}

struct ProductShape {
  int64_t m, k, n;
  int threads;
};

// Large enough shapes are split into column blocks, one per thread, with a short last block; an
// empty inner dimension leaves only the bias or the accumulated part.
const std::vector<ProductShape> kShapes = {{5, 7, 3, 4},     {40, 64, 521, 4},   {40, 64, 521, 1},
                                           {64, 96, 200, 3}, {1, 1024, 1030, 8}, {4, 0, 9, 2}};

TEST(LinalgTest, LinearMatchesDoubleSumsWithAndWithoutBias) {
  for (const ProductShape& shape : kShapes) {
    SCOPED_TRACE(testing::Message()
                 << shape.m << "x" << shape.k << "x" << shape.n << " on " << shape.threads);
    const ThreadScope scope(shape.threads);
    const Matrix a = randomMatrix(shape.m, shape.k, 1);
    const Matrix weight = randomMatrix(shape.n, shape.k, 2);
    const Matrix bias = randomMatrix(1, shape.n, 3);
    Eigen::MatrixXd expected = a.cast<double>() * weight.cast<double>().transpose();
    for (const float* biasData : {static_cast<const float*>(nullptr), bias.data()}) {
      // What the output held before is never read (not even a NaN).
      Matrix out = Matrix::Constant(shape.m, shape.n, std::numeric_limits<float>::quiet_NaN());
      linear(ConstMatrixMap(a.data(), a.rows(), a.cols()),
             ConstMatrixMap(weight.data(), weight.rows(), weight.cols()), biasData,
             MatrixMap(out.data(), out.rows(), out.cols()));
      Eigen::MatrixXd withBias = expected;
      if (biasData != nullptr) withBias.rowwise() += bias.cast<double>().row(0);
      expectNear(out, withBias, shape.k);
    }
  }
}

// ‖actual − expected‖ / ‖expected‖.
double relativeError(const Matrix& actual, const Eigen::MatrixXd& expected) {
  return (actual.cast<double>() - expected).norm() / expected.norm();
}

// Packed layers at row counts from one frame to long windows, widths with a short last block.
TEST(LinalgTest, PackedLinearMatchesDoubleSumsInBothPrecisions) {
  const std::vector<ProductShape> shapes = {
      {1, 64, 64, 1},    {3, 96, 130, 2}, {47, 256, 200, 8}, {188, 512, 1030, 4},
      {600, 128, 64, 3}, {6, 16, 48, 1},  {6, 64, 16, 1},    {7, 20, 33, 2}};
  for (const ProductShape& shape : shapes) {
    const ThreadScope scope(shape.threads);
    const Matrix a = randomMatrix(shape.m, shape.k, 10);
    const Matrix weight = randomMatrix(shape.n, shape.k, 11);
    const Matrix bias = randomMatrix(1, shape.n, 12);
    Eigen::MatrixXd expected = a.cast<double>() * weight.cast<double>().transpose();
    expected.rowwise() += bias.cast<double>().row(0);
    for (Precision precision : {Precision::float32, Precision::int8}) {
      SCOPED_TRACE(testing::Message()
                   << shape.m << "x" << shape.k << "x" << shape.n << " on " << shape.threads
                   << (precision == Precision::int8 ? " int8" : ""));
      const PackedLinear layer(ConstMatrixMap(weight.data(), shape.n, shape.k), bias.data(),
                               precision);
      EXPECT_EQ(layer.outputs(), shape.n);
      EXPECT_EQ(layer.inputs(), shape.k);
      Matrix out = Matrix::Constant(shape.m, shape.n, 99.0f);
      layer.apply(ConstMatrixMap(a.data(), a.rows(), a.cols()),
                  MatrixMap(out.data(), out.rows(), out.cols()));
      if (precision == Precision::float32) {
        expectNear(out, expected, shape.k);
      } else {
        // Uniform values quantised to 8 bits: about 0.5 % of a sum's size per factor.
        EXPECT_LT(relativeError(out, expected), 0.02);
      }
    }
  }
}

// A layer packed from rows handed over a block at a time computes exactly what the same layer
// packed from the whole matrix does; every row is asked for once.
TEST(LinalgTest, PackedLinearFromRowsMatchesTheWholeMatrix) {
  const ThreadScope scope(2);
  const int64_t outputs = 200, inputs = 96, rows = 9;
  const Matrix a = randomMatrix(rows, inputs, 13);
  const Matrix weight = randomMatrix(outputs, inputs, 14);
  const Matrix bias = randomMatrix(1, outputs, 15);
  for (Precision precision : {Precision::float32, Precision::int8}) {
    SCOPED_TRACE(precision == Precision::int8 ? "int8" : "float32");
    std::vector<int> asked(outputs, 0);
    int64_t largest = 0;
    const PackedLinear fromRows(
        outputs, inputs,
        [&](int64_t first, int64_t count, float* into) {
          for (int64_t r = first; r < first + count; ++r) asked[static_cast<size_t>(r)]++;
          largest = std::max(largest, count);
          std::copy_n(weight.data() + first * inputs, count * inputs, into);
        },
        bias.data(), precision);
    EXPECT_TRUE(std::all_of(asked.begin(), asked.end(), [](int n) { return n == 1; }));
    EXPECT_LT(largest, outputs);
    const PackedLinear whole(ConstMatrixMap(weight.data(), outputs, inputs), bias.data(),
                             precision);
    Matrix expected(rows, outputs);
    Matrix actual(rows, outputs);
    whole.apply(ConstMatrixMap(a.data(), rows, inputs), MatrixMap(expected.data(), rows, outputs));
    fromRows.apply(ConstMatrixMap(a.data(), rows, inputs), MatrixMap(actual.data(), rows, outputs));
    EXPECT_TRUE((actual.array() == expected.array()).all());
  }
}

TEST(LinalgTest, GemmScalesAndAccumulates) {
  for (const ProductShape& shape : kShapes) {
    SCOPED_TRACE(testing::Message() << shape.m << "x" << shape.k << "x" << shape.n);
    const ThreadScope scope(shape.threads);
    const Matrix a = randomMatrix(shape.m, shape.k, 4);
    const Matrix b = randomMatrix(shape.k, shape.n, 5);
    Matrix out = randomMatrix(shape.m, shape.n, 6);
    const Eigen::MatrixXd expected =
        0.5 * (a.cast<double>() * b.cast<double>()) + 2.0 * out.cast<double>();
    gemm(ConstMatrixMap(a.data(), a.rows(), a.cols()), ConstMatrixMap(b.data(), b.rows(), b.cols()),
         MatrixMap(out.data(), out.rows(), out.cols()), {.alpha = 0.5f, .beta = 2.0f});
    expectNear(out, expected, shape.k);
  }
}

// Column blocks of wider matrices, as attention reads one head's slice of Q|K|V: the columns
// around the blocks must stay untouched.
TEST(LinalgTest, BlockProductsReadAndWriteOnlyTheirColumns) {
  const ThreadScope scope(4);
  const int64_t m = 48, k = 40, n = 520, margin = 3;
  const Matrix wideA = randomMatrix(m, k + 2 * margin, 7);
  const Matrix wideB = randomMatrix(k, n + 2 * margin, 8);
  const Matrix wideBt = randomMatrix(n, k + 2 * margin, 9);
  const auto a = wideA.middleCols(margin, k).cast<double>();

  for (bool transposed : {false, true}) {
    SCOPED_TRACE(transposed ? "a·bᵀ" : "a·b");
    Matrix wideOut = Matrix::Constant(m, n + 2 * margin, 7.0f);
    const ConstBlockMap blockA(wideA.data() + margin, m, k, Eigen::OuterStride<>(wideA.cols()));
    BlockMap blockOut(wideOut.data() + margin, m, n, Eigen::OuterStride<>(wideOut.cols()));
    Eigen::MatrixXd expected;
    if (transposed) {
      gemmTransposedB(
          blockA, ConstBlockMap(wideBt.data() + margin, n, k, Eigen::OuterStride<>(wideBt.cols())),
          blockOut, {.alpha = 2.0f, .beta = 1.0f});
      expected = 2.0 * a * wideBt.middleCols(margin, k).cast<double>().transpose();
    } else {
      gemm(blockA, ConstBlockMap(wideB.data() + margin, k, n, Eigen::OuterStride<>(wideB.cols())),
           blockOut, {.alpha = 2.0f, .beta = 1.0f});
      expected = 2.0 * a * wideB.middleCols(margin, n).cast<double>();
    }
    expected.array() += 7.0;
    expectNear(wideOut.middleCols(margin, n), expected, k);
    EXPECT_TRUE((wideOut.leftCols(margin).array() == 7.0f).all());
    EXPECT_TRUE((wideOut.rightCols(margin).array() == 7.0f).all());
  }
}

TEST(LinalgTest, ParallelForVisitsEveryIndexOnce) {
  const ThreadScope scope(4);
  for (int64_t count : {0, 1, 3, 4, 13}) {
    SCOPED_TRACE(count);
    std::vector<std::atomic<int>> visits(static_cast<size_t>(count));
    std::atomic<int> ranges{0};
    std::atomic<int> nested{0};
    parallelFor(count, [&](int64_t begin, int64_t end) {
      ranges++;
      for (int64_t i = begin; i < end; ++i) visits[static_cast<size_t>(i)]++;
      // A range's own parallel loop runs inline on its thread.
      parallelFor(5, [&](int64_t b, int64_t e) { nested += static_cast<int>(e - b); });
    });
    for (const auto& v : visits) EXPECT_EQ(v.load(), 1);
    EXPECT_EQ(nested.load(), 5 * ranges.load());
  }
}

TEST(LinalgTest, ParallelForRethrowsAFailureAfterTheOtherRangesAndStaysUsable) {
  const ThreadScope scope(4);
  std::atomic<int> visited{0};
  EXPECT_THROW(parallelFor(16,
                           [&](int64_t begin, int64_t end) {
                             visited += static_cast<int>(end - begin);
                             if (begin == 0) throw std::runtime_error("range failed");
                           }),
               std::runtime_error);
  EXPECT_GE(visited.load(), 1);
  std::atomic<int64_t> sum{0};
  parallelFor(100, [&](int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; ++i) sum += i;
  });
  EXPECT_EQ(sum.load(), 4950);
}

// Under taskset or a cpuset a thread may run on fewer processors than the machine has: the
// default thread count follows the processors allowed, or the threads would only take turns.
TEST(LinalgTest, DefaultThreadsFollowTheProcessorsAllowed) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> processors;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) processors.push_back(cpu);
  }
  for (size_t count : {size_t{1}, size_t{2}}) {
    if (processors.size() < count) continue;
    SCOPED_TRACE(testing::Message() << count << " processors");
    std::set<std::thread::id> threads;
    int ranges = 0;
    // A thread of its own, so that the restriction and the thread count it caches end with it.
    std::thread([&] {
      cpu_set_t restricted;
      CPU_ZERO(&restricted);
      for (size_t i = 0; i < count; ++i) CPU_SET(processors[i], &restricted);
      ASSERT_EQ(::sched_setaffinity(0, sizeof restricted, &restricted), 0);
      std::mutex mutex;
      for (int scoped = 0; scoped < 2; ++scoped) {
        std::optional<ThreadScope> scope;
        if (scoped == 1) scope.emplace(0);  // 0: one per hardware thread, as without a scope
        parallelFor(1000, [&](int64_t, int64_t) {
          const std::lock_guard lock(mutex);
          threads.insert(std::this_thread::get_id());
          ++ranges;
        });
      }
    }).join();
    EXPECT_LE(threads.size(), count);
    // One processor: no helper at all, the whole loop runs as one range on the caller.
    if (count == 1) {
      EXPECT_EQ(ranges, 2);
    }
  }
}

}  // namespace

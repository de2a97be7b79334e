#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <functional>
#include <memory>

namespace mlrt::linalg {

// Every matrix product of the runtime goes through these few functions, so a build can route them
// to another BLAS in one place.
using Matrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using MatrixMap = Eigen::Map<Matrix>;
using ConstMatrixMap = Eigen::Map<const Matrix>;
// A block of columns of a wider row-major matrix (one attention head's slice of Q|K|V).
using BlockMap = Eigen::Map<Matrix, 0, Eigen::OuterStride<>>;
using ConstBlockMap = Eigen::Map<const Matrix, 0, Eigen::OuterStride<>>;

// out[m×n] = a[m×k] · weight[n×k]ᵀ + bias[n] (bias may be null): a linear layer with its weight in
// the [out × in] layout of the checkpoints.
void linear(ConstMatrixMap a, ConstMatrixMap weight, const float* bias, MatrixMap out);

// The factors of a product's result: out = alpha · (the product) + beta · out.
struct Scaling {
  float alpha = 1.0f;
  float beta = 0.0f;
};

// out[m×n] = alpha · a[m×k] · b[k×n] + beta · out.
void gemm(ConstMatrixMap a, ConstMatrixMap b, MatrixMap out, Scaling scaling = {});
void gemm(ConstBlockMap a, ConstBlockMap b, BlockMap out, Scaling scaling = {});

// out[m×n] = alpha · a[m×k] · b[n×k]ᵀ + beta · out.
void gemmTransposedB(ConstBlockMap a, ConstBlockMap b, BlockMap out, Scaling scaling = {});

// The number format a packed layer multiplies in.
enum class Precision {
  float32,
  // Weights quantised to 8 bits per output channel when packed, each call's input per row;
  // products accumulate exactly in 32 bits and are scaled back to float.
  int8,
};

// Copies rows [first, first + count) of a layer's [out × in] weight to `into` (count × in values,
// row-major).
using WeightRows = std::function<void(int64_t first, int64_t count, float* into)>;

// A linear layer's weight [out × in] and bias, packed once into the layout the machine's fastest
// product kernel reads (picked at run time: AVX-512 and VNNI where the processor has them).
// Apply runs its column blocks on the calling thread's scope like the products above. Copies
// share the packed data, which lives in memory of its own, given back to the system when the
// last copy goes.
class PackedLinear {
 public:
  PackedLinear() = default;
  // bias may be null. The weight and bias are copied; they need not outlive the value.
  PackedLinear(ConstMatrixMap weight, const float* bias, Precision precision);
  // The [outputs × inputs] weight as `rows` gives it, a few rows at a time: packing never holds
  // a second whole copy of it.
  PackedLinear(int64_t outputs, int64_t inputs, const WeightRows& rows, const float* bias,
               Precision precision);

  int64_t outputs() const;
  int64_t inputs() const;
  Precision precision() const;

  // What runs on each output value as it is written.
  enum class Activation { none, swish /* x·σ(x) */ };

  // out[m × outputs] = activation(a[m × inputs] · weightᵀ + bias).
  void apply(ConstMatrixMap a, MatrixMap out, Activation activation = Activation::none) const;

  struct Packed;

 private:
  std::shared_ptr<const Packed> packed_;
};

// y[n] = weight[n×k] · x[k] + bias[n] (bias may be null).
void gemv(ConstMatrixMap weight, const float* x, const float* bias, float* y);

// Splits [0, count) into contiguous ranges (a few per thread of the calling thread's scope) and
// runs body(begin, end) for each, concurrently, the caller included. Products and parallel loops
// called from the body run on the thread that calls them. The first exception a body throws is
// rethrown once every range has run or been skipped.
void parallelFor(int64_t count, const std::function<void(int64_t begin, int64_t end)>& body);

// Sets how many threads the products and parallel loops of the calling thread use while the value
// lives (0: one per hardware thread). Without a scope, one per hardware thread.
class ThreadScope {
 public:
  explicit ThreadScope(int threads);
  ~ThreadScope();
  ThreadScope(const ThreadScope&) = delete;
  ThreadScope& operator=(const ThreadScope&) = delete;

 private:
  int previous_;
};

}  // namespace mlrt::linalg

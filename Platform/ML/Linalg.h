#pragma once

#include <Eigen/Core>
#include <cstdint>

namespace mlrt::linalg {

// Every matrix product of the runtime goes through these few functions, so a build can route them
// to another BLAS in one place.
using Matrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using MatrixMap = Eigen::Map<Matrix>;
using ConstMatrixMap = Eigen::Map<const Matrix>;

// out[m×n] = a[m×k] · weight[n×k]ᵀ + bias[n] (bias may be null): a linear layer with its weight in
// the [out × in] layout of the checkpoints.
void linear(ConstMatrixMap a, ConstMatrixMap weight, const float* bias, MatrixMap out);

// out[m×n] = alpha · a[m×k] · b[k×n] + beta · out.
void gemm(ConstMatrixMap a, ConstMatrixMap b, MatrixMap out, float alpha = 1.0f, float beta = 0.0f);

// y[n] = weight[n×k] · x[k] + bias[n] (bias may be null).
void gemv(ConstMatrixMap weight, const float* x, const float* bias, float* y);

// Sets how many threads the products of the calling thread use while the value lives
// (0: one per hardware thread).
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

#include "Platform/ML/Linalg.h"

#include <omp.h>

#include <thread>

namespace mlrt::linalg {

void linear(ConstMatrixMap a, ConstMatrixMap weight, const float* bias, MatrixMap out) {
  out.noalias() = a * weight.transpose();
  if (bias != nullptr) {
    out.rowwise() += Eigen::Map<const Eigen::RowVectorXf>(bias, weight.rows());
  }
}

void gemm(ConstMatrixMap a, ConstMatrixMap b, MatrixMap out, float alpha, float beta) {
  if (beta == 0.0f) {
    out.noalias() = alpha * (a * b);
  } else {
    out *= beta;
    out.noalias() += alpha * (a * b);
  }
}

void gemv(ConstMatrixMap weight, const float* x, const float* bias, float* y) {
  Eigen::Map<Eigen::VectorXf> result(y, weight.rows());
  result.noalias() = weight * Eigen::Map<const Eigen::VectorXf>(x, weight.cols());
  if (bias != nullptr) result += Eigen::Map<const Eigen::VectorXf>(bias, weight.rows());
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

// The encoder's linear-layer products (one 15 s window: 188 frames, 375 relative positions) on
// each matrix library Debian offers, at 1, 2 and 8 threads: the measurement the runtime's choice
// of oneDNN rests on. OpenBLAS and BLIS are opened at run time (both define cblas_sgemm, so they
// cannot be linked into one program); a library that is not installed is reported and skipped.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <Eigen/Core>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/ML/Linalg.h"
#include "Tests/Support/ArrayFixture.h"

namespace {

using mlrt::linalg::ConstMatrixMap;
using mlrt::linalg::Matrix;
using mlrt::linalg::MatrixMap;
using testsupport::randomMatrix;

struct ProductShape {
  int64_t rows, inputs, outputs;
};

// Feed-forward up and down, Q|K|V, the convolution's first pointwise layer, the attention output
// (also the second pointwise layer), the relative-position projection.
const std::vector<ProductShape> kShapes = {{188, 1024, 4096}, {188, 4096, 1024}, {188, 1024, 3072},
                                           {188, 1024, 2048}, {188, 1024, 1024}, {375, 1024, 1024}};

struct Operands {
  explicit Operands(const ProductShape& s)
      : input(randomMatrix(s.rows, s.inputs, 1)),
        weight(randomMatrix(s.outputs, s.inputs, 2)),
        output(s.rows, s.outputs) {}
  Matrix input;
  Matrix weight;  // [outputs × inputs], as the checkpoints store it
  Matrix output;
};

const ProductShape& shapeOf(const benchmark::State& state) {
  return kShapes[static_cast<size_t>(state.range(0))];
}

int threadsOf(const benchmark::State& state) {
  return static_cast<int>(state.range(1));
}

void report(benchmark::State& state) {
  const ProductShape& s = shapeOf(state);
  state.SetLabel(std::to_string(s.rows) + "x" + std::to_string(s.inputs) + "x" +
                 std::to_string(s.outputs));
  const double gflop = 2.0 * static_cast<double>(s.rows * s.inputs * s.outputs) / 1e9;
  // Shown as GFLOP per second.
  state.counters["GFLOP"] =
      benchmark::Counter(gflop, benchmark::Counter::kIsIterationInvariantRate);
}

// The runtime's own path: oneDNN's kernels on weights packed once, on the runtime's threads.
void BM_PackedOneDnn(benchmark::State& state) {
  Operands o(shapeOf(state));
  const mlrt::linalg::PackedLinear layer(
      ConstMatrixMap(o.weight.data(), o.weight.rows(), o.weight.cols()), nullptr,
      mlrt::linalg::Precision::float32);
  const mlrt::linalg::ThreadScope scope(threadsOf(state));
  for (auto _ : state) {
    layer.apply(ConstMatrixMap(o.input.data(), o.input.rows(), o.input.cols()),
                MatrixMap(o.output.data(), o.output.rows(), o.output.cols()));
  }
  report(state);
}

// Eigen with its own threads (OpenMP).
void BM_Eigen(benchmark::State& state) {
  Operands o(shapeOf(state));
  Eigen::setNbThreads(threadsOf(state));
  for (auto _ : state) o.output.noalias() = o.input * o.weight.transpose();
  Eigen::setNbThreads(1);
  report(state);
}

// A CBLAS library opened at run time, with its own threads.
class Cblas {
 public:
  Cblas(const char* file, const char* setThreads) : handle_(dlopen(file, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) return;
    sgemm_ = reinterpret_cast<Sgemm>(dlsym(handle_, "cblas_sgemm"));
    setThreads_ = reinterpret_cast<SetThreads>(dlsym(handle_, setThreads));
  }
  bool available() const { return sgemm_ != nullptr && setThreads_ != nullptr; }
  void setThreads(int threads) const { setThreads_(threads); }
  // out = input · weightᵀ, row-major (CblasRowMajor 101, CblasNoTrans 111, CblasTrans 112).
  void linear(Operands& o) const {
    sgemm_(101, 111, 112, static_cast<int>(o.input.rows()), static_cast<int>(o.weight.rows()),
           static_cast<int>(o.input.cols()), 1.0f, o.input.data(), static_cast<int>(o.input.cols()),
           o.weight.data(), static_cast<int>(o.weight.cols()), 0.0f, o.output.data(),
           static_cast<int>(o.output.cols()));
  }

 private:
  using Sgemm = void (*)(int, int, int, int, int, int, float, const float*, int, const float*, int,
                         float, float*, int);
  using SetThreads = void (*)(int);
  void* handle_;
  Sgemm sgemm_ = nullptr;
  SetThreads setThreads_ = nullptr;
};

void runCblas(benchmark::State& state, const Cblas& library, const char* name) {
  if (!library.available()) {
    state.SkipWithError((std::string(name) + " is not installed").c_str());
    return;
  }
  Operands o(shapeOf(state));
  library.setThreads(threadsOf(state));
  for (auto _ : state) library.linear(o);
  report(state);
}

void BM_OpenBlas(benchmark::State& state) {
  static const Cblas library("libopenblas.so.0", "openblas_set_num_threads");
  runCblas(state, library, "OpenBLAS (libopenblas0)");
}

void BM_Blis(benchmark::State& state) {
  static const Cblas library("libblis.so.4", "bli_thread_set_num_threads");
  runCblas(state, library, "BLIS (libblis4)");
}

void shapesAndThreads(benchmark::internal::Benchmark* benchmark) {
  for (int threads : {1, 2, 8}) {
    for (int64_t shape = 0; shape < static_cast<int64_t>(kShapes.size()); ++shape) {
      benchmark->Args({shape, threads});
    }
  }
  benchmark->ArgNames({"shape", "threads"})->UseRealTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_PackedOneDnn)->Apply(shapesAndThreads);
BENCHMARK(BM_Eigen)->Apply(shapesAndThreads);
BENCHMARK(BM_OpenBlas)->Apply(shapesAndThreads);
BENCHMARK(BM_Blis)->Apply(shapesAndThreads);

}  // namespace

BENCHMARK_MAIN();

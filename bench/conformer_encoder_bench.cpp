// Speed of the full-size FastConformer encoder (Parakeet TDT 0.6B shape, random weights) on one
// 15 s window, next to the machine's fused multiply-add peak on the same number of threads.
#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/ML/Kinds/FastConformerEncoder.h"
#include "Platform/ML/MLFeatureProvider.h"
#include "Platform/ML/MLMultiArray.h"
#include "Platform/ML/Network.h"

namespace {

// Full-size dimensions: a 1024-wide model, 8 heads of 128, and a feed-forward width of 4 × 1024.
constexpr int64_t kModelDim = 1024;
constexpr int64_t kLayers = 24;
constexpr int64_t kHeads = 8;
constexpr int64_t kFeedForward = 4096;
constexpr int64_t kKernel = 9;
constexpr int64_t kMelBins = 128;
constexpr int64_t kChannels = 256;
constexpr int64_t kMelFrames = 1500;  // 15 s
// Three halvings of 1500 mel frames give 750, 375 and then 188, the odd count rounded up;
// windowFlops uses the same counts.
constexpr int64_t kFrames = 188;      // after 8× subsampling

// ---- peak: independent FMA chains, enough to cover the FMA latency on every pipe ----

double fmaPeakGflops(int threads) {
  constexpr int64_t kIterations = 20'000'000;
  // Twelve independent accumulators per thread, so each FMA depends on one issued twelve steps
  // earlier and the pipes never wait on a result.
  constexpr int kChains = 12;
  const auto start = std::chrono::steady_clock::now();
#pragma omp parallel num_threads(threads)
  {
    __m256 a0 = _mm256_set1_ps(0.1f), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0,
           a8 = a0, a9 = a0, a10 = a0, a11 = a0;
    // Each chain moves from 0.1 toward the fixed point c/(1−b), near 1, so no value overflows or
    // turns subnormal however long the loop runs.
    const __m256 b = _mm256_set1_ps(0.9999f);
    const __m256 c = _mm256_set1_ps(0.0001f);
    for (int64_t i = 0; i < kIterations; ++i) {
      a0 = _mm256_fmadd_ps(a0, b, c);
      a1 = _mm256_fmadd_ps(a1, b, c);
      a2 = _mm256_fmadd_ps(a2, b, c);
      a3 = _mm256_fmadd_ps(a3, b, c);
      a4 = _mm256_fmadd_ps(a4, b, c);
      a5 = _mm256_fmadd_ps(a5, b, c);
      a6 = _mm256_fmadd_ps(a6, b, c);
      a7 = _mm256_fmadd_ps(a7, b, c);
      a8 = _mm256_fmadd_ps(a8, b, c);
      a9 = _mm256_fmadd_ps(a9, b, c);
      a10 = _mm256_fmadd_ps(a10, b, c);
      a11 = _mm256_fmadd_ps(a11, b, c);
      // Keeps the compiler from folding or shortening the chains.
      asm volatile(""
                   : "+x"(a0), "+x"(a1), "+x"(a2), "+x"(a3), "+x"(a4), "+x"(a5), "+x"(a6), "+x"(a7),
                     "+x"(a8), "+x"(a9), "+x"(a10), "+x"(a11));
    }
    // The sum goes to DoNotOptimize, which keeps all twelve chains live to the end.
    __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)),
                               _mm256_add_ps(_mm256_add_ps(a4, a5), _mm256_add_ps(a6, a7)));
    sum = _mm256_add_ps(sum, _mm256_add_ps(_mm256_add_ps(a8, a9), _mm256_add_ps(a10, a11)));
    benchmark::DoNotOptimize(sum);
  }
  // Wall time from before the parallel region to after its closing barrier, so it includes
  // starting the threads and waits for the slowest one.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Per thread, 20,000,000 × 12 FMAs on 8 floats, each counted as a multiply and an add, make
  // 3.84e9 FLOP; one thread taking 0.1 s reads as 38.4 GFLOP/s.
  const double flops = static_cast<double>(threads) * kIterations * kChains * 8 * 2;
  return flops / seconds / 1e9;
}

// The same with 512-bit FMAs, on a processor that has them (0 otherwise).
__attribute__((target("avx512f"))) double avx512PeakGflops(int threads) {
  // The target attribute only lets the compiler emit AVX-512 in this function; the run-time check
  // must return before any such instruction runs on a processor without it.
  if (!__builtin_cpu_supports("avx512f")) return 0;
  constexpr int64_t kIterations = 20'000'000;
  constexpr int kChains = 12;
  const auto start = std::chrono::steady_clock::now();
#pragma omp parallel num_threads(threads)
  {
    __m512 a0 = _mm512_set1_ps(0.1f), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0,
           a8 = a0, a9 = a0, a10 = a0, a11 = a0;
    const __m512 b = _mm512_set1_ps(0.9999f);
    const __m512 c = _mm512_set1_ps(0.0001f);
    for (int64_t i = 0; i < kIterations; ++i) {
      a0 = _mm512_fmadd_ps(a0, b, c);
      a1 = _mm512_fmadd_ps(a1, b, c);
      a2 = _mm512_fmadd_ps(a2, b, c);
      a3 = _mm512_fmadd_ps(a3, b, c);
      a4 = _mm512_fmadd_ps(a4, b, c);
      a5 = _mm512_fmadd_ps(a5, b, c);
      a6 = _mm512_fmadd_ps(a6, b, c);
      a7 = _mm512_fmadd_ps(a7, b, c);
      a8 = _mm512_fmadd_ps(a8, b, c);
      a9 = _mm512_fmadd_ps(a9, b, c);
      a10 = _mm512_fmadd_ps(a10, b, c);
      a11 = _mm512_fmadd_ps(a11, b, c);
      asm volatile(""
                   : "+v"(a0), "+v"(a1), "+v"(a2), "+v"(a3), "+v"(a4), "+v"(a5), "+v"(a6), "+v"(a7),
                     "+v"(a8), "+v"(a9), "+v"(a10), "+v"(a11));
    }
    __m512 sum = _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(a0, a1), _mm512_add_ps(a2, a3)),
                               _mm512_add_ps(_mm512_add_ps(a4, a5), _mm512_add_ps(a6, a7)));
    sum = _mm512_add_ps(sum, _mm512_add_ps(_mm512_add_ps(a8, a9), _mm512_add_ps(a10, a11)));
    benchmark::DoNotOptimize(sum);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Sixteen floats per register: 7.68e9 FLOP per thread.
  return static_cast<double>(threads) * kIterations * kChains * 16 * 2 / seconds / 1e9;
}

// 8-bit multiply-add peak with VNNI (vpdpbusd: 64 products and sums per instruction on 512
// bits), counted as two operations each like the FLOPs above (0 without VNNI).
__attribute__((target("avx512f,avx512vnni"))) double vnniPeakGops(int threads) {
  if (!__builtin_cpu_supports("avx512vnni")) return 0;
  constexpr int64_t kIterations = 20'000'000;
  constexpr int kChains = 12;
  const auto start = std::chrono::steady_clock::now();
#pragma omp parallel num_threads(threads)
  {
    // Lanes hold 32-bit sums. Each vpdpbusd adds four byte products of 3 × 5 into every lane, 60
    // per step, so after 20,000,000 steps a lane holds 1,200,000,001, inside the int32 range.
    __m512i a0 = _mm512_set1_epi32(1), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0,
            a7 = a0, a8 = a0, a9 = a0, a10 = a0, a11 = a0;
    const __m512i b = _mm512_set1_epi8(3);
    const __m512i c = _mm512_set1_epi8(5);
    for (int64_t i = 0; i < kIterations; ++i) {
      a0 = _mm512_dpbusd_epi32(a0, b, c);
      a1 = _mm512_dpbusd_epi32(a1, b, c);
      a2 = _mm512_dpbusd_epi32(a2, b, c);
      a3 = _mm512_dpbusd_epi32(a3, b, c);
      a4 = _mm512_dpbusd_epi32(a4, b, c);
      a5 = _mm512_dpbusd_epi32(a5, b, c);
      a6 = _mm512_dpbusd_epi32(a6, b, c);
      a7 = _mm512_dpbusd_epi32(a7, b, c);
      a8 = _mm512_dpbusd_epi32(a8, b, c);
      a9 = _mm512_dpbusd_epi32(a9, b, c);
      a10 = _mm512_dpbusd_epi32(a10, b, c);
      a11 = _mm512_dpbusd_epi32(a11, b, c);
      asm volatile(""
                   : "+v"(a0), "+v"(a1), "+v"(a2), "+v"(a3), "+v"(a4), "+v"(a5), "+v"(a6), "+v"(a7),
                     "+v"(a8), "+v"(a9), "+v"(a10), "+v"(a11));
    }
    __m512i sum =
        _mm512_add_epi32(_mm512_add_epi32(_mm512_add_epi32(a0, a1), _mm512_add_epi32(a2, a3)),
                         _mm512_add_epi32(_mm512_add_epi32(a4, a5), _mm512_add_epi32(a6, a7)));
    sum = _mm512_add_epi32(sum,
                           _mm512_add_epi32(_mm512_add_epi32(a8, a9), _mm512_add_epi32(a10, a11)));
    benchmark::DoNotOptimize(sum);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(threads) * kIterations * kChains * 64 * 2 / seconds / 1e9;
}

// Best of a few short runs: another process waking up must not lower a peak.
template <typename Peak>
double bestOf(Peak peak, int threads) {
  // Starts at 0, so a peak function that reports 0 for a missing instruction set stays at 0.
  double best = 0;
  for (int run = 0; run < 5; ++run) best = std::max(best, peak(threads));
  return best;
}

// ---- random full-size weights, built in memory ----

class RandomTensors {
 public:
  explicit RandomTensors(mlrt::BundleContents& contents) : contents_(contents) {}

  // The element count is the product of the shape, 1 for an empty shape. The shared pointer in
  // storage keeps the values alive, while the tensor holds only their raw address.
  void add(const std::string& name, std::vector<int64_t> shape, float scale, float offset = 0) {
    int64_t count = 1;
    for (int64_t size : shape) count *= size;
    auto values = std::make_shared<std::vector<float>>(static_cast<size_t>(count));
    // Uniform over offset ± scale: scale 0.1 with offset 1 gives norm weights in [0.9, 1.1).
    for (float& v : *values) v = offset + scale * next();
    // Adding a name again replaces its tensor; the earlier values stay in storage.
    contents_.tensors[name] = mlrt::Tensor{std::move(shape), values->data()};
    contents_.storage.push_back(values);
  }

 private:
  // Uniform in [-1, 1) from a xorshift generator: fast enough for 600 M values.
  float next() {
    // Each shift-and-xor step is invertible, so a nonzero state never becomes zero and the stream
    // never sticks.
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    // The top 24 bits less 2^23 span −2^23 to 2^23 − 1. Divided by 2^23 that is [−1, 1) in steps
    // of 2^−23, each value exact as a float.
    return static_cast<float>(static_cast<int64_t>(state_ >> 40) - (int64_t{1} << 23)) /
           static_cast<float>(int64_t{1} << 23);
  }

  mlrt::BundleContents& contents_;
  // A fixed start state gives the same weights on every run.
  uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// Linear weights and biases are scaled by 1/√fan-in: 1/32 for the 1024-wide inputs and 1/64 for
// the 4096-wide ones.
void addLayerTensors(RandomTensors& random, const std::string& p) {
  const int64_t d = kModelDim;
  const float in = 1.0f / std::sqrt(static_cast<float>(d));
  const float inFeedForward = 1.0f / std::sqrt(static_cast<float>(kFeedForward));
  // Layer norms get weights in [0.9, 1.1) and biases in [−0.1, 0.1).
  auto norm = [&](const std::string& name) {
    random.add(p + name + ".weight", {d}, 0.1f, 1.0f);
    random.add(p + name + ".bias", {d}, 0.1f);
  };
  // Two feed-forward modules of 1024 → 4096 → 1024, with 4 × 4096 × 1024 = 16,777,216 weights per
  // layer, about two thirds of the layer's weights.
  for (const std::string ff : {"1", "2"}) {
    norm("norm_feed_forward" + ff);
    random.add(p + "feed_forward" + ff + ".linear1.weight", {kFeedForward, d}, in);
    random.add(p + "feed_forward" + ff + ".linear1.bias", {kFeedForward}, in);
    random.add(p + "feed_forward" + ff + ".linear2.weight", {d, kFeedForward}, inFeedForward);
    random.add(p + "feed_forward" + ff + ".linear2.bias", {d}, inFeedForward);
  }
  norm("norm_self_att");
  for (const std::string name : {"linear_q", "linear_k", "linear_v", "linear_out"}) {
    random.add(p + "self_attn." + name + ".weight", {d, d}, in);
    random.add(p + "self_attn." + name + ".bias", {d}, in);
  }
  // The position projection has no bias; pos_bias_u and pos_bias_v hold one 128-wide vector per
  // head.
  random.add(p + "self_attn.linear_pos.weight", {d, d}, in);
  random.add(p + "self_attn.pos_bias_u", {kHeads, d / kHeads}, 0.1f);
  random.add(p + "self_attn.pos_bias_v", {kHeads, d / kHeads}, 0.1f);
  norm("norm_conv");
  // The first pointwise convolution doubles the channels to 2048, the 2·t·d·2d term in
  // windowFlops.
  random.add(p + "conv.pointwise_conv1.weight", {2 * d, d, 1}, in);
  random.add(p + "conv.pointwise_conv1.bias", {2 * d}, in);
  random.add(p + "conv.depthwise_conv.weight", {d, 1, kKernel}, 0.3f);
  random.add(p + "conv.depthwise_conv.bias", {d}, 0.3f);
  random.add(p + "conv.batch_norm.weight", {d}, 0.1f, 1.0f);
  random.add(p + "conv.batch_norm.bias", {d}, 0.1f);
  random.add(p + "conv.batch_norm.running_mean", {d}, 0.1f);
  // Running variances fall in [0.8, 1.2), away from zero.
  random.add(p + "conv.batch_norm.running_var", {d}, 0.2f, 1.0f);
  random.add(p + "conv.pointwise_conv2.weight", {d, d, 1}, in);
  random.add(p + "conv.pointwise_conv2.bias", {d}, in);
  norm("norm_out");
}

void addSubsamplingTensors(RandomTensors& random) {
  const int64_t c = kChannels;
  const float pointwise = 1.0f / std::sqrt(static_cast<float>(c));
  // The {c, 1, 3, 3} shape has one input channel per filter. conv.0 reads the single mel plane,
  // conv.2 and conv.5 filter each channel alone, and the 1 × 1 layers conv.3 and conv.6 mix all
  // 256 channels.
  for (const std::string conv : {"conv.0", "conv.2", "conv.5"}) {
    random.add("pre_encode." + conv + ".weight", {c, 1, 3, 3}, 1.0f / 3.0f);
    random.add("pre_encode." + conv + ".bias", {c}, 0.1f);
  }
  for (const std::string conv : {"conv.3", "conv.6"}) {
    random.add("pre_encode." + conv + ".weight", {c, c, 1, 1}, pointwise);
    random.add("pre_encode." + conv + ".bias", {c}, 0.1f);
  }
  // Three halvings leave 128 / 8 = 16 mel bins, so the flattened width is 256 × 16 = 4096.
  const int64_t flat = c * kMelBins / 8;
  random.add("pre_encode.out.weight", {kModelDim, flat},
             1.0f / std::sqrt(static_cast<float>(flat)));
  random.add("pre_encode.out.bias", {kModelDim}, 0.1f);
}

mlrt::MLFeatureDescription feature(const char* name, mlrt::MLMultiArrayDataType type,
                                   std::vector<int64_t> shape) {
  return {name, type, std::move(shape)};
}

// The bundle the loader would make of a converted Parakeet TDT 0.6B encoder, with random weights;
// its linear layers in float32 or, by the bundle's setting, in 8 bits.
const mlrt::BundleContents& fullSizeContents(const std::string& precision) {
  // Built once on the first call and held by a function-local static until the process ends: about
  // 604 M floats, near 2.4 GB.
  static const mlrt::BundleContents float32 = [] {
    using Type = mlrt::MLMultiArrayDataType;
    mlrt::BundleContents result;
    result.path = "in-memory full-size encoder";
    result.kind = "fastconformer_encoder";
    // These settings must agree with the tensor shapes added below; for example 4 × 1024 is
    // kFeedForward.
    result.hyper = {{"feat_in", kMelBins},
                    {"d_model", kModelDim},
                    {"n_layers", kLayers},
                    {"n_heads", kHeads},
                    {"ff_expansion_factor", 4},
                    {"conv_kernel_size", kKernel},
                    {"subsampling_conv_channels", kChannels},
                    {"xscaling", true},
                    {"output_layout", "BDT"}};
    result.description.inputDescriptionsByName = {
        {"mel", feature("mel", Type::Float32, {1, kMelBins, -1})},
        {"mel_length", feature("mel_length", Type::Int32, {1})}};
    result.description.outputDescriptionsByName = {
        {"encoder", feature("encoder", Type::Float32, {1, kModelDim, -1})},
        {"encoder_length", feature("encoder_length", Type::Int32, {1})}};
    RandomTensors random(result);
    addSubsamplingTensors(random);
    for (int64_t i = 0; i < kLayers; ++i) {
      addLayerTensors(random, "layers." + std::to_string(i) + ".");
    }
    return result;
  }();
  // Any other precision string gets the int8 bundle.
  if (precision == "float32") return float32;
  static const mlrt::BundleContents int8 = [] {
    // The copy shares the float32 buffers through the shared pointers in storage, so the values
    // are not duplicated; only linear_precision differs.
    mlrt::BundleContents result = float32;
    result.hyper["linear_precision"] = "int8";
    return result;
  }();
  return int8;
}

// Multiply-adds of one window, counted from the shapes (products and convolutions).
double windowFlops() {
  const double c = kChannels;
  // Two operations per multiply-add, over output positions × channels × taps. conv.0 runs at 750 ×
  // 64 positions with 9 taps, the 1 × 1 layers take c inputs, and the output layer maps 4096
  // inputs to 1024 outputs at 188 frames.
  const double subsampling =
      2 * (750.0 * 64 * c * 9 + 375.0 * 32 * c * 9 + 375.0 * 32 * c * c + 188.0 * 16 * c * 9 +
           188.0 * 16 * c * c + 188.0 * 16 * c * kModelDim);
  const double t = kFrames;
  const double d = kModelDim;
  // Relative positions run from −187 to 187: 2 × 188 − 1 = 375.
  const double positions = 2 * t - 1;
  const double feedForward = 4 * (2 * t * d * kFeedForward);  // two modules, two products each
  // In order: the Q, K and V projections, the position projection, the output projection, content
  // scores, position scores, and the weighted sum of values.
  const double attention = 2 * t * d * 3 * d + 2 * positions * d * d + 2 * t * d * d +
                           2 * t * t * d + 2 * t * positions * d + 2 * t * t * d;
  const double convolution = 2 * t * d * 2 * d + 2 * t * d * kKernel + 2 * t * d * d;
  // About 3.83 GFLOP of subsampling plus 24 × 10.15 GFLOP of layers makes some 247 GFLOP per
  // window, 151 of them in the feed-forward modules.
  return subsampling + kLayers * (feedForward + attention + convolution);
}

void BM_FmaPeak(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  double gflops = 0;
  // Each iteration is a full peak run, and the best of the three is reported.
  for (auto _ : state) gflops = std::max(gflops, fmaPeakGflops(threads));
  state.counters["GFLOP/s"] = gflops;
}
BENCHMARK(BM_FmaPeak)
    ->Arg(1)
    ->Arg(2)
    ->Arg(8)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

mlrt::MLDictionaryFeatureProvider windowInput() {
  // A deterministic input, sin(0.01 i) over the flattened 1 × 128 × 1500 array, is the same on
  // every call, so float32 and int8 runs see identical data; the length is the full 1500 frames.
  auto mel =
      mlrt::MLMultiArray::make({1, kMelBins, kMelFrames}, mlrt::MLMultiArrayDataType::Float32);
  auto* values = static_cast<float*>(mel->dataPointer());
  for (int64_t i = 0; i < mel->count(); ++i) values[i] = std::sin(0.01f * static_cast<float>(i));
  auto length = mlrt::MLMultiArray::make({1}, mlrt::MLMultiArrayDataType::Int32);
  length->setNumber(0, kMelFrames);
  return mlrt::MLDictionaryFeatureProvider(
      {{"mel", mlrt::MLFeatureValue::multiArray(mel)},
       {"mel_length", mlrt::MLFeatureValue::multiArray(length)}});
}

// Builds a new encoder on each call, over the shared cached bundle.
std::unique_ptr<mlrt::Network> makeEncoder(const std::string& precision, int threads) {
  mlrt::MLModelConfiguration configuration;
  configuration.cpuThreads = threads;
  return mlrt::FastConformerEncoder::create(fullSizeContents(precision), configuration);
}

std::vector<float> encoderOutput(const mlrt::Network& encoder,
                                 const mlrt::MLFeatureProvider& input) {
  return mlrt::readFloats(*encoder.predict(input).at("encoder"));
}

// ‖int8 − float32‖ / ‖float32‖ over the whole encoder output of the window.
double relativeError(const std::vector<float>& quantised, const std::vector<float>& reference) {
  // Sums in double over reference.size() elements, so quantised must be at least as long: {1.1, 2}
  // against {1, 2} gives √(0.01 / 5) ≈ 0.045.
  double difference = 0;
  double norm = 0;
  for (size_t i = 0; i < reference.size(); ++i) {
    difference += std::pow(quantised[i] - reference[i], 2);
    norm += std::pow(reference[i], 2);
  }
  return std::sqrt(difference / norm);
}

// Seconds per window over the benchmark's iterations, after one window that allocates the
// scratch and starts the helper threads.
double secondsPerWindow(benchmark::State& state, const mlrt::Network& encoder,
                        const mlrt::MLFeatureProvider& input) {
  // The untimed warm-up prediction. Only the clock around each later predict counts, not the
  // framework's work between iterations.
  encoder.predict(input);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto output = encoder.predict(input);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(output);
  }
  // Mean over the iterations, three as registered.
  return seconds / static_cast<double>(state.iterations());
}

// Float32 products. peak_GFLOP/s is the AVX2 FMA peak (the build's own instruction set),
// machine_peak_GFLOP/s the processor's widest (AVX-512 where present).
void BM_FastConformerEncoderWindow(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const auto encoder = makeEncoder("float32", threads);
  const double seconds = secondsPerWindow(state, *encoder, windowInput());
  const double achieved = windowFlops() / seconds / 1e9;
  // Peaks are measured after the timed windows, on the same thread count, best of five runs each.
  const double peak = bestOf(fmaPeakGflops, threads);
  // Without AVX-512 the second peak is 0, and the max falls back to the AVX2 peak.
  const double machinePeak = std::max(peak, bestOf(avx512PeakGflops, threads));
  state.counters["GFLOP"] = windowFlops() / 1e9;
  state.counters["GFLOP/s"] = achieved;
  state.counters["peak_GFLOP/s"] = peak;
  // For example, 247 GFLOP in 2 s is 123.5 GFLOP/s, 24.7% of a 500 GFLOP/s peak.
  state.counters["of_peak_%"] = 100.0 * achieved / peak;
  state.counters["machine_peak_GFLOP/s"] = machinePeak;
  state.counters["of_machine_peak_%"] = 100.0 * achieved / machinePeak;
}
BENCHMARK(BM_FastConformerEncoderWindow)
    ->Arg(1)
    ->Arg(2)
    ->Arg(8)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// 8-bit linear layers; the same operations counted, against the VNNI peak, and the output's
// relative error against the float32 encoder on the same weights and window.
void BM_FastConformerEncoderWindowInt8(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const auto input = windowInput();
  const auto encoder = makeEncoder("int8", threads);
  // Worked out once, before the first timed run.
  static const double error = relativeError(encoderOutput(*encoder, input),
                                            encoderOutput(*makeEncoder("float32", 0), input));
  const double seconds = secondsPerWindow(state, *encoder, input);
  const double achieved = windowFlops() / seconds / 1e9;
  const double peak = bestOf(vnniPeakGops, threads);
  // Uses the float formula, so GOP equals the float32 benchmark's GFLOP and the two rates compare
  // directly.
  state.counters["GOP"] = windowFlops() / 1e9;
  state.counters["GOP/s"] = achieved;
  state.counters["int8_peak_GOP/s"] = peak;
  // Without VNNI the peak is 0, and the percentage is set to 0 rather than divided by zero.
  state.counters["of_int8_peak_%"] = peak > 0 ? 100.0 * achieved / peak : 0;
  state.counters["relative_error"] = error;
}
BENCHMARK(BM_FastConformerEncoderWindowInt8)
    ->Arg(1)
    ->Arg(2)
    ->Arg(8)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

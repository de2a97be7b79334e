#include "Platform/ML/Linalg.h"

#include <immintrin.h>
#include <omp.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <new>
#include <oneapi/dnnl/dnnl.hpp>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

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

// The processors this thread may run on: fewer than the machine has under taskset or a cpuset,
// and more threads than those would only take turns. Threads inherit their creator's set, so
// each thread asks once.
int hardwareThreads() {
  thread_local const int count = [] {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
      return std::max(1, CPU_COUNT(&allowed));
    }
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  }();
  return count;
}

int availableThreads() {
  if (ThreadTeam::insideTask()) return 1;
  return scopeThreads > 0 ? scopeThreads : hardwareThreads();
}

// The few products left to Eigen (matrix-vector) run single-threaded inside it.
const bool eigenSingleThreaded = [] {
  Eigen::setNbThreads(1);
  return true;
}();

// Threads for an m×n×k product. Splitting the output columns gives every thread a private slice
// of the weights and a full single-threaded kernel call; splitting the short activation matrix
// scales poorly at the window sizes here.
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

// ---- packed layers: oneDNN's product kernels, one column block per task of our own team ----

// Output columns per packed block. Narrow enough that a 1024-wide layer gives every thread of
// an eight-thread scope two blocks; wide enough that the kernel runs near its peak.
constexpr int64_t kPackedBlockColumns = 64;
// The rows a block's layout is chosen for; oneDNN's layout for these kernels does not depend on
// the row count, so the same packed block serves every call.
constexpr int64_t kPackingRows = 128;
// Kernels for distinct row counts kept at most; beyond it the cache starts again.
constexpr size_t kMaxCachedKernels = 512;

using dnnl::memory;

// The engine and the kernel cache live until the process ends (never destroyed): threads that
// still run products during exit must not find them gone.
dnnl::engine& cpuEngine() {
  static auto* engine = new dnnl::engine(dnnl::engine::kind::cpu, 0);
  return *engine;
}

// oneDNN would spread each kernel over an OpenMP team of its own; here every kernel call is one
// task of the calling thread's team, so each thread that makes or runs a kernel keeps OpenMP to
// itself.
void keepKernelsSingleThreaded() {
  thread_local const bool single = [] {
    omp_set_num_threads(1);
    return true;
  }();
  (void)single;
}

memory::data_type kernelInputType(Precision precision) {
  return precision == Precision::int8 ? memory::data_type::s8 : memory::data_type::f32;
}

// The product [rows × inputs] · [inputs × width] into a dense float [rows × width].
dnnl::matmul::primitive_desc describeKernel(int64_t rows, int64_t inputs, int64_t width,
                                            Precision precision, const memory::desc& weights) {
  const memory::desc source({rows, inputs}, kernelInputType(precision), {inputs, 1});
  const memory::desc result({rows, width}, memory::data_type::f32, {width, 1});
  // Each thread hands the kernel a scratch area of its own: kernels run concurrently.
  dnnl::primitive_attr attributes;
  attributes.set_scratchpad_mode(dnnl::scratchpad_mode::user);
  return {dnnl::matmul::desc(source, weights, result), attributes, cpuEngine()};
}

memory::desc anyWeightLayout(int64_t inputs, int64_t width, Precision precision) {
  return {{inputs, width}, kernelInputType(precision), memory::format_tag::any};
}

// A packed block's product: rows, inputs and block width in a precision.
struct PackedShape {
  int64_t rows, inputs, width;
  Precision precision;
  bool operator<(const PackedShape& other) const {
    return std::tie(rows, inputs, width, precision) <
           std::tie(other.rows, other.inputs, other.width, other.precision);
  }
};

// A float product out[m×n] = alpha · a[m×k] · b + beta · out on strided operands, b either
// [k×n] or, transposed, [n×k].
struct GeneralShape {
  int64_t m, k, n;
  int64_t lda, ldb, ldc;
  bool transposedB;
  float alpha, beta;
  bool operator<(const GeneralShape& other) const {
    return std::tie(m, k, n, lda, ldb, ldc, transposedB, alpha, beta) <
           std::tie(other.m, other.k, other.n, other.lda, other.ldb, other.ldc, other.transposedB,
                    other.alpha, other.beta);
  }
};

// A product or a reorder, with the scratch area each call hands it.
struct Kernel {
  dnnl::primitive primitive;
  memory::desc scratchpad;
};

// Made once per shape and shared by every caller of that shape (one cache per kind of shape and
// value).
template <typename Value, typename Shape, typename Make>
std::shared_ptr<const Value> cached(const Shape& shape, const Make& make) {
  static auto* mutex = new std::mutex;
  static auto* cache = new std::map<Shape, std::shared_ptr<const Value>>;
  const std::lock_guard lock(*mutex);
  auto& values = *cache;
  auto found = values.find(shape);
  if (found != values.end()) return found->second;
  if (values.size() >= kMaxCachedKernels) values.clear();
  keepKernelsSingleThreaded();  // a kernel fixes its thread count when it is made
  auto value = std::make_shared<const Value>(make());
  values.emplace(shape, value);
  return value;
}

template <typename Shape, typename Describe>
std::shared_ptr<const Kernel> cachedKernel(const Shape& shape, const Describe& describe) {
  return cached<Kernel>(shape, [&] {
    const dnnl::matmul::primitive_desc description = describe();
    return Kernel{dnnl::matmul(description), description.scratchpad_desc()};
  });
}

struct GeneralLayouts {
  memory::desc a, b, out;
};

GeneralLayouts describeLayouts(const GeneralShape& s) {
  constexpr auto f32 = memory::data_type::f32;
  return {.a = memory::desc({s.m, s.k}, f32, {s.lda, 1}),
          .b = s.transposedB ? memory::desc({s.k, s.n}, f32, {1, s.ldb})
                             : memory::desc({s.k, s.n}, f32, {s.ldb, 1}),
          .out = memory::desc({s.m, s.n}, f32, {s.ldc, 1})};
}

dnnl::matmul::primitive_desc describeGeneral(const GeneralShape& s) {
  const GeneralLayouts layouts = describeLayouts(s);
  dnnl::primitive_attr attributes;
  attributes.set_scratchpad_mode(dnnl::scratchpad_mode::user);
  if (s.alpha != 1.0f) attributes.set_output_scales(0, {s.alpha});
  if (s.beta != 0.0f) {
    dnnl::post_ops accumulate;
    accumulate.append_sum(s.beta);
    attributes.set_post_ops(accumulate);
  }
  return {dnnl::matmul::desc(layouts.a, layouts.b, layouts.out), attributes, cpuEngine()};
}

// Inputs use the full 8 bits.
constexpr float kInputLevels = 127.0f;

// Processors without VNNI multiply 8-bit values in pairs summed into 16 bits, which saturates on
// full-range weights; weights of 7 bits keep every pair in range there.
float weightLevels() {
  static const float levels = [] {
    const dnnl::cpu_isa isa = dnnl::get_effective_cpu_isa();
    const bool vnni = isa == dnnl::cpu_isa::avx2_vnni || isa == dnnl::cpu_isa::avx512_core_vnni ||
                      isa == dnnl::cpu_isa::avx512_core_bf16 ||
                      isa == dnnl::cpu_isa::avx512_core_amx;
    return vnni ? 127.0f : 63.0f;
  }();
  return levels;
}

// Symmetric quantisation of n values with one scale: round(x / scale), scale = max|x| / levels.
float quantisationScale(const float* values, int64_t n, float levels) {
  const float largest = Eigen::Map<const Eigen::ArrayXf>(values, n).abs().maxCoeff();
  return largest > 0.0f ? largest / levels : 1.0f;
}

void quantise(const float* values, int64_t n, float scale, int8_t* out) {
  const float inverse = 1.0f / scale;
  int64_t i = 0;
  const __m256 factor = _mm256_set1_ps(inverse);
  // 32 values per step: round to nearest even, then saturate down to 8 bits.
  for (; i + 32 <= n; i += 32) {
    const __m256i a = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(values + i), factor));
    const __m256i b = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(values + i + 8), factor));
    const __m256i c = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(values + i + 16), factor));
    const __m256i d = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(values + i + 24), factor));
    // The packs work within 128-bit lanes; the permute puts the 32 bytes back in order.
    const __m256i bytes = _mm256_packs_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    const __m256i ordered =
        _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), ordered);
  }
  for (; i < n; ++i) {
    out[i] = static_cast<int8_t>(std::clamp(std::nearbyint(values[i] * inverse), -127.0f, 127.0f));
  }
}

dnnl::stream& threadStream() {
  thread_local dnnl::stream stream(cpuEngine());
  return stream;
}

// Thread-local scratch a call reuses: the quantised input and each task's block result; at load,
// the weight rows of the block being packed.
struct Scratch {
  std::vector<int8_t> quantised;
  std::vector<float> rowScales;
  std::vector<float> result;
  std::vector<uint8_t> kernelScratch;
  std::vector<float> weightRows;
  std::vector<int8_t> quantisedRows;
};

Scratch& threadScratch() {
  thread_local Scratch scratch;
  return scratch;
}

// Runs a kernel on the calling thread with its own scratch area.
void run(const Kernel& kernel, std::unordered_map<int, memory> arguments) {
  keepKernelsSingleThreaded();
  std::vector<uint8_t>& scratch = threadScratch().kernelScratch;
  scratch.resize(std::max(scratch.size(), kernel.scratchpad.get_size()));
  arguments.emplace(DNNL_ARG_SCRATCHPAD, memory(kernel.scratchpad, cpuEngine(), scratch.data()));
  kernel.primitive.execute(threadStream(), arguments);
}

// A strided operand: its first element and the distance between its rows.
struct Operand {
  const float* data;
  int64_t stride;
};

template <typename M>
Operand operand(const M& matrix) {
  return {matrix.data(), matrix.outerStride()};
}

void multiply(Operand a, Operand b, bool transposedB, float* out, GeneralShape shape) {
  if (shape.m == 0 || shape.n == 0) return;
  forColumnBlocks(shape.m, shape.n, shape.k, [&](int64_t begin, int64_t end) {
    GeneralShape block = shape;
    block.n = end - begin;
    float* target = out + begin;
    if (shape.k == 0) {  // an empty sum: only the accumulated part is left
      for (int64_t r = 0; r < shape.m; ++r) {
        Eigen::Map<Eigen::ArrayXf> row(target + r * shape.ldc, block.n);
        // Without accumulation the old values are not read, as in the kernels (NaN included).
        if (shape.beta == 0.0f) {
          row.setZero();
        } else {
          row *= shape.beta;
        }
      }
      return;
    }
    const float* factor = transposedB ? b.data + begin * b.stride : b.data + begin;
    const auto kernel = cachedKernel(block, [&] { return describeGeneral(block); });
    const auto over = [](const memory::desc& layout, const float* data) {
      return memory(layout, cpuEngine(), const_cast<float*>(data));
    };
    const GeneralLayouts layouts = describeLayouts(block);
    run(*kernel, {{DNNL_ARG_SRC, over(layouts.a, a.data)},
                  {DNNL_ARG_WEIGHTS, over(layouts.b, factor)},
                  {DNNL_ARG_DST, over(layouts.out, target)}});
  });
}

template <typename A, typename B, typename Out>
void multiply(const A& a, const B& b, bool transposedB, Out& out, Scaling scaling) {
  multiply(operand(a), operand(b), transposedB, out.data(),
           {.m = a.rows(),
            .k = a.cols(),
            .n = out.cols(),
            .lda = a.outerStride(),
            .ldb = b.outerStride(),
            .ldc = out.outerStride(),
            .transposedB = transposedB,
            .alpha = scaling.alpha,
            .beta = scaling.beta});
}

// ---- packed weights: their memory and how a block is packed ----

constexpr size_t kHugePageBytes = size_t{2} << 20;

size_t roundUp(size_t value, size_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

// Packed weights get a mapping of their own: unmapping it gives the memory back at once, where
// the allocator would keep large freed blocks (a whole model's worth after an unload). A large
// one starts on a huge-page boundary and asks for huge pages: filling it at load then takes a
// fraction of the page faults, and the products' passes over the weights fewer TLB misses.
std::shared_ptr<std::byte> allocatePacked(size_t bytes) {
  bytes = roundUp(std::max<size_t>(bytes, 1), static_cast<size_t>(::sysconf(_SC_PAGESIZE)));
  const bool huge = bytes >= kHugePageBytes;
  const size_t reserved = huge ? bytes + kHugePageBytes : bytes;
  void* mapped =
      ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  auto* start = static_cast<std::byte*>(mapped);
  if (huge) {
    const size_t head = roundUp(reinterpret_cast<uintptr_t>(start), kHugePageBytes) -
                        reinterpret_cast<uintptr_t>(start);
    if (head > 0) ::munmap(start, head);
    if (reserved - head > bytes) ::munmap(start + head + bytes, reserved - head - bytes);
    start += head;
    // Only a hint: without transparent huge pages the memory stays in ordinary pages.
    ::madvise(start, bytes, MADV_HUGEPAGE);
  }
  return {start, [bytes](std::byte* memory) { ::munmap(memory, bytes); }};
}

// Packed blocks of one width and depth: the kernels' layout and the reorder from plain rows
// into it, made once per shape rather than once per block.
struct PackingShape {
  int64_t inputs, width;
  Precision precision;
  bool operator<(const PackingShape& other) const {
    return std::tie(inputs, width, precision) <
           std::tie(other.inputs, other.width, other.precision);
  }
};

struct Packing {
  memory::desc layout;
  // The block's [width × inputs] weight rows, contiguous, read as the [inputs × width] factor.
  memory::desc plain;
  Kernel reorder;
};

std::shared_ptr<const Packing> cachedPacking(const PackingShape& shape) {
  return cached<Packing>(shape, [&] {
    const auto [inputs, width, precision] = shape;
    const auto chosen = describeKernel(kPackingRows, inputs, width, precision,
                                       anyWeightLayout(inputs, width, precision));
    const memory::desc plain({inputs, width}, kernelInputType(precision), {1, inputs});
    dnnl::primitive_attr attributes;
    attributes.set_scratchpad_mode(dnnl::scratchpad_mode::user);
    const dnnl::reorder::primitive_desc description(cpuEngine(), plain, cpuEngine(),
                                                    chosen.weights_desc(), attributes);
    return Packing{chosen.weights_desc(), plain,
                   Kernel{dnnl::reorder(description), description.scratchpad_desc()}};
  });
}

}  // namespace

struct PackedLinear::Packed {
  struct Block {
    int64_t begin = 0;
    int64_t width = 0;
    memory::desc layout;
    memory weights;
  };

  int64_t outputs = 0;
  int64_t inputs = 0;
  Precision precision = Precision::float32;
  std::vector<float> bias;             // zeros when the layer has none
  std::vector<float> channelScales;    // int8: one per output channel
  std::shared_ptr<std::byte> storage;  // every block's packed weights
  std::vector<Block> blocks;

  Packed(int64_t outputCount, int64_t inputCount, const WeightRows& rows, const float* biasValues,
         Precision precisionToUse);
  // Reads the block's weight rows and reorders them into its place.
  void pack(const WeightRows& rows, const Block& block, const Packing& packing);
  // The input of a call, as every block reads it.
  struct Input {
    const memory& values;
    int64_t rows;
    const float* rowScales;  // int8: one per row
  };
  void runBlock(const Block& block, const Input& input, MatrixMap out, Activation activation) const;
};

PackedLinear::Packed::Packed(int64_t outputCount, int64_t inputCount, const WeightRows& rows,
                             const float* biasValues, Precision precisionToUse)
    : outputs(outputCount), inputs(inputCount), precision(precisionToUse) {
  keepKernelsSingleThreaded();
  if (biasValues != nullptr) {
    bias.assign(biasValues, biasValues + outputs);
  } else {
    bias.assign(static_cast<size_t>(outputs), 0.0f);
  }
  if (precision == Precision::int8) channelScales.resize(static_cast<size_t>(outputs));
  // Every block's place in one allocation, each at a multiple of the kernels' alignment.
  std::vector<std::shared_ptr<const Packing>> packings;
  std::vector<size_t> offsets;
  size_t total = 0;
  for (int64_t begin = 0; begin < outputs; begin += kPackedBlockColumns) {
    const int64_t width = std::min(kPackedBlockColumns, outputs - begin);
    packings.push_back(cachedPacking({inputs, width, precision}));
    offsets.push_back(total);
    total += roundUp(packings.back()->layout.get_size(), 64);
  }
  storage = allocatePacked(total);
  for (size_t b = 0; b < packings.size(); ++b) {
    const auto begin = static_cast<int64_t>(b) * kPackedBlockColumns;
    const memory::desc& layout = packings[b]->layout;
    blocks.push_back({begin, std::min(kPackedBlockColumns, outputs - begin), layout,
                      memory(layout, cpuEngine(), storage.get() + offsets[b])});
    pack(rows, blocks.back(), *packings[b]);
  }
}

// Rows [begin, begin + width) of the [out × in] weight are the block's [in × width] factor.
void PackedLinear::Packed::pack(const WeightRows& rows, const Block& block,
                                const Packing& packing) {
  Scratch& scratch = threadScratch();
  const auto values = static_cast<size_t>(block.width * inputs);
  scratch.weightRows.resize(values);
  rows(block.begin, block.width, scratch.weightRows.data());
  void* source = scratch.weightRows.data();
  if (precision == Precision::int8) {
    scratch.quantisedRows.resize(values);
    for (int64_t r = 0; r < block.width; ++r) {
      const float* row = scratch.weightRows.data() + r * inputs;
      float& scale = channelScales[static_cast<size_t>(block.begin + r)];
      scale = quantisationScale(row, inputs, weightLevels());
      quantise(row, inputs, scale, scratch.quantisedRows.data() + r * inputs);
    }
    source = scratch.quantisedRows.data();
  }
  const memory plain(packing.plain, cpuEngine(), source);
  run(packing.reorder, {{DNNL_ARG_FROM, plain}, {DNNL_ARG_TO, block.weights}});
}

void PackedLinear::Packed::runBlock(const Block& block, const Input& input, MatrixMap out,
                                    Activation activation) const {
  const int64_t rows = input.rows;
  const PackedShape shape{rows, inputs, block.width, precision};
  const auto kernel = cachedKernel(
      shape, [&] { return describeKernel(rows, inputs, block.width, precision, block.layout); });
  std::vector<float>& result = threadScratch().result;
  result.resize(static_cast<size_t>(rows * block.width));
  run(*kernel,
      {{DNNL_ARG_SRC, input.values},
       {DNNL_ARG_WEIGHTS, block.weights},
       {DNNL_ARG_DST, memory({{rows, block.width}, memory::data_type::f32, {block.width, 1}},
                             cpuEngine(), result.data())}});
  // One pass moves the block's result into place, scaled back from 8 bits, with the bias and
  // the activation.
  using RowArray = Eigen::Map<const Eigen::Array<float, 1, Eigen::Dynamic>>;
  const RowArray biasRow(bias.data() + block.begin, block.width);
  for (int64_t r = 0; r < rows; ++r) {
    const RowArray value(result.data() + r * block.width, block.width);
    auto target = out.row(r).segment(block.begin, block.width).array();
    if (precision == Precision::int8) {
      const RowArray scales(channelScales.data() + block.begin, block.width);
      target = value * scales * input.rowScales[r] + biasRow;
    } else {
      target = value + biasRow;
    }
    if (activation == Activation::swish) target = target / (1.0f + (-target).exp());
  }
}

PackedLinear::PackedLinear(ConstMatrixMap weight, const float* bias, Precision precision)
    : PackedLinear(
          weight.rows(), weight.cols(),
          [&](int64_t first, int64_t count, float* into) {
            std::copy_n(weight.data() + first * weight.cols(), count * weight.cols(), into);
          },
          bias, precision) {}

PackedLinear::PackedLinear(int64_t outputs, int64_t inputs, const WeightRows& rows,
                           const float* bias, Precision precision)
    : packed_(std::make_shared<const Packed>(outputs, inputs, rows, bias, precision)) {}

int64_t PackedLinear::outputs() const {
  return packed_ ? packed_->outputs : 0;
}

int64_t PackedLinear::inputs() const {
  return packed_ ? packed_->inputs : 0;
}

Precision PackedLinear::precision() const {
  return packed_ ? packed_->precision : Precision::float32;
}

void PackedLinear::apply(ConstMatrixMap a, MatrixMap out, Activation activation) const {
  const Packed& p = *packed_;
  const int64_t rows = a.rows();
  if (rows == 0) return;
  const float* rowScales = nullptr;
  void* source = const_cast<float*>(a.data());
  if (p.precision == Precision::int8) {
    Scratch& scratch = threadScratch();
    scratch.quantised.resize(static_cast<size_t>(rows * p.inputs));
    scratch.rowScales.resize(static_cast<size_t>(rows));
    parallelFor(rows, [&](int64_t begin, int64_t end) {
      for (int64_t r = begin; r < end; ++r) {
        const float* row = a.data() + r * p.inputs;
        scratch.rowScales[static_cast<size_t>(r)] = quantisationScale(row, p.inputs, kInputLevels);
        quantise(row, p.inputs, scratch.rowScales[static_cast<size_t>(r)],
                 scratch.quantised.data() + r * p.inputs);
      }
    });
    rowScales = scratch.rowScales.data();
    source = scratch.quantised.data();
  }
  const memory input({{rows, p.inputs}, kernelInputType(p.precision), {p.inputs, 1}}, cpuEngine(),
                     source);
  const int64_t blocks = static_cast<int64_t>(p.blocks.size());
  const int threads =
      static_cast<int>(std::min<int64_t>(blocks, productThreads(rows, p.outputs, p.inputs)));
  const Packed::Input blockInput{.values = input, .rows = rows, .rowScales = rowScales};
  ThreadTeam::current().run(blocks, threads, [&](int64_t b) {
    p.runBlock(p.blocks[static_cast<size_t>(b)], blockInput, out, activation);
  });
}

void linear(ConstMatrixMap a, ConstMatrixMap weight, const float* bias, MatrixMap out) {
  // The product accumulates onto the bias rows.
  if (bias != nullptr) out.rowwise() = Eigen::Map<const Eigen::RowVectorXf>(bias, out.cols());
  multiply(a, weight, true, out, {.alpha = 1.0f, .beta = bias != nullptr ? 1.0f : 0.0f});
}

void gemm(ConstMatrixMap a, ConstMatrixMap b, MatrixMap out, Scaling scaling) {
  multiply(a, b, false, out, scaling);
}

void gemm(ConstBlockMap a, ConstBlockMap b, BlockMap out, Scaling scaling) {
  multiply(a, b, false, out, scaling);
}

void gemmTransposedB(ConstBlockMap a, ConstBlockMap b, BlockMap out, Scaling scaling) {
  multiply(a, b, true, out, scaling);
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

/*
 * Runs one conformer block over a window of frames. The constructor reads the layer's tensors,
 * packs its linear layers and folds the batch norm into the depthwise weights. forward then runs
 * feed-forward, relative-position attention, convolution and a second feed-forward. Each module
 * reads workspace.normed and writes workspace.branch, and addThenNorm adds that branch into x and
 * norms x into workspace.normed for the next module. All per-pass state lives in a
 * ConformerWorkspace, which must be resized for the window first; workspace.normed must already
 * hold normInput's result, or the previous layer's forward must have left it there.
 */
#include "Platform/ML/Kinds/ConformerLayer.h"

#include <algorithm>
#include <cmath>

#include "Platform/ML/Kinds/KindSupport.h"
#include "Platform/ML/Linalg.h"

namespace mlrt {

namespace {

using Eigen::ArrayXf;
using ConstArrayMap = Eigen::Map<const ArrayXf>;
using ArrayMap = Eigen::Map<ArrayXf>;
using linalg::ConstBlockMap;
using linalg::ConstMatrixMap;
using linalg::MatrixMap;

// Casts without checking the sign, so callers pass counts built from positive configuration sizes
// and a non-negative frame count.
size_t sizeOf(int64_t count) {
  return static_cast<size_t>(count);
}

// x·σ(x), element-wise over rows [begin, end) of a [rows × width] matrix.
void swishRows(float* data, int64_t width, int64_t begin, int64_t end) {
  // Rows are contiguous, so rows begin … end − 1 are one flat run that starts at element
  // begin·width.
  ArrayMap values(data + begin * width, (end - begin) * width);
  // x / (1 + e^−x) is x·σ(x) without computing the sigmoid on its own.
  values = values / (1.0f + (-values).exp());
}

// Query frames per attention task: enough rows for efficient products, few enough that a window's
// heads make several tasks per thread and the relative-position product computes little beyond
// the rows' own diagonals.
constexpr int64_t kQueryBlock = 32;

// Rounds up. For example, 70 frames give (70 + 31) / 32 = 3 blocks of 32, 32 and 6 rows, and 0
// frames give no blocks.
int64_t queryBlocks(int64_t frames) {
  return (frames + kQueryBlock - 1) / kQueryBlock;
}

// q + u and q + v [B × dk], scores [B × T], positional scores [B × (T + B − 1)].
int64_t attentionScratchSize(int64_t frames, int64_t headDim) {
  // Sized for the largest block so every task slot has the same stride. For example, with frames =
  // 100 and headDim = 128, rows = 32 and the size is 2·32·128 + 32·100 + 32·131 = 15584 floats.
  const int64_t rows = std::min(frames, kQueryBlock);
  return 2 * rows * headDim + rows * frames + rows * (frames + rows - 1);
}

}  // namespace

void ConformerConfig::validate(const BundleContents& contents) const {
  // The heads must split modelDim evenly, and the kernel must be odd so that padding (kernel − 1)
  // / 2 on each side keeps a frame's output centred on it.
  const bool valid = modelDim > 0 && heads > 0 && modelDim % heads == 0 && feedForwardDim > 0 &&
                     convKernel > 0 && convKernel % 2 == 1 && layerNormEpsilon > 0.0f &&
                     batchNormEpsilon > 0.0f;
  if (!valid) kinds::failLoad(contents, "Invalid conformer layer sizes");
}

// Every buffer is sized for `frames`, so a workspace sized for a longer window still has the
// capacity for a shorter one.
void ConformerWorkspace::resize(const ConformerConfig& config, int64_t frames) {
  const int64_t d = config.modelDim;
  normed.resize(sizeOf(frames * d));
  // hidden holds the feed-forward hidden layer [T × ff] and pointwise_conv1's output [T × 2d] at
  // different times, so it takes the larger of the two.
  hidden.resize(sizeOf(frames * std::max(config.feedForwardDim, 2 * d)));
  branch.resize(sizeOf(frames * d));
  gated.resize(sizeOf(frames * d));
  qkv.resize(sizeOf(frames * 3 * d));
  // The clamp keeps frames = 0 from asking for a negative size.
  const int64_t positionRows = std::max<int64_t>(0, 2 * frames - 1);
  // A change of size means a different T, so the cached table is marked stale and
  // ConformerLayerStack::forward recomputes it; an unchanged size keeps it.
  if (positionTable.size() != sizeOf(positionRows * d)) positionTableFrames = 0;
  positionTable.resize(sizeOf(positionRows * d));
  positions.resize(sizeOf(positionRows * d));
  context.resize(sizeOf(frames * d));
  // One scratch slot per (head, query block) pair lets parallel attendBlock calls write without
  // sharing. It is sized from frames, which bounds the valid length that attention actually uses.
  attentionTasks.resize(
      sizeOf(config.heads * queryBlocks(frames) * attentionScratchSize(frames, config.headDim())));
}

// ---- loading ----

ConformerLayer::ConformerLayer(const BundleContents& contents, const std::string& prefix,
                               const ConformerConfig& config)
    : config_(config), prefix_(prefix) {
  // Runs before any tensor shape is derived from the sizes.
  config_.validate(contents);
  const int64_t d = config_.modelDim;
  const int64_t ff = config_.feedForwardDim;
  const bool bias = config_.useBias;
  // Weights use the [out, in] order, so up is [ff × d] and down is [d × ff].
  feedForward1_ = {
      loadNorm(contents, "norm_feed_forward1"),
      loadLinear(contents, "feed_forward1.linear1", {.out = ff, .in = d, .hasBias = bias}),
      loadLinear(contents, "feed_forward1.linear2", {.out = d, .in = ff, .hasBias = bias})};
  feedForward2_ = {
      loadNorm(contents, "norm_feed_forward2"),
      loadLinear(contents, "feed_forward2.linear1", {.out = ff, .in = d, .hasBias = bias}),
      loadLinear(contents, "feed_forward2.linear2", {.out = d, .in = ff, .hasBias = bias})};
  loadAttention(contents);
  loadConvolution(contents);
  outputNorm_ = loadNorm(contents, "norm_out");
}

ConformerLayer::Norm ConformerLayer::loadNorm(const BundleContents& contents,
                                              const std::string& name) const {
  const std::vector<int64_t> shape{config_.modelDim};
  // Norm keeps raw pointers into the bundle's tensors, so the bundle's storage must outlive the
  // layer.
  return {contents.tensor(prefix_ + name + ".weight", shape).data,
          contents.tensor(prefix_ + name + ".bias", shape).data};
}

ConformerLayer::Linear ConformerLayer::loadLinear(const BundleContents& contents,
                                                  const std::string& name,
                                                  const LinearShape& shape) const {
  // The pointwise convolutions pass their [out, in, 1] shapes, which have the same element order
  // as [out, in].
  const std::vector<int64_t> weightShape =
      shape.weightShape.empty() ? std::vector<int64_t>{shape.out, shape.in} : shape.weightShape;
  const Tensor& weight = contents.tensor(prefix_ + name + ".weight", weightShape);
  const float* bias =
      shape.hasBias ? contents.tensor(prefix_ + name + ".bias", {shape.out}).data : nullptr;
  return kinds::packStacked({&weight}, shape.in, bias, config_.linearPrecision);
}

void ConformerLayer::loadAttention(const BundleContents& contents) {
  const int64_t d = config_.modelDim;
  attentionNorm_ = loadNorm(contents, "norm_self_att");
  // One product computes Q, K and V.
  std::vector<const Tensor*> weights;
  std::vector<float> bias;
  // Stacking q, k, v into one [3d × d] weight gives each qkv row the layout Q | K | V. attendBlock
  // relies on this through column offsets 0, d and 2d and row stride 3d.
  for (const char* name : {"self_attn.linear_q", "self_attn.linear_k", "self_attn.linear_v"}) {
    const std::string key = prefix_ + name;
    weights.push_back(&contents.tensor(key + ".weight", {d, d}));
    if (!config_.useBias) continue;
    const float* partBias = contents.tensor(key + ".bias", {d}).data;
    // Biases are concatenated in the same q, k, v order. Without biases the vector stays empty and
    // packStacked gets null.
    bias.insert(bias.end(), partBias, partBias + d);
  }
  queryKeyValue_ =
      kinds::packStacked(weights, d, bias.empty() ? nullptr : bias.data(), config_.linearPrecision);
  positionProjection_ =
      loadLinear(contents, "self_attn.linear_pos", {.out = d, .in = d, .hasBias = false});
  attentionOutput_ =
      loadLinear(contents, "self_attn.linear_out", {.out = d, .in = d, .hasBias = config_.useBias});
  // u and v hold one dk-wide bias per head, added to the queries in attendBlock.
  const std::vector<int64_t> biasShape{config_.heads, config_.headDim()};
  positionBiasU_ = contents.tensor(prefix_ + "self_attn.pos_bias_u", biasShape).data;
  positionBiasV_ = contents.tensor(prefix_ + "self_attn.pos_bias_v", biasShape).data;
}

void ConformerLayer::loadConvolution(const BundleContents& contents) {
  const int64_t d = config_.modelDim;
  const int64_t kernel = config_.convKernel;
  const bool bias = config_.useBias;
  convolutionNorm_ = loadNorm(contents, "norm_conv");
  pointwise1_ = loadLinear(contents, "conv.pointwise_conv1",
                           {.out = 2 * d, .in = d, .hasBias = bias, .weightShape = {2 * d, d, 1}});
  pointwise2_ = loadLinear(contents, "conv.pointwise_conv2",
                           {.out = d, .in = d, .hasBias = bias, .weightShape = {d, d, 1}});

  const std::string depthwise = prefix_ + "conv.depthwise_conv.";
  const float* depthwiseWeight = contents.tensor(depthwise + "weight", {d, 1, kernel}).data;
  const float* depthwiseBias = bias ? contents.tensor(depthwise + "bias", {d}).data : nullptr;
  const std::vector<int64_t> shape{d};
  const std::string norm = prefix_ + "conv.batch_norm.";
  const float* gamma = contents.tensor(norm + "weight", shape).data;
  const float* beta = contents.tensor(norm + "bias", shape).data;
  const float* mean = contents.tensor(norm + "running_mean", shape).data;
  const float* variance = contents.tensor(norm + "running_var", shape).data;
  // BN(conv(x)) = s·(w∗x + b − mean) + beta with s = gamma / √(var + eps): one convolution with
  // weights s·w and bias s·(b − mean) + beta. Stored tap-major so a frame's channels are
  // contiguous.
  depthwiseWeight_.resize(sizeOf(kernel * d));
  depthwiseBias_.resize(sizeOf(d));
  for (int64_t c = 0; c < d; ++c) {
    // The scale is computed in double and narrowed afterwards. For example, gamma = 2 and variance
    // = 3 give a scale of about 2 / √3 ≈ 1.1547.
    const double scale = gamma[c] / std::sqrt(static_cast<double>(variance[c]) +
                                              static_cast<double>(config_.batchNormEpsilon));
    for (int64_t k = 0; k < kernel; ++k) {
      depthwiseWeight_[sizeOf(k * d + c)] =
          static_cast<float>(scale * depthwiseWeight[c * kernel + k]);
    }
    // Without a convolution bias b is 0, and the folded bias becomes beta − scale·mean.
    const double convBias = depthwiseBias != nullptr ? depthwiseBias[c] : 0.0;
    depthwiseBias_[sizeOf(c)] = static_cast<float>(scale * (convBias - mean[c]) + beta[c]);
  }
}

// ---- forward ----

void ConformerLayer::apply(const Linear& layer, const float* in, int64_t rows, float* out,
                           Linear::Activation activation) {
  // Views `in` as rows × inputs and `out` as rows × outputs with the sizes the packed layer
  // reports.
  layer.apply(ConstMatrixMap(in, rows, layer.inputs()), MatrixMap(out, rows, layer.outputs()),
              activation);
}

void ConformerLayer::normInput(const float* x, int64_t frames,
                               ConformerWorkspace& workspace) const {
  const int64_t d = config_.modelDim;
  float* normed = workspace.normed.data();
  // Each frame is normed on its own, so the threads' ranges write disjoint rows.
  linalg::parallelFor(frames, [&](int64_t begin, int64_t end) {
    for (int64_t t = begin; t < end; ++t) normRow(feedForward1_.norm, x + t * d, normed + t * d);
  });
}

void ConformerLayer::forward(float* x, Frames window, const float* positions,
                             ConformerWorkspace& workspace, const ConformerLayer* next) const {
  const int64_t frames = window.count;
  // A negative valid length counts as 0, which masks every frame; one beyond `frames` counts as
  // all of them.
  const int64_t length = std::clamp<int64_t>(window.validLength, 0, frames);
  float* normed = workspace.normed.data();
  const float* branch = workspace.branch.data();
  // FF1 reads the input norm left by normInput or by the previous layer's last addThenNorm.
  feedForward(feedForward1_, frames, workspace);
  // The feed-forward branches are added at half weight; the attention and convolution branches are
  // added at full weight.
  addThenNorm({.x = x, .branch = branch, .factor = 0.5f}, attentionNorm_, {.out = normed}, frames);
  attention(frames, length, positions, workspace);
  addThenNorm({.x = x, .branch = branch, .factor = 1.0f}, convolutionNorm_, {.out = normed},
              frames);
  convolution(frames, length, workspace);
  addThenNorm({.x = x, .branch = branch, .factor = 1.0f}, feedForward2_.norm, {.out = normed},
              frames);
  feedForward(feedForward2_, frames, workspace);
  // The output norm is written back into x itself. When `next` is set, the next layer's first norm
  // of that result goes into normed, which is where its forward expects it.
  addThenNorm({.x = x, .branch = branch, .factor = 0.5f}, outputNorm_,
              {.out = x, .following = normed, .next = next}, frames);
}

// Uses the biased variance, dividing by d. For example, the row [1, 3] has mean 2 and variance 1,
// and normalises to [−1, 1] before gamma and beta are applied.
void ConformerLayer::normRow(const Norm& norm, const float* in, float* out) const {
  const int64_t d = config_.modelDim;
  const ConstArrayMap row(in, d);
  const float mean = row.mean();
  const float variance = (row - mean).square().mean();
  const float scale = 1.0f / std::sqrt(variance + config_.layerNormEpsilon);
  ArrayMap(out, d) =
      (row - mean) * scale * ConstArrayMap(norm.gamma, d) + ConstArrayMap(norm.beta, d);
}

void ConformerLayer::addThenNorm(const Residual& residual, const Norm& norm,
                                 const NormTargets& targets, int64_t frames) const {
  const int64_t d = config_.modelDim;
  float* x = residual.x;
  const float* branch = residual.branch;
  const float factor = residual.factor;
  linalg::parallelFor(frames, [&](int64_t begin, int64_t end) {
    for (int64_t t = begin; t < end; ++t) {
      // The residual sum and the norm share one pass, so each frame's row is read and written once
      // per addThenNorm.
      ArrayMap(x + t * d, d) += factor * ConstArrayMap(branch + t * d, d);
      normRow(norm, x + t * d, targets.out + t * d);
      // The next layer norms targets.out, the finished output of this layer, which is its own
      // input x.
      if (targets.next != nullptr) {
        targets.next->normRow(targets.next->feedForward1_.norm, targets.out + t * d,
                              targets.following + t * d);
      }
    }
  });
}

// Linear → Swish → Linear from the normed input into the branch.
void ConformerLayer::feedForward(const FeedForward& module, int64_t frames,
                                 ConformerWorkspace& workspace) const {
  float* hidden = workspace.hidden.data();
  // The Swish is applied inside the up projection, so hidden never holds the pre-activation
  // values.
  apply(module.up, workspace.normed.data(), frames, hidden, Linear::Activation::swish);
  apply(module.down, hidden, frames, workspace.branch.data());
}

void ConformerLayer::attention(int64_t frames, int64_t length, const float* positions,
                               ConformerWorkspace& workspace) const {
  const int64_t d = config_.modelDim;
  // Q, K and V are computed for masked frames too. Only rows before `length` are read afterwards.
  apply(queryKeyValue_, workspace.normed.data(), frames, workspace.qkv.data());
  // Valid frames only see relative positions −(length − 1) … length − 1: the middle rows.
  if (length > 0) {
    // The table has 2·frames − 1 rows centred on row frames − 1. For example, with frames = 10 and
    // length = 6 the projection covers rows 4 … 14, so positions row 5 lines up with table row 9.
    apply(positionProjection_, positions + (frames - length) * d, 2 * length - 1,
          workspace.positions.data());
  }
  // Masked query frames attend to nothing: their context stays zero.
  std::fill(workspace.context.begin() + length * d, workspace.context.begin() + frames * d, 0.0f);
  // Blocks cover only valid query frames, so length = 0 starts no tasks.
  const int64_t blocks = queryBlocks(length);
  linalg::parallelFor(config_.heads * blocks, [&](int64_t begin, int64_t end) {
    for (int64_t task = begin; task < end; ++task) {
      // Tasks are numbered head·blocks + block. For example, with blocks = 3 and length = 70, task
      // 7 is head 2 at first = 32, and task 8 has first = 64 and only 6 rows.
      const int64_t first = task % blocks * kQueryBlock;
      attendBlock({.index = task,
                   .head = task / blocks,
                   .first = first,
                   .rows = std::min(kQueryBlock, length - first)},
                  frames, length, workspace);
    }
  });
  apply(attentionOutput_, workspace.context.data(), frames, workspace.branch.data());
}

// Relative-position attention of one head for a block of valid query frames over the valid frames
// (NeMo's rel_shift, written as a gather):
// score[i][j] = ((q_i + u)·k_j + (q_i + v)·p[length − 1 − i + j]) / √dk.
void ConformerLayer::attendBlock(const AttentionTask& task, int64_t frames, int64_t length,
                                 ConformerWorkspace& workspace) const {
  const int64_t d = config_.modelDim;
  const int64_t dk = config_.headDim();
  const int64_t stride = 3 * d;
  const int64_t offset = task.head * dk;
  const int64_t rows = task.rows;
  // Rows first … first + rows − 1 read positions length − first − rows … 2·length − 2 − first.
  const int64_t window = length + rows - 1;
  // A slot holds queryU, queryV, scores and positional back to back. scores uses length columns,
  // not frames, so it fits in a slot sized for frames.
  float* scratch = workspace.attentionTasks.data() + task.index * attentionScratchSize(frames, dk);
  linalg::MatrixMap queryU(scratch, rows, dk);
  linalg::MatrixMap queryV(queryU.data() + rows * dk, rows, dk);
  linalg::MatrixMap scores(queryV.data() + rows * dk, rows, length);
  linalg::MatrixMap positional(scores.data() + rows * length, rows, window);

  const float* qkv = workspace.qkv.data();
  // Row stride 3d steps across whole qkv rows. Column offset head·dk selects this head's slice of
  // Q, and adding d or 2d selects the same slice of K or V.
  const ConstBlockMap query(qkv + task.first * stride + offset, rows, dk,
                            Eigen::OuterStride<>(stride));
  const ConstBlockMap key(qkv + d + offset, length, dk, Eigen::OuterStride<>(stride));
  const ConstBlockMap value(qkv + 2 * d + offset, length, dk, Eigen::OuterStride<>(stride));
  const ConstBlockMap position(
      workspace.positions.data() + (length - task.first - rows) * d + offset, window, dk,
      Eigen::OuterStride<>(d));
  queryU = query.rowwise() + Eigen::Map<const Eigen::RowVectorXf>(positionBiasU_ + offset, dk);
  queryV = query.rowwise() + Eigen::Map<const Eigen::RowVectorXf>(positionBiasV_ + offset, dk);

  // 1/√dk is applied as alpha in both products, so their sum is scaled exactly once.
  const float scale = 1.0f / std::sqrt(static_cast<float>(dk));
  auto asBlock = [](linalg::MatrixMap& m) {
    return linalg::BlockMap(m.data(), m.rows(), m.cols(), Eigen::OuterStride<>(m.cols()));
  };
  auto asConstBlock = [](const linalg::MatrixMap& m) {
    return ConstBlockMap(m.data(), m.rows(), m.cols(), Eigen::OuterStride<>(m.cols()));
  };
  linalg::gemmTransposedB(asConstBlock(queryU), key, asBlock(scores), {.alpha = scale});
  linalg::gemmTransposedB(asConstBlock(queryV), position, asBlock(positional), {.alpha = scale});

  for (int64_t r = 0; r < rows; ++r) {
    auto row = scores.row(r).array();
    // Query row r, frame i = first + r, reads column rows − 1 − r + j, which is positions row
    // length − 1 − i + j. That is the relative offset the formula above uses.
    row += positional.row(r).segment(rows - 1 - r, length).array();
    // Subtracting the row maximum keeps exp from overflowing. Only the `length` valid keys take
    // part, so masked frames get no weight.
    row = (row - row.maxCoeff()).exp();
    row /= row.sum();
  }
  // Writes probabilities·V into this head's dk columns of the block's context rows. Other tasks
  // write other columns or rows, so there is no overlap.
  linalg::gemm(asConstBlock(scores), value,
               linalg::BlockMap(workspace.context.data() + task.first * d + offset, rows, dk,
                                Eigen::OuterStride<>(d)));
}

void ConformerLayer::convolution(int64_t frames, int64_t length,
                                 ConformerWorkspace& workspace) const {
  const int64_t d = config_.modelDim;
  float* hidden = workspace.hidden.data();
  // pointwise_conv1 gives [T × 2d] in hidden: the GLU's value half, then its gate half.
  apply(pointwise1_, workspace.normed.data(), frames, hidden);
  // GLU: first half · σ(second half); frames past the valid length are zeroed before the
  // depthwise convolution reads them.
  float* gated = workspace.gated.data();
  linalg::parallelFor(frames, [&](int64_t begin, int64_t end) {
    for (int64_t t = begin; t < end; ++t) {
      ArrayMap out(gated + t * d, d);
      if (t >= length) {
        out.setZero();
        continue;
      }
      const ConstArrayMap a(hidden + t * 2 * d, d);
      const ConstArrayMap b(hidden + t * 2 * d + d, d);
      // a·σ(b), computed as a / (1 + e^−b).
      out = a / (1.0f + (-b).exp());
    }
  });
  // depthwise writes into normed, which is free because the convolution's input norm has already
  // been read. pointwise_conv2 then reads it from there.
  depthwise(frames, workspace);
  apply(pointwise2_, workspace.normed.data(), frames, workspace.branch.data());
}

// Depthwise convolution (zero padding, batch norm folded in) → Swish, into workspace.normed.
void ConformerLayer::depthwise(int64_t frames, ConformerWorkspace& workspace) const {
  const int64_t d = config_.modelDim;
  const int64_t kernel = config_.convKernel;
  // Pads each side by (kernel − 1) / 2, so kernel 9 reaches 4 frames either way. Skipping taps
  // outside [0, frames) is the zero padding.
  const int64_t pad = (kernel - 1) / 2;
  const float* gated = workspace.gated.data();
  float* out = workspace.normed.data();
  linalg::parallelFor(frames, [&](int64_t begin, int64_t end) {
    for (int64_t t = begin; t < end; ++t) {
      ArrayMap sum(out + t * d, d);
      // The folded bias starts the sum, so it stands for the convolution bias and the batch norm's
      // shift together.
      sum = ConstArrayMap(depthwiseBias_.data(), d);
      for (int64_t k = 0; k < kernel; ++k) {
        const int64_t source = t + k - pad;
        if (source < 0 || source >= frames) continue;
        sum += ConstArrayMap(depthwiseWeight_.data() + k * d, d) *
               ConstArrayMap(gated + source * d, d);
      }
      // The Swish runs only after all of the frame's taps have been summed.
      swishRows(out, d, t, t + 1);
    }
  });
}

}  // namespace mlrt

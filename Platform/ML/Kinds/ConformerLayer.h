#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/ML/Linalg.h"
#include "Platform/ML/Network.h"

namespace mlrt {

// Hyper-parameters shared by the conformer layers of an encoder.
struct ConformerConfig {
  int64_t modelDim = 1024;
  int64_t heads = 8;
  int64_t feedForwardDim = 4096;
  int64_t convKernel = 9;
  bool useBias = true;  // linear and convolution biases; the norms always have theirs
  float layerNormEpsilon = 1e-5f;
  float batchNormEpsilon = 1e-5f;
  // The number format of the linear layers' products (the norms and attention stay in float).
  linalg::Precision linearPrecision = linalg::Precision::float32;

  int64_t headDim() const { return modelDim / heads; }
  // Throws MLError::modelLoadFailed naming the bundle when the values cannot describe a layer.
  void validate(const BundleContents& contents) const;
};

// Scratch of one forward pass: sized for a window and reused by every layer (and, kept by the
// stack, by later windows).
struct ConformerWorkspace {
  void resize(const ConformerConfig& config, int64_t frames);

  std::vector<float> positionTable;  // [(2T − 1) × d] relative position encoding of the window
  int64_t positionTableFrames = 0;   // the T positionTable was computed for

  std::vector<float> normed;     // [T × d] layer-norm output, later the convolution's result
  std::vector<float> hidden;     // [T × max(ff, 2d)] feed-forward hidden / pointwise conv output
  std::vector<float> branch;     // [T × d] a module's output before the residual sum
  std::vector<float> gated;      // [T × d] GLU output
  std::vector<float> qkv;        // [T × 3d]
  std::vector<float> positions;  // [(2T − 1) × d] the table projected by a layer's linear_pos
  std::vector<float> context;    // [T × d] attention output before linear_out
  std::vector<float> attentionTasks;  // per head and block of query frames: see attendBlock
};

// One FastConformer block with NeMo's order and semantics:
//   x += ½·FF1(LN(x)); x += RelPosMHSA(LN(x)); x += Conv(LN(x)); x += ½·FF2(LN(x)); x = LN(x).
// Frames at or beyond the valid length are masked as NeMo masks them: they neither attend nor are
// attended to (their attention output is linear_out's bias) and the convolution reads zeros there.
class ConformerLayer {
 public:
  // Reads the layer's tensors under `prefix` (NeMo keys such as "layers.3."). Q|K|V are
  // concatenated and the batch norm is folded into the depthwise convolution here, once.
  // Throws MLError::modelLoadFailed naming a missing or misshapen tensor.
  ConformerLayer(const BundleContents& contents, const std::string& prefix,
                 const ConformerConfig& config);

  // The frames of a window: how many, and how many of them carry audio.
  struct Frames {
    int64_t count = 0;
    int64_t validLength = 0;
  };

  // The layer's first norm of x [frames × d] into workspace.normed, where forward expects it.
  void normInput(const float* x, int64_t frames, ConformerWorkspace& workspace) const;

  // x [frames × d] in place, with workspace.normed holding normInput's result; `positions` is the
  // window's relative position table [(2·frames − 1) × d] (see relativePositionEncoding). Leaves
  // `next`'s normInput of the output in workspace.normed when a next layer is given: the same
  // pass over each frame computes both.
  void forward(float* x, Frames window, const float* positions, ConformerWorkspace& workspace,
               const ConformerLayer* next) const;

 private:
  struct Norm {
    const float* gamma = nullptr;
    const float* beta = nullptr;
  };
  using Linear = linalg::PackedLinear;
  struct FeedForward {
    Norm norm;
    Linear up;
    Linear down;
  };
  struct LinearShape {
    int64_t out = 0;
    int64_t in = 0;
    bool hasBias = false;
    std::vector<int64_t> weightShape;  // [out, in] when empty
  };
  // x += factor · branch.
  struct Residual {
    float* x;
    const float* branch;
    float factor;
  };

  Norm loadNorm(const BundleContents& contents, const std::string& name) const;
  Linear loadLinear(const BundleContents& contents, const std::string& name,
                    const LinearShape& shape) const;
  void loadAttention(const BundleContents& contents);
  void loadConvolution(const BundleContents& contents);

  // Each module reads workspace.normed and leaves its output in workspace.branch.
  void feedForward(const FeedForward& module, int64_t frames, ConformerWorkspace& workspace) const;
  void attention(int64_t frames, int64_t length, const float* positions,
                 ConformerWorkspace& workspace) const;
  // One head's attention for a block of query frames.
  struct AttentionTask {
    int64_t index = 0;  // its slot of the workspace
    int64_t head = 0;
    int64_t first = 0;  // query frames first … first + rows − 1
    int64_t rows = 0;
  };
  void attendBlock(const AttentionTask& task, int64_t frames, int64_t length,
                   ConformerWorkspace& workspace) const;
  void convolution(int64_t frames, int64_t length, ConformerWorkspace& workspace) const;
  void depthwise(int64_t frames, ConformerWorkspace& workspace) const;
  void normRow(const Norm& norm, const float* in, float* out) const;
  // x += factor · branch, then out = LN(x) and, when given, following = LN_next(x) with the next
  // layer's first norm.
  struct NormTargets {
    float* out;
    float* following = nullptr;
    const ConformerLayer* next = nullptr;
  };
  void addThenNorm(const Residual& residual, const Norm& norm, const NormTargets& targets,
                   int64_t frames) const;
  // out[rows × outputs] = activation(in[rows × inputs] · weightᵀ + bias).
  static void apply(const Linear& layer, const float* in, int64_t rows, float* out,
                    Linear::Activation activation = Linear::Activation::none);

  ConformerConfig config_;
  std::string prefix_;
  FeedForward feedForward1_;
  FeedForward feedForward2_;
  Norm attentionNorm_;
  Linear queryKeyValue_;       // linear_q, linear_k, linear_v stacked: [3d × d]
  Linear positionProjection_;  // linear_pos, never biased
  Linear attentionOutput_;
  const float* positionBiasU_ = nullptr;  // [heads × dk]
  const float* positionBiasV_ = nullptr;
  Norm convolutionNorm_;
  Linear pointwise1_;
  Linear pointwise2_;
  std::vector<float> depthwiseWeight_;  // [kernel × d], batch norm folded in, tap-major
  std::vector<float> depthwiseBias_;    // [d], batch norm folded in
  Norm outputNorm_;
};

}  // namespace mlrt

#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/ML/Kinds/ConformerLayerStack.h"
#include "Platform/ML/Kinds/ScratchPool.h"
#include "Platform/ML/Linalg.h"
#include "Platform/ML/Network.h"

namespace mlrt {

// Parakeet's FastConformer encoder: depthwise-striding subsampling by 8 with length masking, the
// output projection to the model width, optional x-scaling, then the conformer layers.
// Kind "fastconformer_encoder".
class FastConformerEncoder final : public Network {
 public:
  // BDT: output [1, d_model, T]; BTD: [1, T, d_model].
  enum class Layout { BDT, BTD };

  struct Settings {
    int featuresIn = 128;
    int modelWidth = 1024;
    int channels = 256;
    bool xscaling = true;
    bool maskSubsampling = true;
    Layout layout = Layout::BDT;
    int layers = 0;
    ConformerConfig conformer;  // its modelDim is modelWidth
  };

  // The subsampling tensors, PyTorch layouts: conv0/conv2/conv5 [C,1,3,3], conv3/conv6
  // [C,C,1,1], out [d_model, C·featuresIn/8].
  struct SubsamplingWeights {
    const float* conv0Weight;
    const float* conv0Bias;
    const float* conv2Weight;
    const float* conv2Bias;
    const float* conv3Weight;
    const float* conv3Bias;
    const float* conv5Weight;
    const float* conv5Bias;
    const float* conv6Weight;
    const float* conv6Bias;
    const float* outWeight;
    const float* outBias;
  };

  struct Output {
    linalg::Matrix frames;  // [T × d_model]
    int32_t length = 0;     // valid frames
  };

  static std::unique_ptr<Network> create(const BundleContents& contents,
                                         const MLModelConfiguration& configuration);

  // What the encoder runs with besides its settings and weights.
  struct Resources {
    int threads = 0;                                    // 0: one per hardware thread
    std::vector<std::shared_ptr<void>> storage;         // keeps the bundle's tensors alive
    std::shared_ptr<const ConformerLayerStack> layers;  // null when settings.layers is 0
    // The output projection already packed; when empty it is packed from the weights' out.
    linalg::PackedLinear outputProjection;
  };

  FastConformerEncoder(Settings settings, SubsamplingWeights weights, Resources resources);

  // mel: [frames × featuresIn] (time-major); melLength: valid frames.
  Output encode(const linalg::Matrix& mel, int64_t melLength) const;

  std::map<std::string, MLMultiArrayRef> predict(const MLFeatureProvider& input) const override;

  // Width of the subsampled frames the output projection reads: channels × features / 8.
  static int64_t flatWidth(const Settings& settings) {
    return settings.channels * stridedLength(stridedLength(stridedLength(settings.featuresIn)));
  }

  // Frames after one stride-2 stage (kernel 3, padding 1).
  static int64_t stridedLength(int64_t length) { return length <= 0 ? 0 : (length + 1) / 2; }

 private:
  // The subsampling's intermediate maps, kept between windows.
  struct SubsamplingScratch {
    std::vector<float> zeros;       // one zero row of the widest phase layout
    std::vector<float> mel;         // [T × 8 phases] valid mel frames
    std::vector<float> separable1;  // [C × T/4 × 2 phases] depthwise output, stage one
    std::vector<float> pointwise1;  // [C × T/4 × 2 phases] its pointwise convolution
    std::vector<float> separable2;  // [C × T/8 × F/8] depthwise output, stage two
    std::vector<float> pointwise2;  // [C × T/8 × F/8] its pointwise convolution
    linalg::Matrix flat;            // [T/8 × C·F/8] the output projection's input
  };

  // The subsampled frames, flattened to [frames × C·F/8], in scratch.flat; `length` goes from
  // valid mel frames to valid frames.
  void subsample(const linalg::Matrix& mel, int64_t& length, SubsamplingScratch& scratch) const;
  void runLayers(linalg::Matrix& frames, int32_t length) const;

  Settings settings_;
  SubsamplingWeights weights_;
  linalg::PackedLinear outputProjection_;  // out, packed for the products
  int threads_;
  std::vector<std::shared_ptr<void>> storage_;  // keeps the bundle's tensors alive
  std::shared_ptr<const ConformerLayerStack> layers_;
  ScratchPool<SubsamplingScratch> subsamplingScratch_;
};

}  // namespace mlrt

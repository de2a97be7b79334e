#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/ML/Kinds/ConformerLayer.h"
#include "Platform/ML/Network.h"

namespace mlrt {

// The conformer layers of a FastConformer encoder ("layers.0." … "layers.<n−1>."), run over one
// window of subsampled frames.
class ConformerLayerStack {
 public:
  // Keeps the bundle's tensor storage alive, so the layers use the weights in place.
  // `threads` as in MLModelConfiguration::cpuThreads (0: one per hardware thread).
  ConformerLayerStack(const BundleContents& contents, const ConformerConfig& config,
                      int64_t layerCount, bool xscaling, int threads);

  // x [frames × modelDim] in place, of which the first `length` frames are valid. With xscaling
  // the input is first multiplied by √modelDim (NeMo does so even without layers).
  void forward(float* x, int64_t frames, int64_t length) const;

  int64_t layerCount() const { return static_cast<int64_t>(layers_.size()); }
  const ConformerConfig& config() const { return config_; }

 private:
  ConformerConfig config_;
  bool xscaling_;
  int threads_;
  std::vector<ConformerLayer> layers_;
  std::vector<std::shared_ptr<void>> storage_;
};

}  // namespace mlrt

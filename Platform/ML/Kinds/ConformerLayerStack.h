#pragma once

#include <cstdint>
#include <vector>

#include "Platform/ML/Kinds/ConformerLayer.h"
#include "Platform/ML/Kinds/ScratchPool.h"
#include "Platform/ML/Network.h"

namespace mlrt {

// The conformer layers of a FastConformer encoder ("layers.0." … "layers.<n−1>."), run over one
// window of subsampled (and, where the model says so, x-scaled) frames. The layers pack their
// linear layers' weights and use the bundle's other tensors in place: the model keeps their
// storage alive.
class ConformerLayerStack {
 public:
  ConformerLayerStack(const BundleContents& contents, const ConformerConfig& config,
                      int64_t layerCount);

  // x [frames × modelDim] in place, of which the first `length` frames are valid. Runs on the
  // calling thread's linalg::ThreadScope.
  void forward(float* x, int64_t frames, int64_t length) const;

  int64_t layerCount() const { return static_cast<int64_t>(layers_.size()); }

 private:
  ConformerConfig config_;
  std::vector<ConformerLayer> layers_;
  ScratchPool<ConformerWorkspace> workspaces_;
};

}  // namespace mlrt

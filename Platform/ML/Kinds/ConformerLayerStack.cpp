#include "Platform/ML/Kinds/ConformerLayerStack.h"

#include <string>

#include "Platform/ML/Kinds/RelativePositionEncoding.h"

namespace mlrt {

ConformerLayerStack::ConformerLayerStack(const BundleContents& contents,
                                         const ConformerConfig& config, int64_t layerCount)
    : config_(config) {
  config_.validate(contents);
  layers_.reserve(static_cast<size_t>(layerCount));
  for (int64_t i = 0; i < layerCount; ++i) {
    layers_.emplace_back(contents, "layers." + std::to_string(i) + ".", config_);
  }
}

void ConformerLayerStack::forward(float* x, int64_t frames, int64_t length) const {
  if (frames <= 0 || layers_.empty()) return;
  // Shared by every layer: the position table (each layer projects it with its own linear_pos)
  // and the scratch buffers.
  const int64_t d = config_.modelDim;
  std::vector<float> positions(static_cast<size_t>((2 * frames - 1) * d));
  relativePositionEncoding(frames, d, positions.data());
  ConformerWorkspace workspace;
  workspace.resize(config_, frames);
  for (const ConformerLayer& layer : layers_) {
    layer.forward(x, frames, length, positions.data(), workspace);
  }
}

}  // namespace mlrt

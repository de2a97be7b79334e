/*
 * Loads each conformer layer "layers.i." of an encoder in parallel and runs them in order over one
 * window. One leased workspace and one relative position table serve every layer. The first
 * layer's normInput seeds workspace.normed, and each layer's forward leaves the next layer's input
 * norm there.
 */
#include "Platform/ML/Kinds/ConformerLayerStack.h"

#include <optional>
#include <string>

#include "Platform/ML/Kinds/RelativePositionEncoding.h"
#include "Platform/ML/Linalg.h"

namespace mlrt {

ConformerLayerStack::ConformerLayerStack(const BundleContents& contents,
                                         const ConformerConfig& config, int64_t layerCount)
    : config_(config) {
  config_.validate(contents);
  // Packing a layer's weights takes a while on a full-size model: the layers load in parallel.
  std::vector<std::optional<ConformerLayer>> loaded(static_cast<size_t>(layerCount));
  linalg::parallelFor(layerCount, [&](int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; ++i) {
      loaded[static_cast<size_t>(i)].emplace(contents, "layers." + std::to_string(i) + ".",
                                             config_);
    }
  });
  layers_.reserve(loaded.size());
  // Moved in index order, so layers_[i] holds the tensors under "layers.i.".
  for (std::optional<ConformerLayer>& layer : loaded) layers_.push_back(std::move(*layer));
}

void ConformerLayerStack::forward(float* x, int64_t frames, int64_t length) const {
  if (frames <= 0 || layers_.empty()) return;
  const auto workspace = workspaces_.lease();
  // resize sizes the leased workspace for this window, and resets the cached table when the frame
  // count changed.
  workspace->resize(config_, frames);
  // One position table for every layer; each layer projects it with its own linear_pos.
  if (workspace->positionTableFrames != frames) {
    relativePositionEncoding(frames, config_.modelDim, workspace->positionTable.data());
    workspace->positionTableFrames = frames;
  }
  layers_.front().normInput(x, frames, *workspace);
  for (size_t i = 0; i < layers_.size(); ++i) {
    const ConformerLayer* next = i + 1 < layers_.size() ? &layers_[i + 1] : nullptr;
    layers_[i].forward(x, {.count = frames, .validLength = length}, workspace->positionTable.data(),
                       *workspace, next);
  }
}

}  // namespace mlrt

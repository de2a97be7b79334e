#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/ML/Linalg.h"
#include "Platform/ML/Network.h"

namespace mlrt {

// The transducer's prediction network: token embedding (the blank id embeds as zeros), stacked
// LSTM cells with PyTorch's gate order i, f, g, o, and the top layer's output.
// Kind "lstm_prediction". Matrix-vector products only, on the calling thread.
class LstmPrediction final : public Network {
 public:
  // BDT: "decoder" is [1, hidden, 1]; BTD: [1, 1, hidden].
  enum class Layout { BDT, BTD };

  struct Settings {
    int embeddingRows = 8193;  // vocabulary plus blank
    int blankId = 8192;
    int hidden = 640;
    int layers = 2;
    Layout layout = Layout::BDT;
  };

  // PyTorch layouts: weightIh [4H × in], weightHh [4H × H], biases [4H].
  struct LayerWeights {
    const float* weightIh;
    const float* weightHh;
    const float* biasIh;
    const float* biasHh;
  };

  static std::unique_ptr<Network> create(const BundleContents& contents,
                                         const MLModelConfiguration& configuration);

  // embedding: [embeddingRows × hidden].
  LstmPrediction(Settings settings, const float* embedding, std::vector<LayerWeights> layers,
                 std::vector<std::shared_ptr<void>> storage = {});

  // One step for `token`: h and c are [layers × hidden] and are updated in place; returns the
  // top layer's new h. Throws MLError::invalidArgument for a token outside the embedding.
  std::vector<float> step(int64_t token, std::vector<float>& h, std::vector<float>& c) const;

  std::map<std::string, MLMultiArrayRef> predict(const MLFeatureProvider& input) const override;

 private:
  void cell(const LayerWeights& weights, const float* x, float* h, float* c) const;

  Settings settings_;
  const float* embedding_;
  std::vector<LayerWeights> layers_;
  std::vector<std::shared_ptr<void>> storage_;
};

}  // namespace mlrt

#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/ML/Linalg.h"
#include "Platform/ML/Network.h"

namespace mlrt {

// The token-and-duration joint with its decision folded in: projections of one encoder frame and
// one prediction output, activation, output layer; then the most likely token (blank included),
// its softmax probability and the most likely duration class. Kind "tdt_joint".
// Matrix-vector products only, on the calling thread: a joint step is too short to share out.
class TdtJoint final : public Network {
 public:
  enum class Activation { relu, tanh, sigmoid };

  struct Settings {
    int encoderWidth = 1024;
    int predictionWidth = 640;
    int jointWidth = 640;
    int classes = 8193;  // vocabulary plus blank
    int durations = 5;
    Activation activation = Activation::relu;
  };

  // PyTorch layouts: enc [joint × encoder], pred [joint × prediction], out [(classes +
  // durations) × joint].
  struct Weights {
    const float* encWeight;
    const float* encBias;
    const float* predWeight;
    const float* predBias;
    const float* outWeight;
    const float* outBias;
  };

  struct Decision {
    int32_t token = 0;
    float probability = 0.0f;
    int32_t duration = 0;
  };

  static std::unique_ptr<Network> create(const BundleContents& contents,
                                         const MLModelConfiguration& configuration);

  TdtJoint(Settings settings, Weights weights, std::vector<std::shared_ptr<void>> storage = {});

  // The output layer's values for one frame and one prediction output: classes + durations.
  std::vector<float> logits(const float* encoderFrame, const float* prediction) const;
  // First maximum wins on ties, for the token and for the duration.
  static Decision decide(const std::vector<float>& logits, int classes);

  std::map<std::string, MLMultiArrayRef> predict(const MLFeatureProvider& input) const override;

 private:
  Settings settings_;
  Weights weights_;
  std::vector<std::shared_ptr<void>> storage_;
};

}  // namespace mlrt

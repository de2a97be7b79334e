#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/ML/MLFeatureProvider.h"

namespace velnor {

// The joint network's input over the two step arrays made once per decoding call, so a joint
// run builds no dictionary: it serves "encoder_step" and "decoder_step" and nothing else.
class ReusableJointInput final : public mlrt::MLFeatureProvider {
 public:
  ReusableJointInput(mlrt::MLMultiArrayRef encoderStep, mlrt::MLMultiArrayRef decoderStep);

  std::vector<std::string> featureNames() const override;
  std::optional<mlrt::MLFeatureValue> featureValue(std::string_view name) const override;

  const mlrt::MLMultiArrayRef& encoderStep() const { return encoderStep_; }
  const mlrt::MLMultiArrayRef& decoderStep() const { return decoderStep_; }

 private:
  mlrt::MLMultiArrayRef encoderStep_;
  mlrt::MLMultiArrayRef decoderStep_;
};

}  // namespace velnor

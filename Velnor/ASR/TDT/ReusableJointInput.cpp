#include "Velnor/ASR/TDT/ReusableJointInput.h"

namespace velnor {

ReusableJointInput::ReusableJointInput(mlrt::MLMultiArrayRef encoderStep,
                                       mlrt::MLMultiArrayRef decoderStep)
    : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}

std::vector<std::string> ReusableJointInput::featureNames() const {
  return {"decoder_step", "encoder_step"};
}

std::optional<mlrt::MLFeatureValue> ReusableJointInput::featureValue(std::string_view name) const {
  if (name == "encoder_step") return mlrt::MLFeatureValue::multiArray(encoderStep_);
  if (name == "decoder_step") return mlrt::MLFeatureValue::multiArray(decoderStep_);
  return std::nullopt;
}

}  // namespace velnor

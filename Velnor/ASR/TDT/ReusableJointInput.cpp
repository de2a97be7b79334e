/*
 * Serves the two step arrays it was built with to the joint network by feature name.
 */
#include "Velnor/ASR/TDT/ReusableJointInput.h"

#include "Platform/ML/Kinds/FeatureNames.h"

namespace velnor {

ReusableJointInput::ReusableJointInput(mlrt::MLMultiArrayRef encoderStep,
                                       mlrt::MLMultiArrayRef decoderStep)
    : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}

std::vector<std::string> ReusableJointInput::featureNames() const {
  return {mlrt::features::joint::decoderStep, mlrt::features::joint::encoderStep};
}

std::optional<mlrt::MLFeatureValue> ReusableJointInput::featureValue(std::string_view name) const {
  // Each lookup wraps the stored array in a new feature value. Any other name yields no value
  // instead of an error, and featureNames() lists exactly these two.
  if (name == mlrt::features::joint::encoderStep) {
    return mlrt::MLFeatureValue::multiArray(encoderStep_);
  }
  if (name == mlrt::features::joint::decoderStep) {
    return mlrt::MLFeatureValue::multiArray(decoderStep_);
  }
  return std::nullopt;
}

}  // namespace velnor

#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Platform/ML/MLModel.h"
#include "Platform/ML/Network.h"

namespace testsupport {

// Runs another model and hands each prediction's output to a hook before returning it, so that a
// test can act at an exact point of a recognition (stop after a given token, fail in a given
// window, count runs). The hook may throw; the error then comes out of the prediction.
class ObservedNetwork final : public mlrt::Network {
 public:
  using Hook = std::function<void(const mlrt::MLFeatureProvider& output)>;

  ObservedNetwork(std::shared_ptr<mlrt::MLModel> inner, Hook hook);

  std::map<std::string, mlrt::MLMultiArrayRef> predict(
      const mlrt::MLFeatureProvider& input) const override;

 private:
  std::shared_ptr<mlrt::MLModel> inner_;
  Hook hook_;
};

// A model with the inner model's description and configuration that runs it through a hook.
std::shared_ptr<mlrt::MLModel> observed(std::shared_ptr<mlrt::MLModel> inner,
                                        ObservedNetwork::Hook hook);

}  // namespace testsupport

/*
 * Wraps a model so that each prediction runs the inner model, takes every output feature out as a
 * multi-array, and then shows the whole output to the hook. observed() gives that wrapper the
 * inner model's description and configuration.
 */
#include "Tests/Support/ObservedNetwork.h"

namespace testsupport {

ObservedNetwork::ObservedNetwork(std::shared_ptr<mlrt::MLModel> inner, Hook hook)
    : inner_(std::move(inner)), hook_(std::move(hook)) {}

std::map<std::string, mlrt::MLMultiArrayRef> ObservedNetwork::predict(
    const mlrt::MLFeatureProvider& input) const {
  const auto output = inner_->prediction(input);
  std::map<std::string, mlrt::MLMultiArrayRef> arrays;
  for (const auto& name : output->featureNames()) {
    arrays[name] = output->featureValue(name)->multiArrayValue();
  }
  // Runs after the arrays are taken, so a hook that throws discards them and the error leaves
  // predict.
  hook_(*output);
  return arrays;
}

std::shared_ptr<mlrt::MLModel> observed(std::shared_ptr<mlrt::MLModel> inner,
                                        ObservedNetwork::Hook hook) {
  auto description = inner->modelDescription();
  auto configuration = inner->configuration();
  return std::make_shared<mlrt::MLModel>(
      std::move(description), std::move(configuration),
      std::make_unique<ObservedNetwork>(std::move(inner), std::move(hook)));
}

}  // namespace testsupport

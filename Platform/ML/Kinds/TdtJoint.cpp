/*
 * Runs one step of a token-and-duration joint network. create checks the bundle's feature types,
 * reads sizes and the activation from its hyperparameters, and maps six weight tensors. predict
 * reads one encoder frame and one decoder output, and logits projects each into the joint width,
 * adds them, applies the activation and runs the output layer. decide then splits that output into
 * token scores and duration scores and picks the best of each. The weights are raw pointers, kept
 * next to the bundle's storage handles.
 */
#include "Platform/ML/Kinds/TdtJoint.h"

#include <algorithm>
#include <cmath>

#include "Platform/ML/Kinds/FeatureNames.h"
#include "Platform/ML/Kinds/KindSupport.h"

namespace mlrt {

namespace {

TdtJoint::Settings readSettings(const BundleContents& contents) {
  TdtJoint::Settings settings;
  settings.encoderWidth = static_cast<int>(kinds::hyperInt(contents, "enc_hidden", 1024));
  settings.predictionWidth = static_cast<int>(kinds::hyperInt(contents, "pred_hidden", 640));
  settings.jointWidth = static_cast<int>(kinds::hyperInt(contents, "joint_hidden", 640));
  // Unlike the other sizes, the class count is read with no fallback here, so the bundle must
  // supply it for the load to pass the check below.
  settings.classes = static_cast<int>(kinds::hyperInt(contents, "num_classes_with_blank"));
  settings.durations = static_cast<int>(kinds::hyperInt(contents, "num_durations", 5));
  const std::string activation =
      kinds::hyperChoice(contents, "activation", "relu", {"relu", "tanh", "sigmoid"});
  // Only "relu" and "tanh" are matched by name; any other value becomes sigmoid.
  settings.activation = activation == "relu"   ? TdtJoint::Activation::relu
                        : activation == "tanh" ? TdtJoint::Activation::tanh
                                               : TdtJoint::Activation::sigmoid;
  const bool valid = settings.encoderWidth > 0 && settings.predictionWidth > 0 &&
                     settings.jointWidth > 0 && settings.classes > 0 && settings.durations > 0;
  if (!valid) kinds::failLoad(contents, "Invalid joint sizes");
  return settings;
}

}  // namespace

std::unique_ptr<Network> TdtJoint::create(const BundleContents& contents,
                                          const MLModelConfiguration& /*configuration*/) {
  kinds::requireFeatures(contents,
                         {{features::joint::encoderStep, MLMultiArrayDataType::Float32},
                          {features::joint::decoderStep, MLMultiArrayDataType::Float32}},
                         {{features::joint::tokenId, MLMultiArrayDataType::Int32},
                          {features::joint::tokenProb, MLMultiArrayDataType::Float32},
                          {features::joint::duration, MLMultiArrayDataType::Int32}});
  const Settings s = readSettings(contents);
  // Computed in 64 bits before it becomes a tensor dimension. With the defaults this is 8193 + 5 =
  // 8198 output rows.
  const int64_t outputs = static_cast<int64_t>(s.classes) + s.durations;
  auto data = [&](const char* name, std::vector<int64_t> shape) {
    return contents.tensor(name, shape).data;
  };
  const Weights weights{
      data("enc.weight", {s.jointWidth, s.encoderWidth}),     data("enc.bias", {s.jointWidth}),
      data("pred.weight", {s.jointWidth, s.predictionWidth}), data("pred.bias", {s.jointWidth}),
      data("joint_net.2.weight", {outputs, s.jointWidth}),    data("joint_net.2.bias", {outputs})};
  // The weight pointers are held without ownership, so the bundle's storage handles are passed
  // along with them.
  return std::make_unique<TdtJoint>(s, weights, contents.storage);
}

TdtJoint::TdtJoint(Settings settings, Weights weights, std::vector<std::shared_ptr<void>> storage)
    : settings_(settings), weights_(weights), storage_(std::move(storage)) {}

std::vector<float> TdtJoint::logits(const float* encoderFrame, const float* prediction) const {
  const Settings& s = settings_;
  // hidden first takes the encoder projection, then is overwritten in place with the activated
  // joint vector.
  std::vector<float> hidden(s.jointWidth);
  std::vector<float> projected(s.jointWidth);
  linalg::gemv(linalg::ConstMatrixMap(weights_.encWeight, s.jointWidth, s.encoderWidth),
               encoderFrame, weights_.encBias, hidden.data());
  linalg::gemv(linalg::ConstMatrixMap(weights_.predWeight, s.jointWidth, s.predictionWidth),
               prediction, weights_.predBias, projected.data());
  for (int j = 0; j < s.jointWidth; ++j) {
    const float z = hidden[j] + projected[j];
    switch (s.activation) {
      case Activation::relu:
        hidden[j] = std::max(z, 0.0f);
        break;
      case Activation::tanh:
        hidden[j] = std::tanh(z);
        break;
      case Activation::sigmoid:
        hidden[j] = 1.0f / (1.0f + std::exp(-z));
        break;
    }
  }
  // The first classes entries are token scores, blank included; the remaining durations entries
  // are duration-class scores.
  std::vector<float> result(static_cast<size_t>(s.classes) + s.durations);
  linalg::gemv(
      linalg::ConstMatrixMap(weights_.outWeight, static_cast<int64_t>(result.size()), s.jointWidth),
      hidden.data(), weights_.outBias, result.data());
  return result;
}

// Relies on logits holding at least classes entries; create guarantees classes > 0.
TdtJoint::Decision TdtJoint::decide(const std::vector<float>& logits, int classes) {
  const auto tokenEnd = logits.begin() + classes;
  const auto best = std::max_element(logits.begin(), tokenEnd);  // first of equal maxima
  double sum = 0.0;
  // Subtracting the maximum keeps every term at most 1, so the sum is at least 1 and cannot
  // overflow. For token scores [2, 0, 0], sum = 1 + 2e^-2 ≈ 1.27, so the probability is about
  // 0.79.
  for (auto it = logits.begin(); it != tokenEnd; ++it) sum += std::exp(double(*it) - double(*best));
  Decision decision;
  decision.token = static_cast<int32_t>(best - logits.begin());
  decision.probability = static_cast<float>(1.0 / sum);
  // This is an index counted from the first duration score (0 to durations - 1 in the default
  // settings), not a frame count itself.
  decision.duration = static_cast<int32_t>(std::max_element(tokenEnd, logits.end()) - tokenEnd);
  return decision;
}

std::map<std::string, MLMultiArrayRef> TdtJoint::predict(const MLFeatureProvider& input) const {
  constexpr auto float32 = MLMultiArrayDataType::Float32;
  // Each input must hold exactly the matching width of Float32 values before anything is computed.
  const std::vector<float> frame = readFloats(*kinds::requireInputOfCount(
      input, features::joint::encoderStep, float32, settings_.encoderWidth));
  const std::vector<float> prediction = readFloats(*kinds::requireInputOfCount(
      input, features::joint::decoderStep, float32, settings_.predictionWidth));

  const Decision decision = decide(logits(frame.data(), prediction.data()), settings_.classes);
  // All three outputs share the shape {1, 1, 1}; the probability is written through the float
  // buffer because it has no scalar helper like the int32 outputs.
  MLMultiArrayRef probability = kinds::makeFloatOutput({1, 1, 1});
  kinds::floatData(probability)[0] = decision.probability;
  return {{features::joint::tokenId, kinds::makeInt32Scalar({1, 1, 1}, decision.token)},
          {features::joint::tokenProb, probability},
          {features::joint::duration, kinds::makeInt32Scalar({1, 1, 1}, decision.duration)}};
}

}  // namespace mlrt

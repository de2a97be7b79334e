#include "Velnor/ASR/NetworkSteps.h"

#include <algorithm>
#include <map>
#include <vector>

#include "Platform/ML/Kinds/FeatureNames.h"
#include "Velnor/ASR/ASRError.h"

namespace velnor::NetworkSteps {
namespace {

namespace names = mlrt::features;
using mlrt::MLFeatureValue;
using mlrt::MLMultiArrayRef;

std::string joinedSorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

}  // namespace

std::shared_ptr<mlrt::MLFeatureProvider> preprocessorInput(MLMultiArrayRef audioSignal,
                                                           MLMultiArrayRef audioLength) {
  return std::make_shared<mlrt::MLDictionaryFeatureProvider>(std::map<std::string, MLFeatureValue>{
      {names::preprocessor::audioSignal, MLFeatureValue::multiArray(std::move(audioSignal))},
      {names::preprocessor::audioLength, MLFeatureValue::multiArray(std::move(audioLength))}});
}

MLMultiArrayRef audioSignal(const mlrt::MLFeatureProvider& preprocessorInput) {
  const auto value = preprocessorInput.featureValue(names::preprocessor::audioSignal);
  return value ? value->multiArrayValue() : nullptr;
}

std::shared_ptr<mlrt::MLFeatureProvider> encoderInput(
    const mlrt::MLModel& encoder,
    const std::shared_ptr<mlrt::MLFeatureProvider>& preprocessorOutput,
    const mlrt::MLFeatureProvider& preprocessorInput) {
  const auto& inputs = encoder.modelDescription().inputDescriptionsByName;
  const bool complete = std::all_of(inputs.begin(), inputs.end(), [&](const auto& entry) {
    return preprocessorOutput->featureValue(entry.first).has_value();
  });
  if (complete) return preprocessorOutput;

  std::map<std::string, MLFeatureValue> values;
  for (const auto& [name, description] : inputs) {
    auto value = preprocessorOutput->featureValue(name);
    if (!value) value = preprocessorInput.featureValue(name);
    if (!value) {
      throw ASRError::processingFailed(
          "Missing required encoder input: " + name +
          ". Available inputs: " + joinedSorted(preprocessorOutput->featureNames()) +
          ", fallback inputs: " + joinedSorted(preprocessorInput.featureNames()));
    }
    values.emplace(name, *value);
  }
  return std::make_shared<mlrt::MLDictionaryFeatureProvider>(std::move(values));
}

EncoderOutput encoderOutput(const mlrt::MLFeatureProvider& output) {
  MLMultiArrayRef frames = requireOutput(output, names::encoder::encoder, "Invalid encoder output");
  const MLMultiArrayRef length =
      requireOutput(output, names::encoder::encoderLength, "Invalid encoder output length");
  if (length->count() < 1) throw ASRError::processingFailed("Invalid encoder output length");
  return {std::move(frames), static_cast<int>(length->number(0))};
}

mlrt::MLDictionaryFeatureProvider decoderInput(const DecoderInput& input) {
  return mlrt::MLDictionaryFeatureProvider(
      {{names::decoder::targets, MLFeatureValue::multiArray(input.targets)},
       {names::decoder::targetLength, MLFeatureValue::multiArray(input.targetLength)},
       {names::decoder::hIn, MLFeatureValue::multiArray(input.hiddenState)},
       {names::decoder::cIn, MLFeatureValue::multiArray(input.cellState)}});
}

DecoderStepResult runDecoder(const mlrt::MLModel& model, const DecoderStep& step,
                             mlrt::MLPredictionOptions& options) {
  step.targetArray->setNumber(0, step.token);
  const auto input = decoderInput({.targets = step.targetArray,
                                   .targetLength = step.targetLengthArray,
                                   .hiddenState = step.state.hiddenState,
                                   .cellState = step.state.cellState});
  options.outputBackings = {{names::decoder::hOut, step.state.hiddenState},
                            {names::decoder::cOut, step.state.cellState}};
  std::shared_ptr<mlrt::MLFeatureProvider> output = model.prediction(input, options);
  TdtDecoderState advanced = step.state;
  advanced.update(*output);
  return {std::move(output), std::move(advanced)};
}

MLMultiArrayRef decoderOutput(const mlrt::MLFeatureProvider& output) {
  return requireOutput(output, names::decoder::decoder, "Invalid decoder output");
}

JointDecision runJoint(const mlrt::MLModel& model, const mlrt::MLFeatureProvider& input,
                       const JointBackings& backings, mlrt::MLPredictionOptions& options) {
  options.outputBackings = {{names::joint::tokenId, backings.tokenId},
                            {names::joint::tokenProb, backings.tokenProb},
                            {names::joint::duration, backings.duration}};
  const auto output = model.prediction(input, options);
  const MLMultiArrayRef tokenId =
      requireOutput(*output, names::joint::tokenId, "Joint decision output missing token_id");
  const MLMultiArrayRef tokenProb =
      requireOutput(*output, names::joint::tokenProb, "Joint decision output missing token_prob");
  const MLMultiArrayRef duration =
      requireOutput(*output, names::joint::duration, "Joint decision output missing duration");
  if (tokenId->count() != 1 || tokenProb->count() != 1 || duration->count() != 1) {
    throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes");
  }
  return {static_cast<int>(tokenId->number(0)), static_cast<float>(tokenProb->number(0)),
          static_cast<int>(duration->number(0))};
}

MLMultiArrayRef requireOutput(const mlrt::MLFeatureProvider& output, std::string_view key,
                              const std::string& errorMessage) {
  auto value = output.featureValue(key);
  MLMultiArrayRef array = value ? value->multiArrayValue() : nullptr;
  if (!array) throw ASRError::processingFailed(errorMessage);
  return array;
}

}  // namespace velnor::NetworkSteps

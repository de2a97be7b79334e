/*
 * Turns typed values into inputs for the preprocessor, encoder, decoder and joint networks and
 * reads their outputs back as typed values, with every run going through predict. The decoder and
 * joint steps bind output backings in the caller's options, so a decoding loop reuses the same
 * arrays on every step. runDecoder writes the new memory into the state's own arrays, and runJoint
 * writes its decision into three one-element arrays while reading its input through jointInput's
 * fixed provider. Missing or malformed outputs become ASRError::processingFailed, through
 * requireOutput or through the explicit count checks.
 */
#include "Velnor/ASR/NetworkSteps.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "Platform/ML/Kinds/FeatureNames.h"
#include "Velnor/ASR/ASRError.h"
#include "Velnor/ASR/MLArrayCache.h"

namespace velnor::NetworkSteps {
namespace {

namespace names = mlrt::features;
using mlrt::MLFeatureValue;
using mlrt::MLMultiArrayRef;

// Takes the names by value and sorts that copy, so the error message lists them in a fixed order
// whatever order the provider returns.
std::string joinedSorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

// Returns null rather than throwing when the name is absent, so that takeOverDecoderMemory can
// keep the old array instead of failing.
MLMultiArrayRef multiArrayOutput(const mlrt::MLFeatureProvider& output, const char* name) {
  auto value = output.featureValue(name);
  return value ? value->multiArrayValue() : nullptr;
}

// Serves the two step arrays under the joint network's input names without a dictionary.
class ReusableJointInput final : public mlrt::MLFeatureProvider {
 public:
  ReusableJointInput(MLMultiArrayRef encoderStep, MLMultiArrayRef decoderStep)
      : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}

  std::vector<std::string> featureNames() const override {
    return {names::joint::decoderStep, names::joint::encoderStep};
  }
  // Wraps the stored arrays afresh on each lookup; any name other than the two step inputs yields
  // std::nullopt.
  std::optional<MLFeatureValue> featureValue(std::string_view name) const override {
    if (name == names::joint::encoderStep) return MLFeatureValue::multiArray(encoderStep_);
    if (name == names::joint::decoderStep) return MLFeatureValue::multiArray(decoderStep_);
    return std::nullopt;
  }

 private:
  MLMultiArrayRef encoderStep_;
  MLMultiArrayRef decoderStep_;
};

}  // namespace

std::shared_ptr<mlrt::MLFeatureProvider> predict(const mlrt::MLModel& model,
                                                 const mlrt::MLFeatureProvider& input,
                                                 const mlrt::MLPredictionOptions& options) {
  return model.prediction(input, options);
}

// Writes only element 0. For example, value 1 with the default shape {1} and Int32 gives the
// one-element target length the decoder input uses.
MLMultiArrayRef createScalarArray(int64_t value, std::vector<int64_t> shape,
                                  mlrt::MLMultiArrayDataType dataType) {
  MLMultiArrayRef array = mlrt::MLMultiArray::make(std::move(shape), dataType);
  array->setNumber(0, static_cast<double>(value));
  return array;
}

std::shared_ptr<mlrt::MLFeatureProvider> preprocessorInput(const std::vector<float>& samples,
                                                           std::optional<int64_t> actualLength) {
  const auto sampleCount = static_cast<int64_t>(samples.size());
  // The array may be a recycled one; because its shape is [1, N], the copy below fills every
  // element, so no earlier samples remain.
  MLMultiArrayRef audio =
      sharedMLArrayCache().getArray({1, sampleCount}, mlrt::MLMultiArrayDataType::Float32);
  // Skips the copy when there are no samples, since the array then has no elements.
  if (!samples.empty()) {
    std::memcpy(audio->dataPointer(), samples.data(), sizeof(float) * samples.size());
  }
  // Should the length array or the provider fail, the audio array is simply dropped.
  MLMultiArrayRef length = createScalarArray(actualLength.value_or(sampleCount));
  return std::make_shared<mlrt::MLDictionaryFeatureProvider>(std::map<std::string, MLFeatureValue>{
      {names::preprocessor::audioSignal, MLFeatureValue::multiArray(std::move(audio))},
      {names::preprocessor::audioLength, MLFeatureValue::multiArray(std::move(length))}});
}

// Lets the caller recover the lent array after the run so that it can be handed back to the shared
// cache.
MLMultiArrayRef audioSignal(const mlrt::MLFeatureProvider& preprocessorInput) {
  const auto value = preprocessorInput.featureValue(names::preprocessor::audioSignal);
  return value ? value->multiArrayValue() : nullptr;
}

std::shared_ptr<mlrt::MLFeatureProvider> runPreprocessor(const mlrt::MLModel& model,
                                                         const mlrt::MLFeatureProvider& input,
                                                         const mlrt::MLPredictionOptions& options) {
  return predict(model, input, options);
}

std::shared_ptr<mlrt::MLFeatureProvider> encoderInput(
    const mlrt::MLModel& encoder,
    const std::shared_ptr<mlrt::MLFeatureProvider>& preprocessorOutput,
    const mlrt::MLFeatureProvider& preprocessorInput) {
  // Checks every declared input name against the preprocessor output before building anything.
  const auto& inputs = encoder.modelDescription().inputDescriptionsByName;
  const bool complete = std::all_of(inputs.begin(), inputs.end(), [&](const auto& entry) {
    return preprocessorOutput->featureValue(entry.first).has_value();
  });
  // When complete, the preprocessor's provider is passed on as it is, and no dictionary is built.
  if (complete) return preprocessorOutput;

  std::map<std::string, MLFeatureValue> values;
  for (const auto& [name, description] : inputs) {
    auto value = preprocessorOutput->featureValue(name);
    // An input the preprocessor output lacks is taken from the preprocessor's own input instead.
    if (!value) value = preprocessorInput.featureValue(name);
    if (!value) {
      // The message lists the names on both sides, sorted, so it shows what each provider offered.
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
  // An empty length array is rejected before number(0) would be read from it.
  if (length->count() < 1) throw ASRError::processingFailed("Invalid encoder output length");
  // Element 0 is read as a double and truncated to int.
  return {std::move(frames), static_cast<int>(length->number(0))};
}

EncoderOutput runEncoder(const mlrt::MLModel& model, const mlrt::MLFeatureProvider& input,
                         const mlrt::MLPredictionOptions& options) {
  return encoderOutput(*predict(model, input, options));
}

mlrt::MLDictionaryFeatureProvider decoderInput(const DecoderInput& input) {
  return mlrt::MLDictionaryFeatureProvider(
      {{names::decoder::targets, MLFeatureValue::multiArray(input.targets)},
       {names::decoder::targetLength, MLFeatureValue::multiArray(input.targetLength)},
       {names::decoder::hIn, MLFeatureValue::multiArray(input.hiddenState)},
       {names::decoder::cIn, MLFeatureValue::multiArray(input.cellState)}});
}

// A missing h_out or c_out keeps the state's current array rather than clearing it.
void takeOverDecoderMemory(TdtDecoderState& state, const mlrt::MLFeatureProvider& output) {
  if (auto hidden = multiArrayOutput(output, names::decoder::hOut)) {
    state.hiddenState = std::move(hidden);
  }
  if (auto cell = multiArrayOutput(output, names::decoder::cOut)) {
    state.cellState = std::move(cell);
  }
}

// Priming always feeds token 0, whatever the model version's blank id.
void primeDecoder(const mlrt::MLModel& model, TdtDecoderState& state,
                  const mlrt::MLPredictionOptions& options) {
  // Zeroing first makes the priming run start from empty memory, whatever the state held before.
  state.reset();
  // Makes fresh target and length arrays on each call, unlike runDecoder, which reuses the arrays
  // a decoding call made once.
  const auto input = decoderInput({.targets = createScalarArray(0, {1, 1}),
                                   .targetLength = createScalarArray(1),
                                   .hiddenState = state.hiddenState,
                                   .cellState = state.cellState});
  const auto output = predict(model, input, options);
  takeOverDecoderMemory(state, *output);
}

DecoderStepResult runDecoder(const mlrt::MLModel& model, const DecoderStep& step,
                             mlrt::MLPredictionOptions& options) {
  // All steps of a call share the target array, so this overwrites the previous step's token
  // before the run.
  step.targetArray->setNumber(0, step.token);
  const auto input = decoderInput({.targets = step.targetArray,
                                   .targetLength = step.targetLengthArray,
                                   .hiddenState = step.state.hiddenState,
                                   .cellState = step.state.cellState});
  // Binding the outputs to the input arrays makes the network update the memory in place; the
  // backings stay in the options for the caller's next step.
  options.outputBackings = {{names::decoder::hOut, step.state.hiddenState},
                            {names::decoder::cOut, step.state.cellState}};
  std::shared_ptr<mlrt::MLFeatureProvider> output = predict(model, input, options);
  // The copy takes the new arrays over, and the step's own state, which is const, is left as it
  // was. If the outputs come back as the bound arrays, both refer to the same memory.
  TdtDecoderState advanced = step.state;
  takeOverDecoderMemory(advanced, *output);
  return {std::move(output), std::move(advanced)};
}

MLMultiArrayRef decoderOutput(const mlrt::MLFeatureProvider& output) {
  return requireOutput(output, names::decoder::decoder, "Invalid decoder output");
}

std::shared_ptr<const mlrt::MLFeatureProvider> jointInput(MLMultiArrayRef encoderStep,
                                                          MLMultiArrayRef decoderStep) {
  return std::make_shared<ReusableJointInput>(std::move(encoderStep), std::move(decoderStep));
}

JointDecision runJoint(const mlrt::MLModel& model, const mlrt::MLFeatureProvider& input,
                       const JointBackings& backings, mlrt::MLPredictionOptions& options) {
  // Replaces whatever backings the options held, such as those a runDecoder call left in shared
  // options.
  options.outputBackings = {{names::joint::tokenId, backings.tokenId},
                            {names::joint::tokenProb, backings.tokenProb},
                            {names::joint::duration, backings.duration}};
  const auto output = predict(model, input, options);
  const MLMultiArrayRef tokenId =
      requireOutput(*output, names::joint::tokenId, "Joint decision output missing token_id");
  const MLMultiArrayRef tokenProb =
      requireOutput(*output, names::joint::tokenProb, "Joint decision output missing token_prob");
  const MLMultiArrayRef duration =
      requireOutput(*output, names::joint::duration, "Joint decision output missing duration");
  // Each output must hold exactly one element; a larger output is rejected rather than read only
  // at element 0.
  if (tokenId->count() != 1 || tokenProb->count() != 1 || duration->count() != 1) {
    throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes");
  }
  // Each value is read through number(0) as a double; the token and duration are truncated to int
  // and the probability narrowed to float.
  return {static_cast<int>(tokenId->number(0)), static_cast<float>(tokenProb->number(0)),
          static_cast<int>(duration->number(0))};
}

MLMultiArrayRef requireOutput(const mlrt::MLFeatureProvider& output, std::string_view key,
                              const std::string& errorMessage) {
  // A present value that holds no multi-array is treated the same as a missing one.
  auto value = output.featureValue(key);
  MLMultiArrayRef array = value ? value->multiArrayValue() : nullptr;
  if (!array) throw ASRError::processingFailed(errorMessage);
  return array;
}

}  // namespace velnor::NetworkSteps

#include "Tests/Support/ScriptedNetworks.h"

#include <stdexcept>
#include <string>

#include "Platform/ML/MLError.h"
#include "Platform/ML/Network.h"

namespace testsupport {
namespace {

using mlrt::MLFeatureDescription;
using mlrt::MLMultiArray;
using mlrt::MLMultiArrayDataType;
using mlrt::MLMultiArrayRef;

constexpr int kEncoderWidth = 1024;
constexpr int kDecoderWidth = 640;

MLFeatureDescription feature(const std::string& name, MLMultiArrayDataType type,
                             std::vector<int64_t> shape) {
  return {name, type, std::move(shape)};
}

// Keys by the feature's own name; emplace leaves an earlier entry of the same name in place.
void describe(std::map<std::string, MLFeatureDescription>& into, MLFeatureDescription feature) {
  into.emplace(feature.name, std::move(feature));
}

// Every scripted model gets a fresh default configuration.
std::shared_ptr<mlrt::MLModel> makeModel(mlrt::MLModelDescription description,
                                         std::unique_ptr<mlrt::Network> network) {
  return std::make_shared<mlrt::MLModel>(
      std::move(description), std::make_shared<mlrt::MLModelConfiguration>(), std::move(network));
}

// Writes values[i] + added into a new Float32 array of the given shape, from the start of its
// buffer; the decoder uses it to make each memory output one more than its input.
MLMultiArrayRef filledLike(const std::vector<float>& values, std::vector<int64_t> shape,
                           float added) {
  MLMultiArrayRef array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::Float32);
  auto* data = static_cast<float*>(array->dataPointer());
  for (size_t i = 0; i < values.size(); ++i) data[i] = values[i] + added;
  return array;
}

MLMultiArrayRef scalar(MLMultiArrayDataType type, double value) {
  MLMultiArrayRef array = MLMultiArray::make({1, 1, 1}, type);
  array->setNumber(0, value);
  return array;
}

// The code base of a coded vector: values[k] must be values[0] + k.
int decodeBase(const std::vector<float>& values, int width, const char* name) {
  // Example: a decoder step for token 7 holds 4480, 4481, …, 5119, so the check passes and 4480 /
  // 640 gives 7; a shifted or reordered copy breaks the chain at the first wrong element.
  for (size_t k = 0; k < values.size(); ++k) {
    if (values[k] != values[0] + static_cast<float>(k)) {
      throw std::runtime_error(std::string("garbled ") + name + " at value " + std::to_string(k));
    }
  }
  return static_cast<int>(values[0]) / width;
}

class ScriptedDecoder final : public mlrt::Network {
 public:
  explicit ScriptedDecoder(std::shared_ptr<DecoderScript> script) : script_(std::move(script)) {}

  std::map<std::string, MLMultiArrayRef> predict(
      const mlrt::MLFeatureProvider& input) const override {
    // Fails before reading or recording anything, so calls holds only the runs that succeeded.
    if (script_->fail) {
      throw mlrt::MLError(mlrt::MLError::Code::predictionFailed, "scripted decoder failure");
    }
    const int token = mlrt::readInt32s(*mlrt::requireInput(input, "targets"))[0];
    const MLMultiArrayRef hiddenIn = mlrt::requireInput(input, "h_in");
    const MLMultiArrayRef cellIn = mlrt::requireInput(input, "c_in");
    const std::vector<float> hidden = mlrt::readFloats(*hiddenIn);
    // If the caller feeds h_out back as h_in, hidden[0] rises by one per run, so the recorded
    // values show which runs advanced the memory.
    script_->calls.push_back({token, hidden[0]});
    std::map<std::string, MLMultiArrayRef> outputs;
    outputs["h_out"] = filledLike(hidden, hiddenIn->shape(), 1);
    outputs["c_out"] = filledLike(mlrt::readFloats(*cellIn), cellIn->shape(), 1);
    if (!script_->omitDecoderOutput) {
      outputs["decoder"] = makeCodedDecoderOutput(token, script_->outputShape);
    }
    return outputs;
  }

 private:
  std::shared_ptr<DecoderScript> script_;
};

class ScriptedJoint final : public mlrt::Network {
 public:
  explicit ScriptedJoint(std::shared_ptr<JointScript> script) : script_(std::move(script)) {}

  std::map<std::string, MLMultiArrayRef> predict(
      const mlrt::MLFeatureProvider& input) const override {
    // Runs before the inputs are checked, so it is called even for a prediction that then fails,
    // and anything it throws ends the prediction.
    if (script_->onCall) script_->onCall();
    // Both inputs must carry an unbroken code; otherwise decodeBase throws std::runtime_error,
    // which fails the prediction.
    const int frame = decodeBase(mlrt::readFloats(*mlrt::requireInput(input, "encoder_step")),
                                 kEncoderWidth, "encoder step");
    const int label = decodeBase(mlrt::readFloats(*mlrt::requireInput(input, "decoder_step")),
                                 kDecoderWidth, "decoder step");
    script_->calls.push_back({frame, label});
    const PlannedDecision decision = next(frame);
    std::map<std::string, MLMultiArrayRef> outputs;
    outputs["token_id"] = scalar(MLMultiArrayDataType::Int32, decision.token);
    outputs["duration"] = scalar(MLMultiArrayDataType::Int32, decision.durationBin);
    if (!script_->omitTokenProb) {
      outputs["token_prob"] = scalar(MLMultiArrayDataType::Float32, decision.probability);
    }
    return outputs;
  }

 private:
  // Hands out the front of the frame's queue and removes it; a const method can change the plan
  // because the plan is reached through the shared pointer. Example: with plan[4] = {A, B}, calls
  // at frame 4 get A, then B, then otherwise.
  PlannedDecision next(int frame) const {
    auto planned = script_->plan.find(frame);
    // A frame without a plan, or one whose decisions are used up, gets otherwise, which the
    // JointScript constructor sets to blank with duration bin 1.
    if (planned == script_->plan.end() || planned->second.empty()) return script_->otherwise;
    const PlannedDecision decision = planned->second.front();
    planned->second.pop_front();
    return decision;
  }

  std::shared_ptr<JointScript> script_;
};

}  // namespace

// For example, encoderCode(3, 2) = 3 · 1024 + 2 = 3074.
float encoderCode(int frame, int value) {
  return static_cast<float>(frame * kEncoderWidth + value);
}

MLMultiArrayRef makeFrameCodedEncoderOutput(int frames, EncoderLayout layout, bool padded) {
  const bool hiddenFirst = layout == EncoderLayout::hiddenFirst;
  const std::vector<int64_t> shape = hiddenFirst ? std::vector<int64_t>{1, kEncoderWidth, frames}
                                                 : std::vector<int64_t>{1, frames, kEncoderWidth};
  // Padding rounds the innermost extent up to a multiple of 16: hiddenFirst with 5 frames gets
  // rows of 16, while timeFirst keeps 1024, which already is a multiple of 16.
  const int64_t inner = padded ? (shape[2] + 15) / 16 * 16 : shape[2];
  const std::vector<int64_t> strides = {shape[1] * inner, inner, 1};
  // Zero-initialised, so padding elements hold 0; the array owns the buffer and frees it through
  // the deallocator.
  auto* data = new float[static_cast<size_t>(strides[0])]();
  MLMultiArrayRef array =
      MLMultiArray::make({.dataPointer = data,
                          .shape = shape,
                          .dataType = MLMultiArrayDataType::Float32,
                          .strides = strides,
                          .deallocator = [](void* bytes) { delete[] static_cast<float*>(bytes); }});
  for (int t = 0; t < frames; ++t) {
    for (int h = 0; h < kEncoderWidth; ++h) {
      // Writes through the strides. Example: hiddenFirst, padded, 5 frames puts value 2 of frame 3
      // at 2 · 16 + 3 = 35, and that element holds 3074.
      const int64_t offset = hiddenFirst ? h * inner + t : t * inner + h;
      data[offset] = encoderCode(t, h);
    }
  }
  return array;
}

MLMultiArrayRef makeCodedDecoderOutput(int token, const std::vector<int64_t>& shape) {
  MLMultiArrayRef array = MLMultiArray::make(shape, MLMultiArrayDataType::Float32);
  auto* data = static_cast<float*>(array->dataPointer());
  // Fills the buffer contiguously; past 640 elements the value index restarts, so every run of 640
  // decodes to the same token.
  for (int64_t i = 0; i < array->count(); ++i) {
    data[i] = static_cast<float>(token * kDecoderWidth + i % kDecoderWidth);
  }
  return array;
}

std::vector<int> DecoderScript::tokens() const {
  std::vector<int> tokens;
  for (const Call& call : calls) tokens.push_back(call.token);
  return tokens;
}

std::vector<int> JointScript::frames() const {
  std::vector<int> frames;
  for (const Call& call : calls) frames.push_back(call.frame);
  return frames;
}

std::vector<int> JointScript::labels() const {
  std::vector<int> labels;
  for (const Call& call : calls) labels.push_back(call.label);
  return labels;
}

std::shared_ptr<mlrt::MLModel> makeScriptedDecoder(std::shared_ptr<DecoderScript> script) {
  mlrt::MLModelDescription description;
  const std::vector<int64_t> memoryShape = {2, 1, kDecoderWidth};
  describe(description.inputDescriptionsByName,
           feature("targets", MLMultiArrayDataType::Int32, {1, 1}));
  describe(description.inputDescriptionsByName,
           feature("target_length", MLMultiArrayDataType::Int32, {1}));
  describe(description.inputDescriptionsByName,
           feature("h_in", MLMultiArrayDataType::Float32, memoryShape));
  describe(description.inputDescriptionsByName,
           feature("c_in", MLMultiArrayDataType::Float32, memoryShape));
  describe(description.outputDescriptionsByName,
           feature("h_out", MLMultiArrayDataType::Float32, memoryShape));
  describe(description.outputDescriptionsByName,
           feature("c_out", MLMultiArrayDataType::Float32, memoryShape));
  // Declared with -1 in each dimension, one per entry of outputShape, so any size of that rank is
  // accepted; it is described only when predict makes it.
  if (!script->omitDecoderOutput) {
    describe(description.outputDescriptionsByName,
             feature("decoder", MLMultiArrayDataType::Float32,
                     std::vector<int64_t>(script->outputShape.size(), -1)));
  }
  return makeModel(std::move(description), std::make_unique<ScriptedDecoder>(std::move(script)));
}

std::shared_ptr<mlrt::MLModel> makeScriptedJoint(std::shared_ptr<JointScript> script) {
  mlrt::MLModelDescription description;
  describe(description.inputDescriptionsByName,
           feature("encoder_step", MLMultiArrayDataType::Float32, {1, kEncoderWidth, 1}));
  describe(description.inputDescriptionsByName,
           feature("decoder_step", MLMultiArrayDataType::Float32, {1, kDecoderWidth, 1}));
  describe(description.outputDescriptionsByName,
           feature("token_id", MLMultiArrayDataType::Int32, {1, 1, 1}));
  describe(description.outputDescriptionsByName,
           feature("duration", MLMultiArrayDataType::Int32, {1, 1, 1}));
  if (!script->omitTokenProb) {
    describe(description.outputDescriptionsByName,
             feature("token_prob", MLMultiArrayDataType::Float32, {1, 1, 1}));
  }
  return makeModel(std::move(description), std::make_unique<ScriptedJoint>(std::move(script)));
}

}  // namespace testsupport

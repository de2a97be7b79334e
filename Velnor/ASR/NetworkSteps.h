#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Platform/ML/MLFeatureProvider.h"
#include "Platform/ML/MLModel.h"
#include "Platform/ML/MLMultiArray.h"
#include "Velnor/ASR/TDT/TdtDecoderState.h"

namespace velnor {

// One joint-network decision: a token, its probability and a duration class.
struct JointDecision {
  int token = 0;
  float probability = 0;
  int durationBin = 0;
};

// The recogniser's one way into the four networks of a model version: the recogniser and the
// decoders build each network's input from typed values here, run one step and read the outputs
// back, so that no other engine code spells a feature name (they are declared once, in
// Platform/ML/Kinds/FeatureNames.h). Every step passes the prediction's errors on unchanged; a
// missing or malformed output is ASRError::processingFailed.
namespace NetworkSteps {

// ---- preprocessor and encoder ----

// The preprocessor's input: "audio_signal" and "audio_length".
std::shared_ptr<mlrt::MLFeatureProvider> preprocessorInput(mlrt::MLMultiArrayRef audioSignal,
                                                           mlrt::MLMultiArrayRef audioLength);
// The "audio_signal" array of a preprocessor input; null when it holds none.
mlrt::MLMultiArrayRef audioSignal(const mlrt::MLFeatureProvider& preprocessorInput);

// The encoder's input: the preprocessor's output when it holds every input the encoder declares,
// otherwise each declared input from that output or, failing that, from the preprocessor's
// input; ASRError::processingFailed naming what is missing when neither has it.
std::shared_ptr<mlrt::MLFeatureProvider> encoderInput(
    const mlrt::MLModel& encoder,
    const std::shared_ptr<mlrt::MLFeatureProvider>& preprocessorOutput,
    const mlrt::MLFeatureProvider& preprocessorInput);

// What the encoder hands the decoder: its frames and how many of them are valid.
struct EncoderOutput {
  mlrt::MLMultiArrayRef frames;  // "encoder"
  int validLength = 0;           // "encoder_length"
};
// "Invalid encoder output" or "Invalid encoder output length" when either is missing or the
// length holds no element.
EncoderOutput encoderOutput(const mlrt::MLFeatureProvider& output);

// ---- decoder (prediction network) ----

// The four arrays of a decoder input; the memory arrays are the state's own.
struct DecoderInput {
  mlrt::MLMultiArrayRef targets;       // "targets", [1, 1] int32 holding the token
  mlrt::MLMultiArrayRef targetLength;  // "target_length", [1] int32 holding 1
  mlrt::MLMultiArrayRef hiddenState;   // "h_in"
  mlrt::MLMultiArrayRef cellState;     // "c_in"
};
mlrt::MLDictionaryFeatureProvider decoderInput(const DecoderInput& input);

// One decoder step of a decoding call: the token, the state it starts from and the two scalar
// arrays the call made once for all its steps.
struct DecoderStep {
  int token = 0;
  const TdtDecoderState& state;
  const mlrt::MLMultiArrayRef& targetArray;
  const mlrt::MLMultiArrayRef& targetLengthArray;
};
struct DecoderStepResult {
  std::shared_ptr<mlrt::MLFeatureProvider> output;
  TdtDecoderState state;  // a copy of the step's state that took the new memory over
};
// Stores the token, binds "h_out" and "c_out" to the state's own arrays and runs the decoder: the
// network writes its new memory into the very arrays it reads, so every copy of the state sees
// the advanced memory. The options keep those backings afterwards.
DecoderStepResult runDecoder(const mlrt::MLModel& model, const DecoderStep& step,
                             mlrt::MLPredictionOptions& options);
// The "decoder" output; "Invalid decoder output" when missing.
mlrt::MLMultiArrayRef decoderOutput(const mlrt::MLFeatureProvider& output);

// ---- joint network ----

// The three one-element arrays a joint step writes its decision into.
struct JointBackings {
  mlrt::MLMultiArrayRef tokenId;    // [1, 1, 1] int32
  mlrt::MLMultiArrayRef tokenProb;  // [1, 1, 1] float32
  mlrt::MLMultiArrayRef duration;   // [1, 1, 1] int32
};
// Runs the joint network on the prepared input with the backings bound, then reads the decision
// by value, so that an output of another element type cannot be misread. The options keep the
// backings afterwards.
JointDecision runJoint(const mlrt::MLModel& model, const mlrt::MLFeatureProvider& input,
                       const JointBackings& backings, mlrt::MLPredictionOptions& options);

// ---- any network ----

// The named multi-array of a network output itself; ASRError::processingFailed(errorMessage)
// when it is missing or holds no multi-array.
mlrt::MLMultiArrayRef requireOutput(const mlrt::MLFeatureProvider& output, std::string_view key,
                                    const std::string& errorMessage);

}  // namespace NetworkSteps

}  // namespace velnor

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// Platform/ML/Kinds/FeatureNames.h) or calls a network itself. Every step passes the prediction's
// errors on unchanged; a missing or malformed output is ASRError::processingFailed.
namespace NetworkSteps {

// ---- any network ----

// The one prediction call of every step: runs the model's prediction on the calling thread and
// passes its result and errors on unchanged.
std::shared_ptr<mlrt::MLFeatureProvider> predict(const mlrt::MLModel& model,
                                                 const mlrt::MLFeatureProvider& input,
                                                 const mlrt::MLPredictionOptions& options);

// A fresh platform array of the shape and type whose element 0 holds the value.
mlrt::MLMultiArrayRef createScalarArray(
    int64_t value, std::vector<int64_t> shape = {1},
    mlrt::MLMultiArrayDataType dataType = mlrt::MLMultiArrayDataType::Int32);

// The named multi-array of a network output itself; ASRError::processingFailed(errorMessage)
// when it is missing or holds no multi-array.
mlrt::MLMultiArrayRef requireOutput(const mlrt::MLFeatureProvider& output, std::string_view key,
                                    const std::string& errorMessage);

// ---- preprocessor and encoder ----

// The preprocessor's input: "audio_signal" [1, N] float32 holding the samples, an array lent by
// the shared array cache (whoever receives the provider hands it back, see audioSignal), and
// "audio_length" [1] int32 holding actualLength, else N.
std::shared_ptr<mlrt::MLFeatureProvider> preprocessorInput(const std::vector<float>& samples,
                                                           std::optional<int64_t> actualLength);
// The "audio_signal" array of a preprocessor input; null when it holds none.
mlrt::MLMultiArrayRef audioSignal(const mlrt::MLFeatureProvider& preprocessorInput);

std::shared_ptr<mlrt::MLFeatureProvider> runPreprocessor(const mlrt::MLModel& model,
                                                         const mlrt::MLFeatureProvider& input,
                                                         const mlrt::MLPredictionOptions& options);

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
// Runs the encoder and reads its output (see encoderOutput).
EncoderOutput runEncoder(const mlrt::MLModel& model, const mlrt::MLFeatureProvider& input,
                         const mlrt::MLPredictionOptions& options);

// ---- decoder (prediction network) ----

// The four arrays of a decoder input; the memory arrays are the state's own.
struct DecoderInput {
  mlrt::MLMultiArrayRef targets;       // "targets", [1, 1] int32 holding the token
  mlrt::MLMultiArrayRef targetLength;  // "target_length", [1] int32 holding 1
  mlrt::MLMultiArrayRef hiddenState;   // "h_in"
  mlrt::MLMultiArrayRef cellState;     // "c_in"
};
mlrt::MLDictionaryFeatureProvider decoderInput(const DecoderInput& input);

// Takes over the "h_out" and "c_out" arrays of a decoder output into the state; a missing one
// leaves its field as it was. Only which arrays the state refers to changes.
void takeOverDecoderMemory(TdtDecoderState& state, const mlrt::MLFeatureProvider& output);

// Zeroes the state in place, then runs the decoder once on token 0 from that memory and takes
// over its "h_out" and "c_out". A failed run leaves the state zeroed but unprimed.
void primeDecoder(const mlrt::MLModel& model, TdtDecoderState& state,
                  const mlrt::MLPredictionOptions& options);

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

// The joint network's input over the two step arrays a decoding call makes once, so that a joint
// run builds no dictionary: it serves "encoder_step" and "decoder_step" and nothing else, and
// sees whatever the call writes into the arrays.
std::shared_ptr<const mlrt::MLFeatureProvider> jointInput(mlrt::MLMultiArrayRef encoderStep,
                                                          mlrt::MLMultiArrayRef decoderStep);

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

}  // namespace NetworkSteps

}  // namespace velnor

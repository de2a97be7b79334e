/*
 * Runs one greedy token-and-duration search over an encoded window and carries the decoder memory
 * into the next window. decodeWithTimings takes its start frame from the previous call's time jump
 * and builds buffers for this call only. A state with nothing carried is primed with the blank's
 * decoder output. runMainLoop then alternates joint steps over frames with a decoder run after
 * each emitted token. On the last chunk flushLastChunk reads the remaining symbols from the final
 * frames, and storeFinalState writes memory, last token, cached decoder output and time jump back
 * into the caller's state.
 */
#include "Velnor/ASR/TDT/TdtDecoderV3.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "Velnor/ASR/ANEOptimizer.h"
#include "Velnor/ASR/ASRConstants.h"
#include "Velnor/ASR/ASRError.h"
#include "Velnor/ASR/TDT/MLMultiArrayExtensions.h"
#include "Velnor/ModelStore/AsrModels.h"
#include "Velnor/Shared/CancellationError.h"

namespace velnor {
namespace {

using mlrt::MLMultiArray;
using mlrt::MLMultiArrayDataType;
using mlrt::MLMultiArrayRef;

// Token ids after which the cached decoder output is not carried into the next call.
constexpr std::array<int, 3> kTokensClearingCachedOutput = {7883, 7952, 7948};

// Where a call starts when the previous call on the stream ended exactly at its input's end and
// no context adjustment is given.
constexpr int kStartFrameAfterExactEnd = 25;

// A call's hypothesis starts from the state it was given.
TdtHypothesis continuing(const TdtDecoderState& state) {
  // The hypothesis takes the state's array references, so its memory starts as the caller's until
  // an emission replaces it.
  TdtHypothesis hypothesis(state);
  hypothesis.lastToken = state.lastToken;
  return hypothesis;
}

}  // namespace

// Network buffers made once per call and reused at every step.
struct TdtDecoderV3::Buffers {
  MLMultiArrayRef targetArray;
  MLMultiArrayRef targetLengthArray;
  MLMultiArrayRef encoderStep;
  MLMultiArrayRef decoderStep;
  std::shared_ptr<const mlrt::MLFeatureProvider> jointInput;
  // Raw pointer into encoderStep; each joint step writes the frame's values through it instead of
  // building a new array.
  float* encoderDestination = nullptr;
  // Element stride along encoderStep's hidden axis, so any padding the aligned layout puts between
  // elements is stepped over.
  int64_t encoderDestinationStride = 1;
  NetworkSteps::JointBackings jointOutputs;
};

// The working values of one call.
struct TdtDecoderV3::Search {
  // Durations can carry t past frameLimit, so reads are capped at the last frame that may be
  // evaluated: with frameLimit 100 and t 103, frame 99 is read.
  int safeIndex() const { return std::min(t, frameLimit - 1); }
  bool active() const { return t < frameLimit; }

  const EncoderFrameView& frames;
  const TdtNetworks& networks;
  TdtDecoderState& state;  // the caller's
  Buffers buffers;
  int t;           // the frame the search has reached
  int frameLimit;  // frames the main loop may evaluate
  // Added to each emitted frame to give the hypothesis timestamps.
  int globalFrameOffset;
  std::stop_token stopToken;
  TdtHypothesis hypothesis = continuing(state);
  // The last emitted token, starting from the previous call's; it picks the label the decoder runs
  // on when no cached output exists.
  std::optional<int> runningLastToken = state.lastToken;
  // frameEmissions counts tokens at lastEmissionFrame, where -1 means none yet; emissionCount
  // counts every token of the call against maxTokensPerChunk.
  int frameEmissions = 0;
  int lastEmissionFrame = -1;
  int emissionCount = 0;
};

TdtDecoderV3::TdtDecoderV3(ASRConfig config)
    : logger_("TDT"),
      config_(std::move(config)),
      predictionOptions_(AsrModels::optimizedPredictionOptions()) {}

TdtHypothesis TdtDecoderV3::decodeWithTimings(const EncodedWindow& window,
                                              const TdtNetworks& networks,
                                              TdtDecoderState& decoderState,
                                              std::stop_token stopToken) {
  // A window of at most one encoder frame is not decoded: decoderState, time jump included, stays
  // untouched and the hypothesis just carries it.
  if (window.encoderSequenceLength <= 1) return TdtHypothesis(decoderState);
  const EncoderFrameView frames(window.encoderOutput, window.encoderSequenceLength);
  const int start = startFrame(decoderState, window.contextFrameAdjustment);
  // Frames past the real audio are never evaluated, even when the encoder output is longer.
  const int frameLimit = std::min(window.encoderSequenceLength, window.actualAudioFrames);
  // A carried time jump can pass every frame, for example a jump of 30 into 20 frames; then
  // nothing is decoded and the jump is kept unchanged.
  if (start >= frameLimit) return TdtHypothesis(decoderState);

  Search search{.frames = frames,
                .networks = networks,
                .state = decoderState,
                .buffers = makeBuffers(frames.hiddenSize()),
                .t = start,
                .frameLimit = frameLimit,
                .globalFrameOffset = window.globalFrameOffset,
                .stopToken = std::move(stopToken)};
  // Only a state with neither a last token nor a cached output is primed; a state carried from an
  // earlier call keeps its memory.
  if (!decoderState.lastToken && !decoderState.predictorOutput) primeFreshState(search);
  runMainLoop(search);
  // The flush still needs the cached decoder output, so the state is finalized only after it.
  if (window.isLastChunk) {
    flushLastChunk(search);
    decoderState.finalizeLastChunk();
  }
  // Runs after finalization; on the last chunk it leaves neither a cached output nor a time jump.
  storeFinalState(search, window.isLastChunk);
  return std::move(search.hypothesis);
}

// Worked cases: no jump and adjustment 5 start at 5; jump 0 and adjustment 0 start at 25; jump 3
// and adjustment -10 start at max(0, -7) = 0; jump 3 and adjustment 5 start at 8.
int TdtDecoderV3::startFrame(const TdtDecoderState& state, int contextFrameAdjustment) const {
  if (!state.timeJump) return contextFrameAdjustment;
  if (*state.timeJump == 0 && contextFrameAdjustment == 0) return kStartFrameAfterExactEnd;
  return std::max(0, *state.timeJump + contextFrameAdjustment);
}

TdtDecoderV3::Buffers TdtDecoderV3::makeBuffers(int64_t encoderHiddenSize) const {
  Buffers buffers;
  buffers.targetArray = MLMultiArray::make({1, 1}, MLMultiArrayDataType::Int32);
  buffers.targetLengthArray = MLMultiArray::make({1}, MLMultiArrayDataType::Int32);
  // Each decoder run feeds exactly one token, so the target length is set to 1 once here.
  buffers.targetLengthArray->setNumber(0, 1);
  buffers.encoderStep =
      ANEOptimizer::createANEAlignedArray({1, encoderHiddenSize, 1}, MLMultiArrayDataType::Float32);
  buffers.decoderStep = ANEOptimizer::createANEAlignedArray({1, ASRConstants::decoderHiddenSize, 1},
                                                            MLMultiArrayDataType::Float32);
  // The joint input is built once over encoderStep and decoderStep; each step refills those two
  // arrays in place and passes this same input again.
  buffers.jointInput = NetworkSteps::jointInput(buffers.encoderStep, buffers.decoderStep);
  buffers.encoderDestination = static_cast<float*>(buffers.encoderStep->dataPointer());
  buffers.encoderDestinationStride = buffers.encoderStep->strides()[1];
  buffers.jointOutputs = {.tokenId = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::Int32),
                          .tokenProb = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::Float32),
                          .duration = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::Int32)};
  return buffers;
}

// A fresh or reset state starts from zeroed memory and the decoder output for the blank.
void TdtDecoderV3::primeFreshState(Search& search) {
  // Copying from a new zeroed state writes zeros into the caller's arrays in place, so every copy
  // that shares them sees the zeros, and the other fields are left alone.
  const TdtDecoderState zeros = TdtDecoderState::make();
  copyData(*search.state.hiddenState, *zeros.hiddenState);
  copyData(*search.state.cellState, *zeros.cellState);
  // The decoder runs on the blank. Its output is cached as predictorOutput and its memory becomes
  // the hypothesis state, so the first pass needs no decoder run.
  auto primed = runDecoder(search, config_.tdtConfig.blankId, search.state);
  search.state.predictorOutput = NetworkSteps::decoderOutput(*primed.output);
  search.hypothesis.decState = std::move(primed.state);
}

void TdtDecoderV3::runMainLoop(Search& search) {
  const int blankId = config_.tdtConfig.blankId;
  while (search.active()) {
    // Checked once per pass and again at each skipped blank, so a stop request is seen between
    // network calls.
    checkCancellation(search.stopToken);
    auto [decoderOutput, passState] = decoderOutputForPass(search);
    // The label does not change while blanks are skipped, so the decoder projection is copied once
    // per pass.
    populatePreparedDecoderProjection(*decoderOutput, *search.buffers.decoderStep);
    Step step = jointStep(search, search.safeIndex());
    // A second token at the frame of the previous emission must move on, or the search could
    // stay on one frame; a blank always moves on.
    const bool repeatsFrame = search.lastEmissionFrame == search.t && search.frameEmissions >= 1;
    // For example, a token at frame 12 with duration 0, after an emission already at frame 12,
    // moves the search to 13.
    if (step.token != blankId && step.duration == 0 && repeatsFrame) step.duration = 1;
    if (step.token == blankId && step.duration == 0) step.duration = 1;
    // The frame the decision was read at, kept before t moves; it is this frame, not t, that
    // becomes the token's timestamp.
    int labelFrame = search.t;
    search.t += step.duration;
    // Skips over blanks by joint steps alone, each one reading the next frame, until a token
    // appears or the frames run out.
    while (search.active() && step.token == blankId) {
      checkCancellation(search.stopToken);
      labelFrame = search.t;
      step = jointStep(search, search.safeIndex());
      if (step.token == blankId && step.duration == 0) step.duration = 1;
      search.t += step.duration;
    }
    // The frames ran out while only blanks were found, so this call has nothing more to emit.
    if (step.token == blankId) break;
    // A token whose duration carries the search to the end of the input is still emitted at its
    // own frame: dropping it would lose the last word piece of the input.
    if (++search.emissionCount > config_.tdtConfig.maxTokensPerChunk) break;
    emit(search, step, labelFrame, passState);
    countEmission(search, labelFrame);
  }
}

// Counts tokens at one frame; a token at a new frame restarts the count at 1.
void TdtDecoderV3::countEmission(Search& search, int labelFrame) const {
  if (search.lastEmissionFrame == labelFrame) {
    ++search.frameEmissions;
  } else {
    search.lastEmissionFrame = labelFrame;
    search.frameEmissions = 1;
  }
  // With maxSymbolsPerStep 2, a second token at frame 40 while t stands at 40 moves t to 41 and
  // clears the count.
  if (search.frameEmissions < config_.tdtConfig.maxSymbolsPerStep) return;
  // The forced step stops at the last frame and never moves a search that already ran past the
  // end back into the input.
  if (search.active()) search.t = std::min(search.t + 1, search.frameLimit - 1);
  search.frameEmissions = 0;
  // Reset to -1 so that the next token, even at the same frame, starts a new count.
  search.lastEmissionFrame = -1;
}

// At the end of the stream the remaining symbols are read from the last frames, cycling between
// the search's position, the last frame and the one before it.
void TdtDecoderV3::flushLastChunk(Search& search) {
  const TdtConfig& tdt = config_.tdtConfig;
  // The view can hold more frames than frameLimit, so every candidate frame is also capped by its
  // last frame.
  const int lastViewFrame = static_cast<int>(search.frames.count()) - 1;
  const int frameLimit = search.frameLimit;
  int steps = 0;
  int blankRun = 0;
  int u = search.t;
  // Ends after maxSymbolsPerStep joint steps or after consecutiveBlankLimit blanks in a row,
  // whichever comes first.
  while (steps < tdt.maxSymbolsPerStep && blankRun < tdt.consecutiveBlankLimit) {
    checkCancellation(search.stopToken);
    auto [decoderOutput, passState] = decoderOutputForPass(search);
    // With u 98, frameLimit 100 and 120 view frames, the candidates are 98, 99 and 98; step 0
    // reads u, step 1 the last frame, step 2 the one before, then the cycle repeats.
    const std::array<int, 3> candidates = {std::min(u, lastViewFrame),
                                           std::min(frameLimit - 1, lastViewFrame),
                                           std::min(std::max(0, frameLimit - 2), lastViewFrame)};
    populatePreparedDecoderProjection(*decoderOutput, *search.buffers.decoderStep);
    const Step step = jointStep(search, candidates[steps % 3]);
    if (step.token == tdt.blankId) {
      ++blankRun;
    } else {
      blankRun = 0;
      // u can reach frameLimit, so the timestamp is capped at the last frame.
      emit(search, step, std::min(u, frameLimit - 1), passState);
    }
    // A zero duration still moves u on by one, and u never goes past frameLimit.
    u = std::min(u + std::max(1, step.duration), frameLimit);
    ++steps;
  }
}

void TdtDecoderV3::storeFinalState(Search& search, bool isLastChunk) const {
  TdtDecoderState& state = search.state;
  // The decoder output of the last token goes on with the memory it was computed from: without
  // it the next call would feed that token to the decoder network a second time.
  MLMultiArrayRef latestOutput = std::move(state.predictorOutput);
  // Copies the latest memory, from priming or emission, over the whole state; last token, cached
  // output and time jump are set again below.
  state = *search.hypothesis.decState;
  state.lastToken = search.runningLastToken;
  // On the last chunk the cached output is dropped, so the next stream's first call decodes from
  // zeroed memory only.
  if (!isLastChunk) state.predictorOutput = std::move(latestOutput);
  // After one of these tokens the next call runs the decoder on the token again from the stored
  // memory instead of using a cached output.
  if (state.lastToken &&
      std::find(kTokensClearingCachedOutput.begin(), kTokensClearingCachedOutput.end(),
                *state.lastToken) != kTokensClearingCachedOutput.end()) {
    state.predictorOutput.reset();
  }
  if (isLastChunk) {
    state.timeJump.reset();
  } else {
    // t 103 with frameLimit 100 stores 3, and a search that ends exactly at frameLimit stores 0. A
    // loop that stopped at frame 90 stores -10, which startFrame adds to the context adjustment
    // and floors at 0.
    state.timeJump = search.t - search.frameLimit;
  }
}

// The decoder output for the current label and the state the pass continues from: the cached
// output of the latest priming or emission when there is one, otherwise a decoder run.
std::pair<MLMultiArrayRef, TdtDecoderState> TdtDecoderV3::decoderOutputForPass(Search& search) {
  // Memory after the latest priming or emission when the hypothesis holds it, otherwise the
  // caller's state.
  TdtDecoderState passState =
      search.hypothesis.decState ? *search.hypothesis.decState : search.state;
  // With a cached output there is no decoder run, and the pass state is returned as it is.
  if (search.state.predictorOutput) return {search.state.predictorOutput, std::move(passState)};
  // Without a cached output the decoder runs on the last token, or on the blank when there is
  // none, and its new memory becomes the pass state.
  const int label = search.runningLastToken.value_or(config_.tdtConfig.blankId);
  auto advanced = runDecoder(search, label, passState);
  return {NetworkSteps::decoderOutput(*advanced.output), std::move(advanced.state)};
}

TdtDecoderV3::Step TdtDecoderV3::jointStep(Search& search, int frame) {
  const JointDecision decision =
      runJointPrepared(search.frames, frame, search.networks.jointModel, search.buffers);
  // The probability is clamped to 0...1 and the duration class is turned into a frame count before
  // the search uses them.
  return {decision.token, clampProbability(decision.probability),
          mapDurationBin(decision.durationBin, config_.tdtConfig.durationBins)};
}

void TdtDecoderV3::emit(Search& search, const Step& step, int frame,
                        const TdtDecoderState& passState) {
  TdtHypothesis& hypothesis = search.hypothesis;
  hypothesis.ySequence.push_back(step.token);
  hypothesis.score += step.probability;
  // A timestamp counts from the start of the whole input: frame 7 with offset 500 is stored as
  // 507.
  hypothesis.timestamps.push_back(search.globalFrameOffset + frame);
  hypothesis.tokenConfidences.push_back(step.probability);
  hypothesis.lastToken = step.token;
  search.runningLastToken = step.token;
  // Runs from passState, the memory that produced the pass's decoder output, so the new memory
  // follows on from the token just emitted.
  auto advanced = runDecoder(search, step.token, passState);
  hypothesis.decState = std::move(advanced.state);
  // Cached for the next pass, so decoderOutputForPass skips the decoder run.
  search.state.predictorOutput = NetworkSteps::decoderOutput(*advanced.output);
}

NetworkSteps::DecoderStepResult TdtDecoderV3::runDecoder(Search& search, int token,
                                                         const TdtDecoderState& state) {
  // The target arrays are shared by every run of the call and overwritten each time.
  return NetworkSteps::runDecoder(search.networks.decoderModel,
                                  {.token = token,
                                   .state = state,
                                   .targetArray = search.buffers.targetArray,
                                   .targetLengthArray = search.buffers.targetLengthArray},
                                  *predictionOptions_);
}

// Accepts a [1, H, 1] or a [1, 1, H] projection, H being the decoder hidden size, and copies it
// into the [1, H, 1] step.
void TdtDecoderV3::populatePreparedDecoderProjection(const MLMultiArray& projection,
                                                     MLMultiArray& step) {
  const int64_t hiddenSize = ASRConstants::decoderHiddenSize;
  const std::vector<int64_t>& shape = projection.shape();
  if (shape.size() != 3) {
    throw ASRError::processingFailed("Invalid decoder projection rank: " + mlrt::shapeText(shape));
  }
  if (shape[0] != 1) {
    throw ASRError::processingFailed("Unsupported decoder batch dimension: " +
                                     std::to_string(shape[0]));
  }
  if (projection.dataType() != MLMultiArrayDataType::Float32) {
    throw ASRError::processingFailed("Unsupported decoder projection type: " +
                                     mlrt::describe(projection.dataType()));
  }
  const std::vector<int64_t> stepShape = {1, hiddenSize, 1};
  if (step.dataType() != MLMultiArrayDataType::Float32 || step.shape() != stepShape) {
    throw ASRError::processingFailed("Prepared decoder step shape mismatch: " + shapeString(step));
  }
  int hiddenAxis = 0;
  // Axis 2 is tested first, so a projection whose axes 1 and 2 both equal H is read along axis 2.
  if (shape[2] == hiddenSize) {
    hiddenAxis = 2;
  } else if (shape[1] == hiddenSize) {
    hiddenAxis = 1;
  } else {
    throw ASRError::processingFailed("Decoder projection hidden size mismatch: " +
                                     mlrt::shapeText(shape));
  }
  // 3 - hiddenAxis names the other non-batch axis: 1 when the hidden axis is 2, and 2 when it is
  // 1.
  if (shape[3 - hiddenAxis] != 1) {
    throw ASRError::processingFailed("Decoder projection time axis must be 1: " +
                                     mlrt::shapeText(shape));
  }
  const int32_t destinationStride = makeBlasIndex(step.strides()[1], "Decoder destination stride");
  const int64_t sourceStride = projection.strides()[hiddenAxis];
  // The last element read sits at (H - 1) × sourceStride. With H 640 and stride 2 that is 1278, so
  // the projection must hold more than 1278 elements.
  if (sourceStride < 0 || (hiddenSize - 1) * sourceStride >= projection.count()) {
    throw ASRError::processingFailed("Decoder projection stride exceeds buffer bounds");
  }
  const auto* source = static_cast<const float*>(projection.dataPointer());
  auto* destination = static_cast<float*>(step.dataPointer());
  // Both sides are contiguous, so one block copy of H floats is enough.
  if (sourceStride == 1 && destinationStride == 1) {
    std::memcpy(destination, source, sizeof(float) * static_cast<size_t>(hiddenSize));
    return;
  }
  const int32_t length = makeBlasIndex(hiddenSize, "Decoder projection length");
  const int32_t sourceIncrement = makeBlasIndex(sourceStride, "Decoder projection stride");
  mlrt::scopy(length, {.data = source, .increment = sourceIncrement},
              {.data = destination, .increment = destinationStride});
}

JointDecision TdtDecoderV3::runJointPrepared(const EncoderFrameView& encoderFrames, int timeIndex,
                                             const mlrt::MLModel& model, const Buffers& buffers) {
  // Only the encoder side is written here. decoderStep must already hold this pass's projection,
  // copied in by populatePreparedDecoderProjection.
  encoderFrames.copyFrame(timeIndex, buffers.encoderDestination, buffers.encoderDestinationStride);
  ANEOptimizer::prefetchToNeuralEngine(*buffers.encoderStep);
  ANEOptimizer::prefetchToNeuralEngine(*buffers.decoderStep);
  return NetworkSteps::runJoint(model, *buffers.jointInput, buffers.jointOutputs,
                                *predictionOptions_);
}

float TdtDecoderV3::clampProbability(float probability) {
  // NaN and infinities become 0, so they add nothing to the score.
  if (!std::isfinite(probability)) return 0;
  return std::min(std::max(probability, 0.0f), 1.0f);
}

int TdtDecoderV3::mapDurationBin(int bin, const std::vector<int>& durationBins) {
  if (bin < 0 || bin >= static_cast<int>(durationBins.size())) {
    // With durationBins {0, 1, 2, 3, 4}, bin 3 gives 3 frames and bin 5 throws.
    throw ASRError::processingFailed("Duration bin index out of range: " + std::to_string(bin));
  }
  return durationBins[static_cast<size_t>(bin)];
}

}  // namespace velnor

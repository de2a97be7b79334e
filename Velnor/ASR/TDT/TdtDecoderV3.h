#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "Platform/ML/MLModel.h"
#include "Velnor/ASR/ASRConfig.h"
#include "Velnor/ASR/TDT/EncoderFrameView.h"
#include "Velnor/ASR/TDT/TdtDecoderState.h"
#include "Velnor/ASR/TDT/TdtHypothesis.h"
#include "Velnor/Shared/AppLogger.h"

namespace velnor {

// One joint-network decision: a token, its probability and a duration class.
struct JointDecision {
  int token = 0;
  float probability = 0;
  int durationBin = 0;
};

// Greedy token-and-duration decoding of one model pass. At the frame it stands on, the joint
// network picks a token and how many frames to move on; a blank only moves on, any other token is
// emitted and fed to the decoder network, whose output conditions the next decisions. Made for
// one call: its prediction options and buffers belong to that call alone.
class TdtDecoderV3 {
 public:
  explicit TdtDecoderV3(ASRConfig config);

  // Decodes the frames below min(encoderSequenceLength, actualAudioFrames). decoderState is read
  // at the start and updated at the end (memory, last token, time jump into the next call);
  // contextFrameAdjustment counts frames of already decoded left context; isLastChunk flushes the
  // remaining symbols at the end of the stream; globalFrameOffset is added to every timestamp.
  // A stop request surfaces as CancellationError; network failures pass through unchanged.
  TdtHypothesis decodeWithTimings(const mlrt::MLMultiArrayRef& encoderOutput,
                                  int encoderSequenceLength, int actualAudioFrames,
                                  const mlrt::MLModel& decoderModel,
                                  const mlrt::MLModel& jointModel, TdtDecoderState& decoderState,
                                  int contextFrameAdjustment = 0, bool isLastChunk = false,
                                  int globalFrameOffset = 0, std::stop_token stopToken = {});

  const ASRConfig& config() const { return config_; }

  // The conversions of a raw joint decision: a probability outside 0...1 (or not finite) is
  // clamped (0 when not finite); a duration class is an index into durationBins.
  static float clampProbability(float probability);
  static int mapDurationBin(int bin, const std::vector<int>& durationBins);

 private:
  struct Buffers;
  struct Search;
  struct Step {
    int token;
    float probability;
    int duration;
  };

  int startFrame(const TdtDecoderState& state, int contextFrameAdjustment) const;
  Buffers makeBuffers(int64_t encoderHiddenSize) const;
  void primeFreshState(Search& search);
  void runMainLoop(Search& search);
  void flushLastChunk(Search& search);
  void storeFinalState(Search& search, bool isLastChunk) const;
  std::pair<mlrt::MLMultiArrayRef, TdtDecoderState> decoderOutputForPass(Search& search);
  Step jointStep(Search& search, int frame);
  void emit(Search& search, const Step& step, int frame, const TdtDecoderState& passState);
  void countEmission(Search& search, int labelFrame) const;

  // The single network steps.
  std::pair<std::shared_ptr<mlrt::MLFeatureProvider>, TdtDecoderState> runDecoder(
      int token, const TdtDecoderState& state, const mlrt::MLModel& model,
      const mlrt::MLMultiArrayRef& targetArray, const mlrt::MLMultiArrayRef& targetLengthArray);
  static mlrt::MLMultiArrayRef extractFeatureValue(const mlrt::MLFeatureProvider& output,
                                                   std::string_view key,
                                                   const std::string& errorMessage);
  static void populatePreparedDecoderProjection(const mlrt::MLMultiArray& projection,
                                                mlrt::MLMultiArray& step);
  JointDecision runJointPrepared(const EncoderFrameView& encoderFrames, int timeIndex,
                                 const mlrt::MLModel& model, const Buffers& buffers);

  AppLogger logger_;
  ASRConfig config_;
  std::shared_ptr<mlrt::MLPredictionOptions> predictionOptions_;
};

}  // namespace velnor

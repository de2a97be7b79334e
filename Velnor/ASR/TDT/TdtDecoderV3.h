#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "Platform/ML/MLModel.h"
#include "Velnor/ASR/ASRConfig.h"
#include "Velnor/ASR/NetworkSteps.h"
#include "Velnor/ASR/TDT/EncodedWindow.h"
#include "Velnor/ASR/TDT/EncoderFrameView.h"
#include "Velnor/ASR/TDT/TdtDecoderState.h"
#include "Velnor/ASR/TDT/TdtHypothesis.h"
#include "Velnor/Shared/AppLogger.h"

namespace velnor {

// Greedy token-and-duration decoding of one model pass. At the frame it stands on, the joint
// network picks a token and how many frames to move on; a blank only moves on, any other token is
// emitted and fed to the decoder network, whose output conditions the next decisions. Made for
// one call: its prediction options and buffers belong to that call alone.
class TdtDecoderV3 {
 public:
  explicit TdtDecoderV3(ASRConfig config);

  // Decodes the frames below min(window.encoderSequenceLength, window.actualAudioFrames).
  // decoderState is read at the start and updated at the end (memory, last token, time jump into
  // the next call). A stop request surfaces as CancellationError; network failures pass through
  // unchanged.
  TdtHypothesis decodeWithTimings(const EncodedWindow& window, const TdtNetworks& networks,
                                  TdtDecoderState& decoderState, std::stop_token stopToken = {});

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
  NetworkSteps::DecoderStepResult runDecoder(Search& search, int token,
                                             const TdtDecoderState& state);

  // The copy of the decoder output into the joint network's prepared decoder step, and one joint
  // step at a frame.
  static void populatePreparedDecoderProjection(const mlrt::MLMultiArray& projection,
                                                mlrt::MLMultiArray& step);
  JointDecision runJointPrepared(const EncoderFrameView& encoderFrames, int timeIndex,
                                 const mlrt::MLModel& model, const Buffers& buffers);

  AppLogger logger_;
  ASRConfig config_;
  std::shared_ptr<mlrt::MLPredictionOptions> predictionOptions_;
};

}  // namespace velnor

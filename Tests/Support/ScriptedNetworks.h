#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "Platform/ML/MLModel.h"
#include "Platform/ML/MLMultiArray.h"

namespace testsupport {

// Stand-ins for the decoder and joint networks whose decisions follow a plan and which record
// what they were asked. Every value they exchange is coded so that a wrong frame, a stale
// decoder output or a copy that ignores strides shows up: value h of encoder frame t is
// t * 1024 + h, value k of the decoder output for token x is x * 640 + k.

enum class EncoderLayout {
  hiddenFirst,  // [1, 1024, T]
  timeFirst,    // [1, T, 1024]
};

// An encoder output of `frames` coded frames. `padded` stretches the innermost dimension to a
// multiple of 16 elements, as the engine's aligned arrays are laid out.
mlrt::MLMultiArrayRef makeFrameCodedEncoderOutput(int frames, EncoderLayout layout,
                                                  bool padded = false);
float encoderCode(int frame, int value);

// A "decoder" output as the scripted decoder makes it for the token.
mlrt::MLMultiArrayRef makeCodedDecoderOutput(int token, const std::vector<int64_t>& shape);

struct DecoderScript {
  struct Call {
    int token;
    float hiddenIn;  // element 0 of "h_in"
  };

  std::vector<int64_t> outputShape{1, 640, 1};  // shape of the "decoder" output, any rank
  bool omitDecoderOutput = false;
  bool fail = false;  // every prediction throws mlrt::MLError
  std::vector<Call> calls;

  std::vector<int> tokens() const;
};

// Outputs "decoder" coded for the token fed, and h_out = h_in + 1, c_out = c_in + 1, so the
// memory counts the runs that advanced it.
std::shared_ptr<mlrt::MLModel> makeScriptedDecoder(std::shared_ptr<DecoderScript> script);

struct PlannedDecision {
  int token;
  int durationBin;
  float probability = 1.0f;
};

struct JointScript {
  struct Call {
    int frame;  // decoded from "encoder_step"
    int label;  // the token whose decoder output "decoder_step" holds
  };

  explicit JointScript(int blankId) : otherwise{blankId, 1} {}

  std::map<int, std::deque<PlannedDecision>> plan;  // per frame, taken in call order
  PlannedDecision otherwise;                        // once a frame's plan is used up
  bool omitTokenProb = false;
  std::function<void()> onCall;  // runs at the start of every prediction
  std::vector<Call> calls;

  std::vector<int> frames() const;
  std::vector<int> labels() const;
};

// Decides by the plan at the frame it is shown. A garbled "encoder_step" or "decoder_step"
// (values not following their code) fails the prediction.
std::shared_ptr<mlrt::MLModel> makeScriptedJoint(std::shared_ptr<JointScript> script);

}  // namespace testsupport

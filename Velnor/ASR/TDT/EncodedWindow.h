#pragma once

#include "Platform/ML/MLModel.h"
#include "Platform/ML/MLMultiArray.h"

namespace velnor {

// What one decoding call decodes: the encoder's output for one window and where that window lies
// in its input.
struct EncodedWindow {
  mlrt::MLMultiArrayRef encoderOutput;
  // Frames of the encoder output that carry audio.
  int encoderSequenceLength = 0;
  // The call decodes the frames below min(encoderSequenceLength, actualAudioFrames).
  int actualAudioFrames = 0;
  // Frames of already decoded left context at the window's start.
  int contextFrameAdjustment = 0;
  // The last window of a stream: the remaining symbols are flushed at its end.
  bool isLastChunk = false;
  // Added to every timestamp.
  int globalFrameOffset = 0;
};

// The two networks a decoding call runs.
struct TdtNetworks {
  const mlrt::MLModel& decoderModel;
  const mlrt::MLModel& jointModel;
};

}  // namespace velnor

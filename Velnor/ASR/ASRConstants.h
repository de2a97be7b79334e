#pragma once

#include <cmath>
#include <cstdint>

namespace velnor {

// Fixed sizes of the recognition model.
struct ASRConstants {
  ASRConstants() = delete;

  // Samples of one pass of the networks: 15 s at 16 kHz.
  static constexpr int maxModelSamples = 240000;
  // Samples per preprocessor (mel) frame: 10 ms.
  static constexpr int melHopSize = 160;
  // Samples per encoder frame: eight mel frames, 80 ms.
  static constexpr int samplesPerEncoderFrame = 1280;
  // Values per encoder frame.
  static constexpr int encoderHiddenSize = 1024;
  // Last dimension of the decoder's [2, 1, 640] recurrent state.
  static constexpr int decoderHiddenSize = 640;
  // First dimension of that state: the prediction network's LSTM layers.
  static constexpr int decoderLayers = 2;

  // Encoder frames that the samples fill: the count divided by 1280, rounded up.
  static std::int64_t calculateEncoderFrames(std::int64_t samples) {
    return static_cast<std::int64_t>(
        std::ceil(static_cast<double>(samples) / static_cast<double>(samplesPerEncoderFrame)));
  }
};

}  // namespace velnor

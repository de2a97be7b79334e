#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velnor::nemo {

// What model_config.yaml says about the networks, read and checked. Sizes are whatever the
// configuration gives (the checkpoint's tensors are checked against them later); settings that
// change what the networks compute are accepted only where the runtime's kinds compute the same,
// and refused naming the key and the value otherwise. Absent keys take NeMo's defaults.
struct NemoConfig {
  struct Preprocessor {
    int sampleRate = 16000;
    int features = 128;
    int fftSize = 512;
    int windowLength = 400;  // int(window_size · sample_rate)
    int hopLength = 160;     // int(window_stride · sample_rate)
    double lowFrequency = 0.0;
    std::optional<double> highFrequency;  // absent or null: half the sample rate
    double preemphasis = 0.97;            // 0: none
    double logZeroGuard = 5.9604644775390625e-08;
    std::string normalize = "per_feature";  // or "none"
  };
  struct Encoder {
    int featuresIn = 128;
    int modelWidth = 1024;
    int layers = 24;
    int heads = 8;
    int feedForwardExpansion = 4;
    int convolutionKernel = 9;
    int subsamplingChannels = 256;
    bool xscaling = true;
    bool useBias = true;
  };
  struct Decoder {
    int vocabularySize = 0;
    int hidden = 640;
    int layers = 2;
  };
  struct Joint {
    int encoderHidden = 1024;
    int predictionHidden = 640;
    int hidden = 640;
    std::string activation = "relu";
    int extraOutputs = 5;
    std::optional<int> classes;         // joint.num_classes
    std::optional<std::size_t> labels;  // how many labels the configuration lists, if any
  };

  Preprocessor preprocessor;
  Encoder encoder;
  Decoder decoder;
  Joint joint;
  std::vector<int> durations;
  std::string tokenizerModel;  // the file name tokenizer.model_path gives; empty when absent

  // Far above what a checkpoint's configuration takes.
  static constexpr std::size_t maxBytes = std::size_t{1} << 20;

  // Throws NemoImportError: malformedFile for text that is no YAML mapping, unsupportedModel
  // for a setting the runtime cannot run.
  static NemoConfig parse(std::string_view yaml);

  // The network kinds run any sizes the tensors agree with, but the recogniser around them keeps
  // encoder frames of ASRConstants::encoderHiddenSize values and a decoder state of
  // ASRConstants::decoderLayers × decoderHiddenSize; the encoder's layer count is free (the tone
  // model has none). Throws NemoImportError (unsupportedModel) naming the key that differs.
  void requireRecognizerSizes() const;

  // The values read, for the import's log line.
  std::string summary() const;
};

}  // namespace velnor::nemo

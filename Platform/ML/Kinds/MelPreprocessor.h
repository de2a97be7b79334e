#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/ML/Linalg.h"
#include "Platform/ML/Network.h"

namespace mlrt {

// Log-mel features of 16 kHz audio as the Parakeet checkpoints were trained on: pre-emphasis,
// centred STFT with a symmetric Hann window, power spectrum, Slaney mel filters, log with a zero
// guard, optional per-feature normalisation. Kind "mel_preprocessor". It runs on the calling
// thread alone: a 15 s window takes milliseconds.
class MelPreprocessor final : public Network {
 public:
  enum class Normalize { none, perFeature };
  enum class PadMode { constant, reflect };
  // How many frames count as valid for L samples: L / hop ("floor", newer checkpoints) or
  // L / hop + 1 ("floor_plus_one", older ones).
  enum class LengthFormula { floor, floorPlusOne };

  struct Settings {
    int sampleRate = 16000;
    int fftSize = 512;
    int windowLength = 400;
    int hopLength = 160;
    int features = 128;
    double lowFrequency = 0.0;
    double highFrequency = 8000.0;
    float preemphasis = 0.97f;  // 0 disables
    bool preemphasisMask = true;
    float logZeroGuard = 5.9604644775390625e-08f;  // 2^-24
    Normalize normalize = Normalize::perFeature;
    PadMode padMode = PadMode::constant;
    LengthFormula lengthFormula = LengthFormula::floor;
  };

  struct Features {
    linalg::Matrix mel;  // [features × frames]
    int32_t length = 0;  // valid frames
  };

  static std::unique_ptr<Network> create(const BundleContents& contents,
                                         const MLModelConfiguration& configuration);

  // window: windowLength values; filterbank: [features × (fftSize/2 + 1)].
  MelPreprocessor(Settings settings, std::vector<float> window, linalg::Matrix filterbank);

  // samples: the whole signal; validLength: how many of them are audio (clamped to the count).
  Features compute(const float* samples, int64_t count, int64_t validLength) const;

  std::map<std::string, MLMultiArrayRef> predict(const MLFeatureProvider& input) const override;

  int64_t frameCount(int64_t sampleCount) const { return sampleCount / settings_.hopLength + 1; }
  int32_t validFrames(int64_t validLength) const;

  static std::vector<float> symmetricHann(int length);
  // librosa's Slaney-scale, Slaney-normalised mel filters: [features × (fftSize/2 + 1)].
  // From the settings' features, fftSize, sampleRate, lowFrequency and highFrequency.
  static linalg::Matrix slaneyFilterbank(const Settings& settings);

 private:
  std::vector<float> paddedSignal(const float* samples, int64_t count, int64_t validLength) const;
  linalg::Matrix logMel(const std::vector<float>& padded, int64_t frames) const;
  void normalisePerFeature(linalg::Matrix& mel, int32_t validFrames) const;

  Settings settings_;
  linalg::Matrix basis_;       // [windowLength × 2·bins]: windowed cosines, then sines
  linalg::Matrix filterbank_;  // [features × bins]
};

}  // namespace mlrt

/*
 * Turns a [1, N] float signal and its valid length into a [1, features, frames] log-mel tensor and
 * a count of valid frames. create reads hyperparameters, an optional window and an optional filter
 * bank from the bundle. The constructor folds the window into a DFT basis once. Each predict runs
 * compute, which applies pre-emphasis and padding (paddedSignal), then framing, a DFT by matrix
 * product, power, mel filtering and log (logMel), then optional per-feature normalisation over the
 * valid frames. Columns past the valid count are zeroed last, so frames beyond the audio come out
 * as zeros.
 */
#include "Platform/ML/Kinds/MelPreprocessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "Platform/ML/Kinds/FeatureNames.h"
#include "Platform/ML/Kinds/KindSupport.h"

namespace mlrt {

namespace {

using kinds::failLoad;

constexpr double kSlaneyLinearStep = 200.0 / 3.0;  // Hz per mel below 1 kHz
constexpr double kSlaneyLogStartHz = 1000.0;
// 1000 / (200/3) = 15 mel: the linear part of the scale ends here and the logarithmic part begins.
constexpr double kSlaneyLogStartMel = kSlaneyLogStartHz / kSlaneyLinearStep;

// Natural-log step per mel in the logarithmic part; hzToMel and melToHz both use it, so they
// invert each other.
double slaneyLogStep() {
  return std::log(6.4) / 27.0;
}

// Examples: 500 Hz gives 7.5 mel; 8000 Hz gives 15 + ln 8 / step ≈ 45.25 mel.
double hzToMel(double hz) {
  if (hz < kSlaneyLogStartHz) return hz / kSlaneyLinearStep;
  return kSlaneyLogStartMel + std::log(hz / kSlaneyLogStartHz) / slaneyLogStep();
}

// The switch at mel 15 matches hzToMel's switch at 1000 Hz, so both branches invert their
// counterparts.
double melToHz(double mel) {
  if (mel < kSlaneyLogStartMel) return mel * kSlaneyLinearStep;
  return kSlaneyLogStartHz * std::exp(slaneyLogStep() * (mel - kSlaneyLogStartMel));
}

MelPreprocessor::Settings readSettings(const BundleContents& contents) {
  using kinds::hyperChoice;
  using kinds::hyperInt;
  using kinds::hyperNumber;
  MelPreprocessor::Settings settings;
  // Missing keys take the default passed here. highFrequency defaults to half of the sample rate
  // read on this line, so that read must come first.
  settings.sampleRate = static_cast<int>(hyperInt(contents, "sample_rate", 16000));
  settings.fftSize = static_cast<int>(hyperInt(contents, "n_fft", 512));
  settings.windowLength = static_cast<int>(hyperInt(contents, "win_length", 400));
  settings.hopLength = static_cast<int>(hyperInt(contents, "hop_length", 160));
  settings.features = static_cast<int>(hyperInt(contents, "features", 128));
  settings.lowFrequency = hyperNumber(contents, "lowfreq", 0.0);
  settings.highFrequency = hyperNumber(contents, "highfreq", settings.sampleRate / 2.0);
  settings.preemphasis = static_cast<float>(hyperNumber(contents, "preemph", 0.97));
  settings.preemphasisMask = kinds::hyperBool(contents, "preemph_mask", true);
  settings.logZeroGuard =
      static_cast<float>(hyperNumber(contents, "log_zero_guard_value", std::ldexp(1.0, -24)));
  settings.normalize =
      hyperChoice(contents, "normalize", "per_feature", {"per_feature", "none"}) == "none"
          ? MelPreprocessor::Normalize::none
          : MelPreprocessor::Normalize::perFeature;
  settings.padMode =
      hyperChoice(contents, "stft_pad_mode", "constant", {"constant", "reflect"}) == "reflect"
          ? MelPreprocessor::PadMode::reflect
          : MelPreprocessor::PadMode::constant;
  settings.lengthFormula =
      hyperChoice(contents, "length_formula", "floor", {"floor", "floor_plus_one"}) == "floor"
          ? MelPreprocessor::LengthFormula::floor
          : MelPreprocessor::LengthFormula::floorPlusOne;
  // Only pad_to 0 is accepted; a bundle asking for frame-multiple padding fails to load.
  if (hyperInt(contents, "pad_to", 0) != 0)
    failLoad(contents, "Padding to a frame multiple is not supported");
  // windowLength ≤ fftSize keeps the centring offset in the constructor and in logMel
  // non-negative.
  const bool sizesValid = settings.sampleRate > 0 && settings.fftSize > 0 &&
                          settings.features > 0 && settings.hopLength > 0 &&
                          settings.windowLength > 0 && settings.windowLength <= settings.fftSize;
  if (!sizesValid) failLoad(contents, "Invalid STFT or filter sizes");
  // The band must sit within [0, sampleRate/2] with low strictly below high, so the filter edges
  // increase.
  const bool bandValid = settings.lowFrequency >= 0.0 &&
                         settings.lowFrequency < settings.highFrequency &&
                         settings.highFrequency <= settings.sampleRate / 2.0;
  if (!bandValid) failLoad(contents, "Invalid mel frequency band");
  return settings;
}

std::vector<float> readWindow(const BundleContents& contents, int length) {
  // Without a "window" tensor a symmetric Hann window of windowLength is built; with one, exactly
  // windowLength values are copied.
  if (!contents.hasTensor("window")) return MelPreprocessor::symmetricHann(length);
  const Tensor& window = contents.tensor("window", {length});
  return std::vector<float>(window.data, window.data + length);
}

// Converted checkpoints keep the filter bank's leading batch axis; hand-written bundles may drop
// it.
linalg::Matrix readFilterbank(const BundleContents& contents, const MelPreprocessor::Settings& s) {
  // Bins run from 0 to the Nyquist frequency inclusive, e.g. 512 / 2 + 1 = 257.
  const int64_t bins = s.fftSize / 2 + 1;
  if (!contents.hasTensor("fb")) {
    return MelPreprocessor::slaneyFilterbank(s);
  }
  // A three-axis "fb" is read as [1, features, bins]; any other rank is requested as [features,
  // bins].
  const bool batched = contents.tensors.find("fb")->second.shape.size() == 3;
  const Tensor& fb = batched ? contents.tensor("fb", {1, s.features, bins})
                             : contents.tensor("fb", {s.features, bins});
  return kinds::matrixOf(fb, s.features, bins);
}

}  // namespace

std::unique_ptr<Network> MelPreprocessor::create(const BundleContents& contents,
                                                 const MLModelConfiguration& /*configuration*/) {
  // Declares the two inputs and the two outputs with their element types before any setting is
  // read.
  kinds::requireFeatures(contents,
                         {{features::preprocessor::audioSignal, MLMultiArrayDataType::Float32},
                          {features::preprocessor::audioLength, MLMultiArrayDataType::Int32}},
                         {{features::preprocessor::mel, MLMultiArrayDataType::Float32},
                          {features::preprocessor::melLength, MLMultiArrayDataType::Int32}});
  // The window and the filter bank both take their sizes from the settings, so the settings are
  // read first.
  Settings settings = readSettings(contents);
  std::vector<float> window = readWindow(contents, settings.windowLength);
  linalg::Matrix filterbank = readFilterbank(contents, settings);
  return std::make_unique<MelPreprocessor>(settings, std::move(window), std::move(filterbank));
}

MelPreprocessor::MelPreprocessor(Settings settings, std::vector<float> window,
                                 linalg::Matrix filterbank)
    : settings_(settings), filterbank_(std::move(filterbank)) {
  // The window sits centred in the FFT frame, so only its samples need a basis row; the window
  // is folded into the cosines and sines, computed in double.
  const int bins = settings_.fftSize / 2 + 1;
  // Example: (512 − 400) / 2 = 56, so window sample m sits at FFT position m + 56. The rest of the
  // frame is zero and needs no basis row.
  const int offset = (settings_.fftSize - settings_.windowLength) / 2;
  basis_.resize(settings_.windowLength, 2 * bins);
  for (int m = 0; m < settings_.windowLength; ++m) {
    for (int b = 0; b < bins; ++b) {
      // Reducing b·(m + offset) modulo fftSize keeps the angle in [0, 2π) before the conversion to
      // double. Cosine and sine are periodic, so the values don't change.
      const int64_t phase = (static_cast<int64_t>(b) * (m + offset)) % settings_.fftSize;
      const double angle = 2.0 * std::numbers::pi * static_cast<double>(phase) / settings_.fftSize;
      // Column b holds the real part and column bins + b the imaginary part, with the forward
      // DFT's negative sine.
      basis_(m, b) = static_cast<float>(window[m] * std::cos(angle));
      basis_(m, bins + b) = static_cast<float>(-window[m] * std::sin(angle));
    }
  }
}

int32_t MelPreprocessor::validFrames(int64_t validLength) const {
  // Example: 16000 valid samples at hop 160 give 100 frames with floor and 101 with floorPlusOne.
  const int64_t frames = validLength / settings_.hopLength +
                         (settings_.lengthFormula == LengthFormula::floorPlusOne ? 1 : 0);
  return static_cast<int32_t>(frames);
}

std::vector<float> MelPreprocessor::paddedSignal(const float* samples, int64_t count,
                                                 int64_t validLength) const {
  // Padding fftSize/2 on each side centres frame i on signal sample i·hop.
  const int64_t pad = settings_.fftSize / 2;
  // Reflect reads signal[1..pad], so the signal needs more than pad samples.
  if (settings_.padMode == PadMode::reflect && count <= pad) {
    throw MLError(MLError::Code::invalidArgument,
                  "The input \"audio_signal\" is too short for reflect padding: " +
                      std::to_string(count) + " samples");
  }
  std::vector<float> padded(count + 2 * pad, 0.0f);
  float* signal = padded.data() + pad;
  const float alpha = settings_.preemphasis;
  for (int64_t n = 0; n < count; ++n) {
    // y[n] = x[n] − alpha·x[n−1]. The first sample has no predecessor and passes through
    // unchanged, and alpha 0 copies the input.
    signal[n] = n == 0 || alpha == 0.0f ? samples[n] : samples[n] - alpha * samples[n - 1];
  }
  // The mask is applied after pre-emphasis, so samples past the valid audio add no energy to
  // frames that reach into them.
  if (settings_.preemphasisMask) std::fill(signal + validLength, signal + count, 0.0f);
  // Mirrors about the edge samples without repeating them: signal[−1] = signal[1] and
  // signal[count] = signal[count − 2].
  if (settings_.padMode == PadMode::reflect) {
    for (int64_t j = 1; j <= pad; ++j) {
      signal[-j] = signal[j];
      signal[count - 1 + j] = signal[count - 1 - j];
    }
  }
  return padded;
}

// Frames go through in small blocks so that every intermediate stays in cache.
linalg::Matrix MelPreprocessor::logMel(const std::vector<float>& padded, int64_t frames) const {
  // Example: 300 frames run as blocks of 128, 128 and 44.
  constexpr int64_t kBlockFrames = 128;
  const int window = settings_.windowLength;
  const int bins = settings_.fftSize / 2 + 1;
  const int offset = (settings_.fftSize - window) / 2;
  linalg::Matrix mel(settings_.features, frames);
  const int64_t blocks = (frames + kBlockFrames - 1) / kBlockFrames;
  for (int64_t block = 0; block < blocks; ++block) {
    const int64_t first = block * kBlockFrames;
    const int64_t count = std::min(kBlockFrames, frames - first);
    linalg::Matrix framed(count, window);
    for (int64_t i = 0; i < count; ++i) {
      // Frame i starts at padded index i·hop, and adding offset skips the zero part of the window.
      // The last frame fits because (frames − 1)·hop ≤ count and offset + window ≤ fftSize =
      // 2·pad.
      std::memcpy(framed.row(i).data(), padded.data() + (first + i) * settings_.hopLength + offset,
                  sizeof(float) * window);
    }
    linalg::Matrix spectrum(count, 2 * bins);
    // [count × window] times the basis gives the real parts in the first bins columns and the
    // imaginary parts in the rest.
    linalg::gemm(kinds::constView(framed), kinds::constView(basis_), kinds::view(spectrum));
    const linalg::Matrix power =
        spectrum.leftCols(bins).array().square() + spectrum.rightCols(bins).array().square();
    linalg::Matrix filtered(count, settings_.features);
    // The result is [count × features] mel energies per frame, with no bias.
    linalg::linear(kinds::constView(power), kinds::constView(filterbank_), nullptr,
                   kinds::view(filtered));
    // The guard keeps log finite for silent bins. The transposed block fills columns first to
    // first + count − 1 of the [features × frames] result.
    mel.middleCols(first, count) = (filtered.array() + settings_.logZeroGuard).log().transpose();
  }
  return mel;
}

// Mean and unbiased deviation per feature over the valid frames; a single frame has no spread
// and gets deviation 0 (plus the floor), as the reference does.
void MelPreprocessor::normalisePerFeature(linalg::Matrix& mel, int32_t validFrames) const {
  // With no valid frames there is nothing to average; compute then zeroes every column.
  if (validFrames <= 0) return;
  constexpr double kStdFloor = 1e-5;
  for (int64_t f = 0; f < mel.rows(); ++f) {
    auto valid = mel.row(f).head(validFrames).cast<double>();
    const double mean = valid.mean();
    const double squares = (valid.array() - mean).square().sum();
    // Example: with one valid frame the deviation is 0 and the scale is 1e5, and that frame
    // becomes 0 because it equals the mean.
    const double deviation = validFrames > 1 ? std::sqrt(squares / (validFrames - 1)) : 0.0;
    const double scale = 1.0 / (deviation + kStdFloor);
    // Every column is shifted and scaled, padding columns included; compute zeroes those
    // afterwards.
    mel.row(f) = ((mel.row(f).cast<double>().array() - mean) * scale).cast<float>().matrix();
  }
}

MelPreprocessor::Features MelPreprocessor::compute(const float* samples, int64_t count,
                                                   int64_t validLength) const {
  // Keeps the matrix products in logMel on the calling thread.
  linalg::ThreadScope singleThread(1);
  // A negative length becomes 0, and a length beyond the signal becomes count.
  validLength = std::clamp<int64_t>(validLength, 0, count);
  // Example: 16000 samples give 101 frames, one more than floor's valid count, so the last column
  // is zeroed below.
  const int64_t frames = frameCount(count);
  Features features;
  features.length = validFrames(validLength);
  features.mel = logMel(paddedSignal(samples, count, validLength), frames);
  if (settings_.normalize == Normalize::perFeature) {
    normalisePerFeature(features.mel, features.length);
  }
  // The min keeps the number of zeroed columns from going negative.
  const int64_t firstPadding = std::min<int64_t>(features.length, frames);
  features.mel.rightCols(frames - firstPadding).setZero();
  return features;
}

std::map<std::string, MLMultiArrayRef> MelPreprocessor::predict(
    const MLFeatureProvider& input) const {
  MLMultiArrayRef signal = requireInput(input, features::preprocessor::audioSignal);
  if (signal->dataType() != MLMultiArrayDataType::Float32) {
    throw MLError(MLError::Code::featureType, "The input \"audio_signal\" must be Float32");
  }
  // Only a batch of one is accepted.
  if (signal->shape().size() != 2 || signal->shape()[0] != 1) {
    throw MLError(MLError::Code::shapeMismatch,
                  "The input \"audio_signal\" must have shape [1, N]");
  }
  MLMultiArrayRef length = kinds::requireInputOfCount(input, features::preprocessor::audioLength,
                                                      MLMultiArrayDataType::Int32, 1);
  const std::vector<float> samples = readFloats(*signal);
  // Only the first Int32 is used; compute clamps it to the sample count.
  const int64_t validLength = readInt32s(*length)[0];

  const Features features =
      compute(samples.data(), static_cast<int64_t>(samples.size()), validLength);
  // Output shape is [1, features, frames].
  MLMultiArrayRef mel = kinds::makeFloatOutput({1, features.mel.rows(), features.mel.cols()});
  std::memcpy(mel->dataPointer(), features.mel.data(), sizeof(float) * features.mel.size());
  return {{features::preprocessor::mel, mel},
          {features::preprocessor::melLength, kinds::makeInt32Scalar({1}, features.length)}};
}

std::vector<float> MelPreprocessor::symmetricHann(int length) {
  std::vector<float> window(length, 1.0f);
  // With length 1 the formula would divide by zero, so the window is just [1].
  if (length == 1) return window;
  for (int n = 0; n < length; ++n) {
    // Symmetric window: both n = 0 and n = length − 1 give 0.
    window[n] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / (length - 1)));
  }
  return window;
}

linalg::Matrix MelPreprocessor::slaneyFilterbank(const Settings& settings) {
  const int features = settings.features;
  const int fftSize = settings.fftSize;
  const double sampleRate = settings.sampleRate;
  const double lowFrequency = settings.lowFrequency;
  const double highFrequency = settings.highFrequency;
  const int bins = fftSize / 2 + 1;
  const double lowMel = hzToMel(lowFrequency);
  const double highMel = hzToMel(highFrequency);
  // features + 2 edges are spaced evenly in mel between the band limits and converted back to Hz.
  // Filter m uses edges m, m + 1 and m + 2.
  std::vector<double> edges(features + 2);
  for (int i = 0; i < features + 2; ++i) {
    edges[i] = melToHz(lowMel + (highMel - lowMel) * i / (features + 1));
  }
  linalg::Matrix filterbank(features, bins);
  for (int m = 0; m < features; ++m) {
    // A peak of 2 / width gives each triangle unit area in Hz.
    const double norm = 2.0 / (edges[m + 2] - edges[m]);  // equal area per filter
    for (int k = 0; k < bins; ++k) {
      // Bin k sits at k·sampleRate/fftSize Hz, e.g. 31.25 Hz per bin for 16000 / 512.
      const double hz = k * sampleRate / fftSize;
      const double rising = (hz - edges[m]) / (edges[m + 1] - edges[m]);
      const double falling = (edges[m + 2] - hz) / (edges[m + 2] - edges[m + 1]);
      // The triangle rises from edges[m] to a peak of 1 at edges[m+1] and falls to edges[m+2].
      // Outside it the smaller ramp is negative and clamps to 0.
      filterbank(m, k) = static_cast<float>(std::max(0.0, std::min(rising, falling)) * norm);
    }
  }
  return filterbank;
}

}  // namespace mlrt

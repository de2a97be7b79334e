#include "Platform/ML/Kinds/FastConformerEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/ML/Kinds/FeatureNames.h"
#include "Platform/ML/Kinds/KindSupport.h"

namespace mlrt {

namespace {

using linalg::Matrix;

// Channel-major activations of the subsampling stack: one [time × freq] plane per channel row.
struct FeatureMaps {
  int64_t time = 0;
  int64_t freq = 0;
  Matrix data;  // [channels × time·freq]
};

void addChannelBias(Matrix& data, const float* bias) {
  data.colwise() += Eigen::Map<const Eigen::VectorXf>(bias, data.rows());
}

void relu(FeatureMaps& maps) {
  maps.data = maps.data.cwiseMax(0.0f);
}

// Frames at or past the running length must not leak into valid frames through the next kernel.
void maskTime(FeatureMaps& maps, int64_t length) {
  const int64_t valid = std::clamp<int64_t>(length, 0, maps.time);
  const int64_t start = valid * maps.freq;
  maps.data.rightCols(maps.time * maps.freq - start).setZero();
}

// Conv2d(1→C, 3×3, stride 2, padding 1) as one product over 3×3 patches.
FeatureMaps firstConvolution(const Matrix& input, const float* weight, const float* bias,
                             int64_t channels) {
  FeatureMaps out;
  out.time = FastConformerEncoder::stridedLength(input.rows());
  out.freq = FastConformerEncoder::stridedLength(input.cols());
  Matrix patches = Matrix::Zero(9, out.time * out.freq);
  for (int kt = 0; kt < 3; ++kt) {
    for (int kf = 0; kf < 3; ++kf) {
      for (int64_t t = 0; t < out.time; ++t) {
        const int64_t inT = 2 * t - 1 + kt;
        if (inT < 0 || inT >= input.rows()) continue;
        for (int64_t f = 0; f < out.freq; ++f) {
          const int64_t inF = 2 * f - 1 + kf;
          if (inF >= 0 && inF < input.cols())
            patches(kt * 3 + kf, t * out.freq + f) = input(inT, inF);
        }
      }
    }
  }
  out.data.resize(channels, out.time * out.freq);
  linalg::gemm(linalg::ConstMatrixMap(weight, channels, 9), kinds::constView(patches),
               kinds::view(out.data));
  addChannelBias(out.data, bias);
  return out;
}

// Depthwise Conv2d(C, 3×3, stride 2, padding 1, groups C).
FeatureMaps depthwiseConvolution(const FeatureMaps& in, const float* weight, const float* bias) {
  FeatureMaps out;
  out.time = FastConformerEncoder::stridedLength(in.time);
  out.freq = FastConformerEncoder::stridedLength(in.freq);
  out.data.resize(in.data.rows(), out.time * out.freq);
  for (int64_t c = 0; c < in.data.rows(); ++c) {
    const float* kernel = weight + c * 9;
    const float* plane = in.data.row(c).data();
    float* target = out.data.row(c).data();
    for (int64_t t = 0; t < out.time; ++t) {
      for (int64_t f = 0; f < out.freq; ++f) {
        float sum = bias[c];
        for (int kt = 0; kt < 3; ++kt) {
          const int64_t inT = 2 * t - 1 + kt;
          if (inT < 0 || inT >= in.time) continue;
          for (int kf = 0; kf < 3; ++kf) {
            const int64_t inF = 2 * f - 1 + kf;
            if (inF >= 0 && inF < in.freq) sum += kernel[kt * 3 + kf] * plane[inT * in.freq + inF];
          }
        }
        target[t * out.freq + f] = sum;
      }
    }
  }
  return out;
}

// Conv2d(C→C, 1×1): one product over all positions.
FeatureMaps pointwiseConvolution(const FeatureMaps& in, const float* weight, const float* bias) {
  FeatureMaps out{in.time, in.freq, Matrix(in.data.rows(), in.data.cols())};
  const int64_t channels = in.data.rows();
  linalg::gemm(linalg::ConstMatrixMap(weight, channels, channels), kinds::constView(in.data),
               kinds::view(out.data));
  addChannelBias(out.data, bias);
  return out;
}

// [C, T, F] → [T, C·F] with feature index c·F + f, the order the output projection was trained on.
Matrix flattenChannels(const FeatureMaps& maps) {
  const int64_t channels = maps.data.rows();
  Matrix flat(maps.time, channels * maps.freq);
  for (int64_t t = 0; t < maps.time; ++t) {
    for (int64_t c = 0; c < channels; ++c) {
      std::memcpy(flat.row(t).data() + c * maps.freq, maps.data.row(c).data() + t * maps.freq,
                  sizeof(float) * maps.freq);
    }
  }
  return flat;
}

FastConformerEncoder::Settings readSettings(const BundleContents& contents) {
  using kinds::failLoad;
  FastConformerEncoder::Settings settings;
  settings.featuresIn = static_cast<int>(kinds::hyperInt(contents, "feat_in", 128));
  settings.modelWidth = static_cast<int>(kinds::hyperInt(contents, "d_model", 1024));
  settings.channels = static_cast<int>(kinds::hyperInt(contents, "subsampling_conv_channels", 256));
  settings.xscaling = kinds::hyperBool(contents, "xscaling", true);
  settings.maskSubsampling = kinds::hyperBool(contents, "mask_subsampling", true);
  settings.layout = kinds::hyperChoice(contents, "output_layout", "BDT", {"BDT", "BTD"}) == "BTD"
                        ? FastConformerEncoder::Layout::BTD
                        : FastConformerEncoder::Layout::BDT;
  kinds::hyperChoice(contents, "subsampling", "dw_striding", {"dw_striding"});
  if (kinds::hyperInt(contents, "subsampling_factor", 8) != 8) {
    failLoad(contents, "Only subsampling by 8 is supported");
  }
  if (settings.featuresIn <= 0 || settings.modelWidth <= 0 || settings.channels <= 0) {
    failLoad(contents, "Invalid encoder sizes");
  }
  settings.layers = static_cast<int>(kinds::hyperInt(contents, "n_layers", 0));
  if (settings.layers < 0) failLoad(contents, "Invalid number of conformer layers");
  ConformerConfig& conformer = settings.conformer;
  conformer.modelDim = settings.modelWidth;
  conformer.heads = kinds::hyperInt(contents, "n_heads", 8);
  conformer.feedForwardDim =
      settings.modelWidth * kinds::hyperInt(contents, "ff_expansion_factor", 4);
  conformer.convKernel = kinds::hyperInt(contents, "conv_kernel_size", 9);
  conformer.useBias = kinds::hyperBool(contents, "use_bias", true);
  conformer.layerNormEpsilon = static_cast<float>(kinds::hyperNumber(contents, "ln_eps", 1e-5));
  conformer.batchNormEpsilon = static_cast<float>(kinds::hyperNumber(contents, "bn_eps", 1e-5));
  return settings;
}

}  // namespace

std::unique_ptr<Network> FastConformerEncoder::create(const BundleContents& contents,
                                                      const MLModelConfiguration& configuration) {
  kinds::requireFeatures(contents,
                         {{features::encoder::mel, MLMultiArrayDataType::Float32},
                          {features::encoder::melLength, MLMultiArrayDataType::Int32}},
                         {{features::encoder::encoder, MLMultiArrayDataType::Float32},
                          {features::encoder::encoderLength, MLMultiArrayDataType::Int32}});
  const Settings settings = readSettings(contents);
  const int64_t c = settings.channels;
  const int64_t flatWidth = c * stridedLength(stridedLength(stridedLength(settings.featuresIn)));
  auto data = [&](const char* name, std::vector<int64_t> shape) {
    return contents.tensor(name, shape).data;
  };
  const SubsamplingWeights weights{
      .conv0Weight = data("pre_encode.conv.0.weight", {c, 1, 3, 3}),
      .conv0Bias = data("pre_encode.conv.0.bias", {c}),
      .conv2Weight = data("pre_encode.conv.2.weight", {c, 1, 3, 3}),
      .conv2Bias = data("pre_encode.conv.2.bias", {c}),
      .conv3Weight = data("pre_encode.conv.3.weight", {c, c, 1, 1}),
      .conv3Bias = data("pre_encode.conv.3.bias", {c}),
      .conv5Weight = data("pre_encode.conv.5.weight", {c, 1, 3, 3}),
      .conv5Bias = data("pre_encode.conv.5.bias", {c}),
      .conv6Weight = data("pre_encode.conv.6.weight", {c, c, 1, 1}),
      .conv6Bias = data("pre_encode.conv.6.bias", {c}),
      .outWeight = data("pre_encode.out.weight", {settings.modelWidth, flatWidth}),
      .outBias = data("pre_encode.out.bias", {settings.modelWidth})};
  std::shared_ptr<const ConformerLayerStack> layers;
  if (settings.layers > 0) {
    layers =
        std::make_shared<const ConformerLayerStack>(contents, settings.conformer, settings.layers);
  }
  return std::make_unique<FastConformerEncoder>(settings, weights,
                                                Resources{.threads = configuration.cpuThreads,
                                                          .storage = contents.storage,
                                                          .layers = std::move(layers)});
}

FastConformerEncoder::FastConformerEncoder(Settings settings, SubsamplingWeights weights,
                                           Resources resources)
    : settings_(settings),
      weights_(weights),
      threads_(resources.threads),
      storage_(std::move(resources.storage)),
      layers_(std::move(resources.layers)) {}

Matrix FastConformerEncoder::subsample(const Matrix& mel, int64_t& length) const {
  const bool mask = settings_.maskSubsampling;
  const SubsamplingWeights& w = weights_;
  Matrix input = mel;
  if (mask) input.bottomRows(input.rows() - std::clamp<int64_t>(length, 0, input.rows())).setZero();

  FeatureMaps x = firstConvolution(input, w.conv0Weight, w.conv0Bias, settings_.channels);
  length = stridedLength(length);
  if (mask) maskTime(x, length);
  relu(x);

  // Each further stage: a strided depthwise convolution, then a pointwise one, then ReLU.
  const auto separableStage = [&](const float* depthwiseWeight, const float* depthwiseBias,
                                  const float* pointwiseWeight, const float* pointwiseBias) {
    x = depthwiseConvolution(x, depthwiseWeight, depthwiseBias);
    length = stridedLength(length);
    if (mask) maskTime(x, length);
    x = pointwiseConvolution(x, pointwiseWeight, pointwiseBias);
    if (mask) maskTime(x, length);
    relu(x);
  };
  separableStage(w.conv2Weight, w.conv2Bias, w.conv3Weight, w.conv3Bias);
  separableStage(w.conv5Weight, w.conv5Bias, w.conv6Weight, w.conv6Bias);
  return flattenChannels(x);
}

// The conformer layers run here, on [T × d_model] frames with `length` valid ones.
void FastConformerEncoder::runLayers(Matrix& frames, int32_t length) const {
  if (layers_) layers_->forward(frames.data(), frames.rows(), length);
}

FastConformerEncoder::Output FastConformerEncoder::encode(const Matrix& mel,
                                                          int64_t melLength) const {
  int64_t length = std::clamp<int64_t>(melLength, 0, mel.rows());
  const Matrix flat = subsample(mel, length);
  Output output;
  output.length = static_cast<int32_t>(length);
  output.frames.resize(flat.rows(), settings_.modelWidth);
  linalg::linear(kinds::constView(flat),
                 linalg::ConstMatrixMap(weights_.outWeight, settings_.modelWidth, flat.cols()),
                 weights_.outBias, kinds::view(output.frames));
  if (settings_.xscaling) output.frames *= std::sqrt(static_cast<float>(settings_.modelWidth));
  runLayers(output.frames, output.length);
  return output;
}

std::map<std::string, MLMultiArrayRef> FastConformerEncoder::predict(
    const MLFeatureProvider& input) const {
  MLMultiArrayRef mel = requireInput(input, features::encoder::mel);
  const std::vector<int64_t>& shape = mel->shape();
  if (mel->dataType() != MLMultiArrayDataType::Float32) {
    throw MLError(MLError::Code::featureType,
                  "The input \"" + std::string(features::encoder::mel) + "\" must be Float32");
  }
  if (shape.size() != 3 || shape[0] != 1 || shape[1] != settings_.featuresIn) {
    throw MLError(MLError::Code::shapeMismatch,
                  "The input \"" + std::string(features::encoder::mel) + "\" must have shape [1, " +
                      std::to_string(settings_.featuresIn) + ", T]");
  }
  MLMultiArrayRef melLength = kinds::requireInputOfCount(input, features::encoder::melLength,
                                                         MLMultiArrayDataType::Int32, 1);
  const std::vector<float> values = readFloats(*mel);
  const Matrix timeMajor = linalg::ConstMatrixMap(values.data(), shape[1], shape[2]).transpose();

  linalg::ThreadScope threads(threads_);
  const Output output = encode(timeMajor, readInt32s(*melLength)[0]);
  const int64_t frames = output.frames.rows();
  const int64_t width = settings_.modelWidth;
  MLMultiArrayRef encoded;
  if (settings_.layout == Layout::BDT) {
    encoded = kinds::makeFloatOutput({1, width, frames});
    linalg::MatrixMap(kinds::floatData(encoded), width, frames) = output.frames.transpose();
  } else {
    encoded = kinds::makeFloatOutput({1, frames, width});
    linalg::MatrixMap(kinds::floatData(encoded), frames, width) = output.frames;
  }
  return {{features::encoder::encoder, encoded},
          {features::encoder::encoderLength, kinds::makeInt32Scalar({1}, output.length)}};
}

}  // namespace mlrt

/*
 * Encodes a mel spectrogram into encoder frames. predict checks the inputs, transposes mel to
 * time-major and calls encode. encode runs subsample, which has three stride-2 convolution stages,
 * projects the flattened channel × frequency features to model width, optionally scales them and
 * runs the conformer stack. create reads hyper-parameters and tensor pointers from the bundle,
 * which the encoder keeps alive through its storage. Per-call scratch is leased from
 * subsamplingScratch_.
 */
#include "Platform/ML/Kinds/FastConformerEncoder.h"

#include <algorithm>
#include <cmath>

#include "Platform/ML/Kinds/FeatureNames.h"
#include "Platform/ML/Kinds/KindSupport.h"
#include "Platform/ML/Kinds/StridedConvolution.h"

namespace mlrt {

namespace {

using linalg::Matrix;

using ArrayMap = Eigen::Map<Eigen::ArrayXf>;
using ConstArrayMap = Eigen::Map<const Eigen::ArrayXf>;
using strided::PhaseLayout;

// Sizes of the subsampling's maps: time and frequency after each stride-2 stage.
struct Extents {
  // Index 0 is the input map and indices 1 … 3 come after each stride-2 stage.
  int64_t time[4];
  int64_t freq[4];
  int64_t length[4];  // valid frames
};

Extents extents(int64_t melFrames, int64_t melLength, int64_t features) {
  // Brace initialisation sets only element 0 of each array; the loop fills the rest from the
  // previous stage.
  Extents e{{melFrames}, {features}, {melLength}};
  for (int i = 1; i < 4; ++i) {
    e.time[i] = FastConformerEncoder::stridedLength(e.time[i - 1]);
    e.freq[i] = FastConformerEncoder::stridedLength(e.freq[i - 1]);
    e.length[i] = FastConformerEncoder::stridedLength(e.length[i - 1]);
  }
  return e;
}

// Mel frames [0, rows) into the layout of 8 phases that the first convolution reads, zero past
// the last feature.
void splitMelPhases(const Matrix& mel, int64_t rows, const PhaseLayout& layout, float* out) {
  // Feature f goes to phase f mod phases at position f / phases. For example, with 8 phases,
  // feature 19 goes to phase 3 at position 2. Positions past the last feature hold 0.
  const int64_t features = mel.cols();
  linalg::parallelFor(rows, [&](int64_t begin, int64_t end) {
    for (int64_t t = begin; t < end; ++t) {
      float* row = out + t * layout.width();
      for (int64_t m = 0; m < layout.phases; ++m) {
        float* phase = layout.phase(row, m);
        for (int64_t j = 0; j < layout.length; ++j) {
          const int64_t f = layout.phases * j + m;
          phase[j] = f < features ? mel(t, f) : 0.0f;
        }
      }
      layout.clearBeyond(row, features);
    }
  });
}

// Conv2d(C→C, 1×1) without its bias (the next pass adds it): one product over all positions.
void pointwise(const float* weight, const std::vector<float>& in, int64_t channels,
               std::vector<float>& out) {
  // Treats `in` as channels × positions, with one row per channel plane, so W·in mixes channels at
  // every position at once.
  const int64_t positions = static_cast<int64_t>(in.size()) / channels;
  linalg::gemm(linalg::ConstMatrixMap(weight, channels, channels),
               linalg::ConstMatrixMap(in.data(), channels, positions),
               linalg::MatrixMap(out.data(), channels, positions));
}

FastConformerEncoder::Settings readSettings(const BundleContents& contents) {
  using kinds::failLoad;
  FastConformerEncoder::Settings settings;
  settings.featuresIn = static_cast<int>(kinds::hyperInt(contents, "feat_in", 128));
  settings.modelWidth = static_cast<int>(kinds::hyperInt(contents, "d_model", 1024));
  settings.channels = static_cast<int>(kinds::hyperInt(contents, "subsampling_conv_channels", 256));
  settings.xscaling = kinds::hyperBool(contents, "xscaling", true);
  settings.maskSubsampling = kinds::hyperBool(contents, "mask_subsampling", true);
  // Only "BDT" and "BTD" are accepted, and anything but "BTD" maps to BDT.
  settings.layout = kinds::hyperChoice(contents, "output_layout", "BDT", {"BDT", "BTD"}) == "BTD"
                        ? FastConformerEncoder::Layout::BTD
                        : FastConformerEncoder::Layout::BDT;
  // Called only to check the value; the result is unused.
  kinds::hyperChoice(contents, "subsampling", "dw_striding", {"dw_striding"});
  // subsample hard-codes three stride-2 stages, which is a factor of 8.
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
  // For example, a width of 1024 with expansion factor 4 gives a feed-forward width of 4096.
  conformer.feedForwardDim =
      settings.modelWidth * kinds::hyperInt(contents, "ff_expansion_factor", 4);
  conformer.convKernel = kinds::hyperInt(contents, "conv_kernel_size", 9);
  conformer.useBias = kinds::hyperBool(contents, "use_bias", true);
  conformer.layerNormEpsilon = static_cast<float>(kinds::hyperNumber(contents, "ln_eps", 1e-5));
  conformer.batchNormEpsilon = static_cast<float>(kinds::hyperNumber(contents, "bn_eps", 1e-5));
  conformer.linearPrecision =
      kinds::hyperChoice(contents, "linear_precision", "float32", {"float32", "int8"}) == "int8"
          ? linalg::Precision::int8
          : linalg::Precision::float32;
  return settings;
}

}  // namespace

std::unique_ptr<Network> FastConformerEncoder::create(const BundleContents& contents,
                                                      const MLModelConfiguration& configuration) {
  // The model must declare mel and melLength as inputs and encoder and encoderLength as outputs,
  // with these types.
  kinds::requireFeatures(contents,
                         {{features::encoder::mel, MLMultiArrayDataType::Float32},
                          {features::encoder::melLength, MLMultiArrayDataType::Int32}},
                         {{features::encoder::encoder, MLMultiArrayDataType::Float32},
                          {features::encoder::encoderLength, MLMultiArrayDataType::Int32}});
  const Settings settings = readSettings(contents);
  const int64_t c = settings.channels;
  auto data = [&](const char* name, std::vector<int64_t> shape) {
    return contents.tensor(name, shape).data;
  };
  // Raw pointers into the bundle's tensors; storage_ keeps them valid for the encoder's lifetime.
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
      .outWeight = data("pre_encode.out.weight", {settings.modelWidth, flatWidth(settings)}),
      .outBias = data("pre_encode.out.bias", {settings.modelWidth})};
  std::shared_ptr<const ConformerLayerStack> layers;
  // With n_layers = 0 the pointer stays null and runLayers does nothing.
  if (settings.layers > 0) {
    layers =
        std::make_shared<const ConformerLayerStack>(contents, settings.conformer, settings.layers);
  }
  // Fetched again as a Tensor because packStacked takes tensors, not raw pointers.
  const Tensor& outWeight =
      contents.tensor("pre_encode.out.weight", {settings.modelWidth, flatWidth(settings)});
  return std::make_unique<FastConformerEncoder>(
      settings, weights,
      Resources{
          .threads = configuration.cpuThreads,
          .storage = contents.storage,
          .layers = std::move(layers),
          .outputProjection = kinds::packStacked({&outWeight}, flatWidth(settings), weights.outBias,
                                                 settings.conformer.linearPrecision)});
}

FastConformerEncoder::FastConformerEncoder(Settings settings, SubsamplingWeights weights,
                                           Resources resources)
    : settings_(settings),
      weights_(weights),
      outputProjection_(std::move(resources.outputProjection)),
      threads_(resources.threads),
      storage_(std::move(resources.storage)),
      layers_(std::move(resources.layers)) {
  // When no packed projection came with the resources, it is packed here from the raw weight
  // pointer.
  if (outputProjection_.outputs() == 0) {
    outputProjection_ = linalg::PackedLinear(
        linalg::ConstMatrixMap(weights.outWeight, settings.modelWidth, flatWidth(settings)),
        weights.outBias, settings.conformer.linearPrecision);
  }
}

// Conv2d(1→C, 3×3, s2) → ReLU → depthwise Conv2d(C, 3×3, s2) → Conv2d(C→C, 1×1) → ReLU →
// depthwise Conv2d(C, 3×3, s2) → Conv2d(C→C, 1×1) → ReLU, with frames at or past the running
// length zeroed after every convolution when masking, so they cannot leak into valid frames.
// Each channel's strided convolutions run row by row in phase layout (see StridedConvolution),
// each depthwise stage fused with the pass before it; the pointwise ones are products.
void FastConformerEncoder::subsample(const Matrix& mel, int64_t& length,
                                     SubsamplingScratch& scratch) const {
  const bool mask = settings_.maskSubsampling;
  const SubsamplingWeights& w = weights_;
  const int64_t channels = settings_.channels;
  const Extents e = extents(mel.rows(), length, mel.cols());
  // Every layout below stores n positions per phase. For example, the mel layout's 8 phases hold
  // up to 8n features and the flat layout holds n.
  const int64_t n = e.freq[3];  // positions per phase at every stage
  const PhaseLayout melLayout{.phases = 8, .length = n, .padded = true};
  const PhaseLayout firstLayout{.phases = 4, .length = n, .padded = true};
  const PhaseLayout productLayout{.phases = 2, .length = n};
  const PhaseLayout secondLayout{.phases = 2, .length = n, .padded = true};
  const PhaseLayout flatLayout{.phases = 1, .length = n};
  // Rows of a stage that hold values: those before the running length when masking, else all.
  const auto validRows = [&](int stage) { return mask ? e.length[stage] : e.time[stage]; };

  // A row of zeros stands in for rows outside a map and for masked rows.
  scratch.zeros.assign(static_cast<size_t>(melLayout.width()), 0.0f);
  scratch.mel.resize(static_cast<size_t>(e.time[0] * melLayout.width()));
  scratch.separable1.resize(static_cast<size_t>(channels * e.time[2] * productLayout.width()));
  scratch.pointwise1.resize(scratch.separable1.size());
  scratch.separable2.resize(static_cast<size_t>(channels * e.time[3] * flatLayout.width()));
  scratch.pointwise2.resize(scratch.separable2.size());
  scratch.flat.resize(e.time[3], channels * n);
  const float* zeros = scratch.zeros.data();
  // Only valid mel rows are split when masking.
  splitMelPhases(mel, validRows(0), melLayout, scratch.mel.data());

  // Stage one: the first convolution and ReLU, row by row, straight into the depthwise one.
  linalg::parallelFor(channels, [&](int64_t begin, int64_t end) {
    // Three row buffers per thread: forStridedRows keeps the rows a 3×3 stride-2 convolution
    // needs.
    std::vector<float> buffers(static_cast<size_t>(3 * firstLayout.width()));
    for (int64_t c = begin; c < end; ++c) {
      const auto firstRow = [&](int64_t r, float* buffer) -> const float* {
        // Rows at or past the stage-1 valid count read as zeros, which masks the first
        // convolution's output.
        if (r >= validRows(1)) return zeros;
        const auto rows =
            strided::window(scratch.mel.data(), validRows(0), melLayout.width(), r, zeros);
        strided::convolveRow(rows, melLayout, w.conv0Weight + 9 * c, w.conv0Bias[c], firstLayout,
                             buffer);
        // ReLU. clearBeyond then zeroes the positions past freq[1], so the next convolution's
        // padding reads zeros.
        ArrayMap(buffer, firstLayout.width()) = ArrayMap(buffer, firstLayout.width()).max(0.0f);
        firstLayout.clearBeyond(buffer, e.freq[1]);
        return buffer;
      };
      float* plane = scratch.separable1.data() + c * e.time[2] * productLayout.width();
      strided::forStridedRows(e.time[1], firstLayout.width(), buffers.data(), zeros, firstRow,
                              [&](int64_t t, const strided::RowWindow& rows) {
                                float* target = plane + t * productLayout.width();
                                // Masked output rows are zeroed rather than computed.
                                if (t >= validRows(2)) {
                                  std::fill_n(target, productLayout.width(), 0.0f);
                                  return;
                                }
                                strided::convolveRow(rows, firstLayout, w.conv2Weight + 9 * c,
                                                     w.conv2Bias[c], productLayout, target);
                              });
    }
  });
  // Mixes channels for every position; conv3's bias and ReLU are applied lazily in stage two.
  pointwise(w.conv3Weight, scratch.separable1, channels, scratch.pointwise1);

  // Stage two: bias, masking and ReLU of the pointwise output, row by row, into the depthwise
  // convolution.
  linalg::parallelFor(channels, [&](int64_t begin, int64_t end) {
    std::vector<float> buffers(static_cast<size_t>(3 * secondLayout.width()));
    for (int64_t c = begin; c < end; ++c) {
      const float* plane = scratch.pointwise1.data() + c * e.time[2] * productLayout.width();
      const auto activatedRow = [&](int64_t r, float* buffer) -> const float* {
        // Masked rows of the pointwise output read as zeros, the same as masking after the
        // pointwise convolution.
        if (r >= validRows(2)) return zeros;
        for (int64_t m = 0; m < productLayout.phases; ++m) {
          const ConstArrayMap source(productLayout.phase(plane + r * productLayout.width(), m), n);
          ArrayMap(secondLayout.phase(buffer, m), n) = (source + w.conv3Bias[c]).max(0.0f);
        }
        secondLayout.clearBeyond(buffer, e.freq[2]);
        return buffer;
      };
      // flatLayout has one phase, so each output row of a channel plane is n floats.
      float* target = scratch.separable2.data() + c * e.time[3] * n;
      strided::forStridedRows(e.time[2], secondLayout.width(), buffers.data(), zeros, activatedRow,
                              [&](int64_t t, const strided::RowWindow& rows) {
                                if (t >= validRows(3)) {
                                  std::fill_n(target + t * n, n, 0.0f);
                                  return;
                                }
                                strided::convolveRow(rows, secondLayout, w.conv5Weight + 9 * c,
                                                     w.conv5Bias[c], flatLayout, target + t * n);
                              });
    }
  });
  // conv6's bias and ReLU are left to the flattening pass below.
  pointwise(w.conv6Weight, scratch.separable2, channels, scratch.pointwise2);

  // Bias, masking and ReLU, flattened to [T, C·F] with feature index c·F + f, the order the
  // output projection was trained on.
  linalg::parallelFor(e.time[3], [&](int64_t begin, int64_t end) {
    for (int64_t t = begin; t < end; ++t) {
      float* row = scratch.flat.row(t).data();
      if (t >= validRows(3)) {
        std::fill_n(row, channels * n, 0.0f);
        continue;
      }
      for (int64_t c = 0; c < channels; ++c) {
        // pointwise2 holds channel c's plane as e.time[3] rows of n floats, so frame t of channel
        // c starts at (c·time + t)·n.
        const ConstArrayMap source(scratch.pointwise2.data() + (c * e.time[3] + t) * n, n);
        ArrayMap(row + c * n, n) = (source + w.conv6Bias[c]).max(0.0f);
      }
    }
  });
  // The caller's length becomes the valid frame count after the three stages.
  length = e.length[3];
}

// The conformer layers run here, on [T × d_model] frames with `length` valid ones.
void FastConformerEncoder::runLayers(Matrix& frames, int32_t length) const {
  if (layers_) layers_->forward(frames.data(), frames.rows(), length);
}

FastConformerEncoder::Output FastConformerEncoder::encode(const Matrix& mel,
                                                          int64_t melLength) const {
  // The mel length is clamped into [0, rows] before subsampling uses it.
  int64_t length = std::clamp<int64_t>(melLength, 0, mel.rows());
  const auto scratch = subsamplingScratch_.lease();
  subsample(mel, length, *scratch);
  const Matrix& flat = scratch->flat;
  Output output;
  output.length = static_cast<int32_t>(length);
  output.frames.resize(flat.rows(), settings_.modelWidth);
  outputProjection_.apply(kinds::constView(flat), kinds::view(output.frames));
  // For example, a width of 1024 scales each value by 32.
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
  // mel must be [1, featuresIn, T].
  if (shape.size() != 3 || shape[0] != 1 || shape[1] != settings_.featuresIn) {
    throw MLError(MLError::Code::shapeMismatch,
                  "The input \"" + std::string(features::encoder::mel) + "\" must have shape [1, " +
                      std::to_string(settings_.featuresIn) + ", T]");
  }
  MLMultiArrayRef melLength = kinds::requireInputOfCount(input, features::encoder::melLength,
                                                         MLMultiArrayDataType::Int32, 1);
  const std::vector<float> values = readFloats(*mel);
  // Viewed as featuresIn × T and transposed, so each row is a time frame as subsample expects.
  const Matrix timeMajor = linalg::ConstMatrixMap(values.data(), shape[1], shape[2]).transpose();

  // linalg work in this call, including the conformer stack, runs with the configured thread
  // count.
  linalg::ThreadScope threads(threads_);
  // Only the first element of melLength is used.
  const Output output = encode(timeMajor, readInt32s(*melLength)[0]);
  const int64_t frames = output.frames.rows();
  const int64_t width = settings_.modelWidth;
  MLMultiArrayRef encoded;
  // BDT writes the [1, width, frames] transpose; BTD copies frames as [1, frames, width].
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

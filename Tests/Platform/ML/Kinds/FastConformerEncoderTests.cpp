/*
 * Checks the FastConformer subsampling front end against a slow reference that writes out each
 * convolution, ReLU, length mask and the final linear projection as plain loops. RandomEncoder
 * draws one seeded set of twelve tensors. It builds the encoder under test from them and runs the
 * reference over the same tensors, so any mismatch comes from the encoder. Further tests check
 * three things: masking keeps frames past the valid length out of valid ones, xscaling multiplies
 * by the square root of the width, and the per-stage length rule holds. The bundle fixture writes
 * the same tensors into a model bundle to test both output layouts and the load errors for missing
 * tensors.
 */
#include "Platform/ML/Kinds/FastConformerEncoder.h"

#include <gtest/gtest.h>

#include <random>

#include "Platform/ML/MLError.h"
#include "Tests/Support/KindFixture.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace {

using mlrt::FastConformerEncoder;
using mlrt::linalg::Matrix;
using nlohmann::json;

// With 16 features the frequency axis shrinks 16 → 8 → 4 → 2 over the three strided stages, so the
// flattened width is 3·2 = 6; the bundle's out.weight shape kChannels * 2 relies on that.
constexpr int kChannels = 3;
constexpr int kFeatures = 16;
constexpr int kWidth = 5;

// A [channels][time][freq] volume for the slow reference.
using Volume = std::vector<std::vector<std::vector<double>>>;

Volume zeros(size_t channels, size_t time, size_t freq) {
  return Volume(channels, std::vector<std::vector<double>>(time, std::vector<double>(freq, 0.0)));
}

// One reference convolution stage: the weight and bias tensors at `index`, a k×k kernel, the
// stride and groups, and whether the stage halves the running length.
struct Stage {
  // Position of the weight tensor in RandomEncoder::tensors; the bias is the tensor right after
  // it.
  int index;
  int kernel;
  int stride;
  // 1 for a full convolution; kChannels for a depthwise one where each output channel reads only
  // its own input channel.
  size_t groups;
  // Set on the stride-2 stages, after which the reference halves the valid length, rounding up.
  bool strided;
};

// PyTorch Conv2d semantics written out directly: kernel k×k, given stride, padding k/2, groups.
Volume conv2d(const Volume& in, const std::vector<float>& weight, const std::vector<float>& bias,
              size_t outChannels, const Stage& stage) {
  const int kernel = stage.kernel;
  const int stride = stage.stride;
  const size_t groups = stage.groups;
  const size_t inPerGroup = in.size() / groups;
  const size_t outPerGroup = outChannels / groups;
  const int pad = kernel / 2;
  // Output size with padding k/2: for k = 3 and stride 2, a length of 37 gives (37 + 2 − 3)/2 + 1
  // = 19; for k = 1 and stride 1 the length is unchanged.
  const size_t time = (in[0].size() + 2 * pad - kernel) / stride + 1;
  const size_t freq = (in[0][0].size() + 2 * pad - kernel) / stride + 1;
  Volume out = zeros(outChannels, time, freq);
  for (size_t o = 0; o < outChannels; ++o) {
    for (size_t t = 0; t < time; ++t) {
      for (size_t f = 0; f < freq; ++f) {
        double sum = bias[o];
        for (size_t i = 0; i < inPerGroup; ++i) {
          // Output channel o belongs to group o / outPerGroup, whose inputs start at
          // group·inPerGroup; in the depthwise stages this reduces to channel o.
          const size_t channel = o / outPerGroup * inPerGroup + i;
          for (int kt = 0; kt < kernel; ++kt) {
            for (int kf = 0; kf < kernel; ++kf) {
              // Signed so that taps landing in the padding can go below zero and be skipped, which
              // equals reading zero padding.
              const long it = static_cast<long>(t * stride) - pad + kt;
              const long jf = static_cast<long>(f * stride) - pad + kf;
              if (it < 0 || jf < 0 || it >= static_cast<long>(in[0].size()) ||
                  jf >= static_cast<long>(in[0][0].size())) {
                continue;
              }
              // Weight laid out [out][in-within-group][kt][kf], the row-major order of a Conv2d
              // weight of shape (out, in/groups, k, k).
              sum +=
                  weight[((o * inPerGroup + i) * kernel + kt) * kernel + kf] * in[channel][it][jf];
            }
          }
        }
        out[o][t][f] = sum;
      }
    }
  }
  return out;
}

void reluInPlace(Volume& v) {
  for (auto& plane : v)
    for (auto& row : plane)
      for (double& x : row) x = std::max(x, 0.0);
}

// Zeros every time row at or past length in all channels; a negative length clears every row, a
// length past the end clears none.
void maskInPlace(Volume& v, int64_t length) {
  for (auto& plane : v)
    for (size_t t = static_cast<size_t>(std::max<int64_t>(length, 0)); t < plane.size(); ++t)
      std::fill(plane[t].begin(), plane[t].end(), 0.0);
}

struct RandomEncoder {
  int features;
  std::vector<std::vector<float>> tensors;  // in SubsamplingWeights order

  explicit RandomEncoder(uint32_t seed, int featuresIn = kFeatures) : features(featuresIn) {
    // Frequency width left after three stride-2 stages, times the channel count: the input width
    // of the output Linear, 6 for 16 features.
    const auto flatWidth = static_cast<size_t>(
        kChannels * FastConformerEncoder::stridedLength(FastConformerEncoder::stridedLength(
                        FastConformerEncoder::stridedLength(features))));
    // A fixed seed makes the tensors reproducible, so RandomEncoder(7) in the bundle tests holds
    // exactly the tensors the fixture writes.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    // 3×3 kernels with one input channel per group take kChannels·9 values, 1×1 pointwise kernels
    // kChannels², followed by the output Linear's weight and bias.
    const std::vector<size_t> sizes = {
        kChannels * 9,         kChannels, kChannels * 9,      kChannels,
        kChannels * kChannels, kChannels, kChannels * 9,      kChannels,
        kChannels * kChannels, kChannels, kWidth * flatWidth, kWidth};
    for (size_t size : sizes) {
      std::vector<float> t(size);
      for (float& x : t) x = value(random);
      tensors.push_back(t);
    }
  }

  FastConformerEncoder encoder(bool mask, bool xscaling = false) const {
    FastConformerEncoder::Settings settings;
    settings.featuresIn = features;
    settings.modelWidth = kWidth;
    settings.channels = kChannels;
    settings.xscaling = xscaling;
    settings.maskSubsampling = mask;
    const auto& t = tensors;
    return FastConformerEncoder(settings,
                                {.conv0Weight = t[0].data(),
                                 .conv0Bias = t[1].data(),
                                 .conv2Weight = t[2].data(),
                                 .conv2Bias = t[3].data(),
                                 .conv3Weight = t[4].data(),
                                 .conv3Bias = t[5].data(),
                                 .conv5Weight = t[6].data(),
                                 .conv5Bias = t[7].data(),
                                 .conv6Weight = t[8].data(),
                                 .conv6Bias = t[9].data(),
                                 .outWeight = t[10].data(),
                                 .outBias = t[11].data()},
                                {.threads = 1});
  }

  // The reference: masked stages as the running length shrinks, flatten c·F + f, output Linear.
  std::vector<std::vector<double>> reference(const Matrix& mel, int64_t length, bool mask) const {
    const auto& t = tensors;
    // The frames × features mel becomes a single input channel with time along the first axis.
    Volume x = zeros(1, mel.rows(), mel.cols());
    for (int64_t i = 0; i < mel.rows(); ++i)
      for (int64_t f = 0; f < mel.cols(); ++f) x[0][i][f] = mel(i, f);
    // Each stage masks with the current length before convolving, then halves the length if
    // strided. The lambda captures length by reference, so the update reaches the next stage.
    auto stage = [&](Volume v, const Stage& s) {
      if (mask) maskInPlace(v, length);
      v = conv2d(v, t[s.index], t[s.index + 1], kChannels, s);
      if (s.strided) length = (length + 1) / 2;
      return v;
    };
    // Stages follow conv.0, conv.2, conv.3, conv.5, conv.6: a full 3×3 stride-2 conv, then two
    // pairs of a depthwise 3×3 stride-2 conv and a pointwise 1×1 conv. ReLU follows the first conv
    // and each pointwise conv.
    x = stage(x, {.index = 0, .kernel = 3, .stride = 2, .groups = 1, .strided = true});
    reluInPlace(x);
    x = stage(x, {.index = 2, .kernel = 3, .stride = 2, .groups = kChannels, .strided = true});
    x = stage(x, {.index = 4, .kernel = 1, .stride = 1, .groups = 1, .strided = false});
    reluInPlace(x);
    x = stage(x, {.index = 6, .kernel = 3, .stride = 2, .groups = kChannels, .strided = true});
    x = stage(x, {.index = 8, .kernel = 1, .stride = 1, .groups = 1, .strided = false});
    // The last mask uses the length after all three halvings, so rows past the output length reach
    // the Linear as zeros and produce only its bias.
    if (mask) maskInPlace(x, length);
    reluInPlace(x);
    const size_t frames = x[0].size();
    const size_t freq = x[0][0].size();
    std::vector<std::vector<double>> out(frames, std::vector<double>(kWidth));
    for (size_t i = 0; i < frames; ++i) {
      for (int d = 0; d < kWidth; ++d) {
        double sum = t[11][d];
        for (size_t c = 0; c < kChannels; ++c)
          for (size_t f = 0; f < freq; ++f)
            sum += t[10][d * kChannels * freq + c * freq + f] * x[c][i][f];
        out[i][d] = sum;
      }
    }
    return out;
  }
};

Matrix randomMel(int64_t frames, uint32_t seed, int features = kFeatures) {
  std::mt19937 random(seed);
  std::normal_distribution<float> value(0.0f, 2.0f);
  Matrix mel(frames, features);
  for (int64_t i = 0; i < mel.size(); ++i) mel.data()[i] = value(random);
  return mel;
}

// Feature counts that are no multiple of 8 leave padding at the end of every stage's rows; 128,
// the usual count, takes the unrolled path.
TEST(FastConformerEncoderTest, SubsamplingMatchesDirectConvolutions) {
  struct Case {
    int64_t frames;
    int64_t length;
    bool mask;
    int features = kFeatures;
  };
  // For {37, 21, true} the valid length runs 21 → 11 → 6 → 3 while the frames run 37 → 19 → 10 →
  // 5; {40, 17, false} has a short length with no masking.
  for (const Case& c : {Case{37, 37, false}, Case{37, 37, true}, Case{37, 21, true},
                        Case{40, 17, false}, Case{1, 1, true}, Case{38, 30, true, 13},
                        Case{23, 23, false, 21}, Case{9, 4, true, 7}, Case{21, 19, true, 128}}) {
    SCOPED_TRACE(testing::Message() << c.frames << "/" << c.length << " mask " << c.mask
                                    << " features " << c.features);
    const RandomEncoder weights(7, c.features);
    const Matrix mel = randomMel(c.frames, 11, c.features);
    const auto output = weights.encoder(c.mask).encode(mel, c.length);
    const auto expected = weights.reference(mel, c.length, c.mask);
    ASSERT_EQ(output.frames.rows(), static_cast<int64_t>(expected.size()));
    // The reported length is halved three times, rounding up, whether or not masking is on: 17
    // gives 9, 5, 3.
    EXPECT_EQ(output.length, (((c.length + 1) / 2 + 1) / 2 + 1) / 2);
    for (size_t i = 0; i < expected.size(); ++i)
      for (int d = 0; d < kWidth; ++d) EXPECT_NEAR(output.frames(i, d), expected[i][d], 1e-4);
  }
}

// With masking, whatever lies past the valid length cannot reach a valid frame.
TEST(FastConformerEncoderTest, MaskingHidesFramesPastTheLength) {
  const RandomEncoder weights(3);
  Matrix clean = randomMel(40, 5);
  // Rows 17 to 39 are zero in clean and 50 in noisy, so the two inputs differ only past the valid
  // length of 17.
  clean.bottomRows(23).setZero();
  Matrix noisy = clean;
  noisy.bottomRows(23).setConstant(50.0f);
  const auto a = weights.encoder(true).encode(clean, 17);
  const auto b = weights.encoder(true).encode(noisy, 17);
  // 17 → 9 → 5 → 3 valid output frames.
  ASSERT_EQ(a.length, 3);
  EXPECT_LT((a.frames.topRows(3) - b.frames.topRows(3)).cwiseAbs().maxCoeff(), 1e-5);
  const auto unmasked = weights.encoder(false).encode(noisy, 17);
  // Without masking the tail does reach the valid frames, which shows that the masked comparison
  // above tests something.
  EXPECT_GT((a.frames.topRows(3) - unmasked.frames.topRows(3)).cwiseAbs().maxCoeff(), 1e-3);
}

TEST(FastConformerEncoderTest, XscalingMultipliesBySquareRootOfTheWidth) {
  const RandomEncoder weights(9);
  const Matrix mel = randomMel(16, 1);
  // A length equal to the frame count masks nothing at any stage (16, 8, 4, 2 on both sides), so
  // only the scaling differs.
  const auto plain = weights.encoder(true).encode(mel, 16);
  const auto scaled = weights.encoder(true, true).encode(mel, 16);
  EXPECT_LT((scaled.frames - plain.frames * std::sqrt(float(kWidth))).cwiseAbs().maxCoeff(), 1e-4);
}

TEST(FastConformerEncoderTest, StageLengths) {
  // Expected values follow (n + 1) / 2: odd lengths round up (3 → 2, 1501 → 751) and zero stays
  // zero.
  const std::pair<int64_t, int64_t> cases[] = {{0, 0}, {1, 1},      {2, 1},
                                               {3, 2}, {1500, 750}, {1501, 751}};
  for (const auto& [in, out] : cases) EXPECT_EQ(FastConformerEncoder::stridedLength(in), out) << in;
}

class FastConformerEncoderBundleTest : public ::testing::Test {
 protected:
  // Writes RandomEncoder(7)'s tensors under pre_encode.* names. layers sets n_layers without
  // adding any layer tensors, and dropOutputWeight leaves out out.weight; the load-failure cases
  // build on both.
  std::filesystem::path write(const std::string& layout, int layers = 0,
                              bool dropOutputWeight = false) {
    const RandomEncoder weights(7);
    const char* names[] = {"conv.0.weight", "conv.0.bias", "conv.2.weight", "conv.2.bias",
                           "conv.3.weight", "conv.3.bias", "conv.5.weight", "conv.5.bias",
                           "conv.6.weight", "conv.6.bias", "out.weight",    "out.bias"};
    const std::vector<std::vector<int64_t>> shapes = {
        {kChannels, 1, 3, 3},         {kChannels}, {kChannels, 1, 3, 3},    {kChannels},
        {kChannels, kChannels, 1, 1}, {kChannels}, {kChannels, 1, 3, 3},    {kChannels},
        {kChannels, kChannels, 1, 1}, {kChannels}, {kWidth, kChannels * 2}, {kWidth}};
    json tensors = json::object();
    for (size_t i = 0; i < shapes.size(); ++i) {
      if (dropOutputWeight && i == 10) continue;
      tensors[std::string("pre_encode.") + names[i]] =
          testsupport::tensor(shapes[i], weights.tensors[i]);
    }
    const std::vector<int64_t> outShape =
        layout == "BDT" ? std::vector<int64_t>{1, kWidth, -1} : std::vector<int64_t>{1, -1, kWidth};
    // The directory name joins layout and layer count, so each bundle one test writes gets its own
    // path.
    return testsupport::writeBundle(
        directory_.path() / (layout + std::to_string(layers) + ".mlmodelc"),
        {.kind = "fastconformer_encoder",
         .inputs = {testsupport::feature("mel", "float32", {1, kFeatures, -1}),
                    testsupport::feature("mel_length", "int32", {1})},
         .outputs = {testsupport::feature("encoder", "float32", outShape),
                     testsupport::feature("encoder_length", "int32", {1})},
         .hyper = {{"feat_in", kFeatures},
                   {"d_model", kWidth},
                   {"n_layers", layers},
                   {"n_heads", 1},
                   {"subsampling_conv_channels", kChannels},
                   {"xscaling", false},
                   {"output_layout", layout}},
         .tensors = tensors});
  }

  testsupport::TemporaryDirectory directory_;
};

TEST_F(FastConformerEncoderBundleTest, BothLayoutsCarryTheSameFrames) {
  const Matrix mel = randomMel(37, 11);
  std::vector<float> bdt(mel.size());  // the preprocessor's [1, features, T]
  // Writing the transpose through a map with features as rows gives the features-by-frames order
  // the mel input declares.
  Eigen::Map<Matrix>(bdt.data(), kFeatures, 37) = mel.transpose();
  mlrt::MLDictionaryFeatureProvider input(
      {{"mel", mlrt::MLFeatureValue::multiArray(testsupport::floatArray({1, kFeatures, 37}, bdt))},
       {"mel_length", mlrt::MLFeatureValue::multiArray(testsupport::int32Array({1}, 30))}});
  // 37 frames give 5 output frames; length 30 gives 15 → 8 → 4.
  const auto expected = RandomEncoder(7).encoder(true).encode(mel, 30);
  for (const std::string layout : {"BDT", "BTD"}) {
    SCOPED_TRACE(layout);
    auto output = testsupport::load(write(layout))->prediction(input);
    auto encoded = output->featureValue("encoder")->multiArrayValue();
    EXPECT_EQ(output->featureValue("encoder_length")->multiArrayValue()->number(0), 4);
    const bool channelsFirst = layout == "BDT";
    EXPECT_EQ(encoded->shape(), channelsFirst ? (std::vector<int64_t>{1, kWidth, 5})
                                              : (std::vector<int64_t>{1, 5, kWidth}));
    const std::vector<float> values = testsupport::floats(encoded);
    for (int64_t t = 0; t < 5; ++t) {
      for (int64_t d = 0; d < kWidth; ++d) {
        // BDT stores element (d, t) at d·5 + t, BTD at t·kWidth + d.
        const float value = channelsFirst ? values[d * 5 + t] : values[t * kWidth + d];
        EXPECT_FLOAT_EQ(value, expected.frames(t, d));
      }
    }
  }
}

TEST_F(FastConformerEncoderBundleTest, LoadFailures) {
  // The error text must name the missing tensor: the one-layer bundle has no layer tensors at all,
  // the other lacks only the output Linear's weight.
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {write("BDT", 1), "layers.0.norm_feed_forward1.weight"},
      {write("BTD", 0, true), "pre_encode.out.weight"}};
  for (const auto& [bundle, fragment] : cases) {
    try {
      testsupport::load(bundle);
      ADD_FAILURE() << bundle;
    } catch (const mlrt::MLError& error) {
      EXPECT_EQ(error.code(), mlrt::MLError::Code::modelLoadFailed);
      EXPECT_NE(std::string(error.what()).find(fragment), std::string::npos) << error.what();
    }
  }
}

}  // namespace

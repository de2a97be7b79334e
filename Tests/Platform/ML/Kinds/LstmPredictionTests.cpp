/*
 * Checks the LSTM prediction network on weights small enough to trace by hand: a three-row
 * embedding, hidden size 2 and up to two layers. step takes a token and the flattened h and c of
 * all layers, rewrites them in place layer by layer, and returns the top layer's h. The tests
 * compare one step with hand-worked values, check layer stacking, the zero blank embedding and
 * token range checks. They then load the same weights from a bundle and run a prediction whose
 * h_out and c_out are backed by its own h_in and c_in arrays.
 */
#include "Platform/ML/Kinds/LstmPrediction.h"

#include <gtest/gtest.h>

#include "Platform/ML/MLError.h"
#include "Tests/Support/KindFixture.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace {

using mlrt::LstmPrediction;
using nlohmann::json;

// Hidden size 2, tokens 0 and 1, blank 2 (its stored row is deliberately not zero).
const std::vector<float> kEmbedding = {1, 0, 0, 1, 5, 5};
// Gate rows i0 i1 f0 f1 g0 g1 o0 o1.
const std::vector<float> kWeightIh0 = {1, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0, -1, 0.5f, 0, 0, 0.5f};
// Only the input-gate rows read h, each at 0.5 on its own unit: 0.5·0.2 = 0.1 and 0.5·(−0.4) =
// −0.2 are added to i.
const std::vector<float> kWeightHh0 = {0.5f, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Forget-gate bias of 1 on both units; with the forget rows of weight_ih at zero, f = σ(1) for
// every token.
const std::vector<float> kBiasIh0 = {0, 0, 1, 1, 0, 0, 0, 0};
// Output-gate bias 0.25, so token 0 gives o = σ([0.5 + 0.25, 0 + 0.25]).
const std::vector<float> kBiasHh0 = {0, 0, 0, 0, 0, 0, 0.25f, 0.25f};
// Layer 2: open-by-half gates, candidate (x0 + x1, x0 − x1).
const std::vector<float> kWeightIh1 = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, -1, 0, 0, 0, 0};
const std::vector<float> kZeros16(16, 0.0f);
const std::vector<float> kZeros8(8, 0.0f);

LstmPrediction makeNetwork(int layers) {
  const LstmPrediction::Settings settings{.embeddingRows = 3,
                                          .blankId = 2,
                                          .hidden = 2,
                                          .layers = layers,
                                          .layout = LstmPrediction::Layout::BDT};
  std::vector<LstmPrediction::LayerWeights> weights = {
      {kWeightIh0.data(), kWeightHh0.data(), kBiasIh0.data(), kBiasHh0.data()},
      {kWeightIh1.data(), kZeros16.data(), kZeros8.data(), kZeros8.data()}};
  // resize(1) drops the second layer's entry, leaving a one-layer network.
  weights.resize(layers);
  return LstmPrediction(settings, kEmbedding.data(), weights);
}

// One step by hand for token 0 (x = [1, 0]) from h = [0.2, −0.4], c = [0.5, −1]:
// i = σ([1.1, −0.2]), f = σ([1, 1]), g = tanh([2, 0]), o = σ([0.75, 0.25]);
// c' = f·c + i·g = [1.0888007, −0.7310586]; h' = o·tanh(c') = [0.5409251, −0.3506365].
TEST(LstmPredictionTest, OneStepMatchesTheHandComputedCell) {
  std::vector<float> h = {0.2f, -0.4f};
  std::vector<float> c = {0.5f, -1.0f};
  // h and c are laid out [layer][unit] and step overwrites them with the new state.
  const std::vector<float> top = makeNetwork(1).step(0, h, c);
  EXPECT_NEAR(c[0], 1.08880072, 1e-6);
  EXPECT_NEAR(c[1], -0.73105858, 1e-6);
  EXPECT_NEAR(h[0], 0.54092509, 1e-6);
  EXPECT_NEAR(h[1], -0.35063654, 1e-6);
  EXPECT_EQ(top, h);
}

// The second layer is fed the first layer's new h; the output is the top layer's h.
TEST(LstmPredictionTest, LayersAreStacked) {
  // The second layer's state sits at indices 2 and 3.
  std::vector<float> h = {0.2f, -0.4f, 0.1f, 0.3f};
  std::vector<float> c = {0.5f, -1.0f, -0.2f, 0.4f};
  const std::vector<float> top = makeNetwork(2).step(0, h, c);
  EXPECT_NEAR(h[0], 0.54092509, 1e-6);
  // From x = [0.5409251, −0.3506365]: g = tanh([0.1902886, 0.8915616]), and c' = 0.5·c + 0.5·g,
  // e.g. 0.5·(−0.2) + 0.5·0.18802 ≈ −0.00599.
  EXPECT_NEAR(c[2], -0.00598772, 1e-6);
  EXPECT_NEAR(c[3], 0.5560821, 1e-6);
  // o·tanh(c') = 0.5·tanh(−0.00598772).
  EXPECT_NEAR(top[0], -0.00299382, 1e-6);
  EXPECT_NEAR(top[1], 0.25253236, 1e-6);
  EXPECT_EQ(top[0], h[2]);
}

TEST(LstmPredictionTest, BlankEmbedsAsZeros) {
  std::vector<float> h = {0.2f, -0.4f};
  std::vector<float> c = {0.5f, -1.0f};
  // Blank id 2 feeds a zero input instead of the stored [5, 5] row, so only the recurrent and bias
  // terms reach the gates.
  makeNetwork(1).step(2, h, c);
  EXPECT_NEAR(c[0], 0.36552929, 1e-6);  // σ(1)·0.5 + σ(0.1)·tanh(0)
  // σ(0.25)·tanh(0.3655293).
  EXPECT_NEAR(h[0], 0.19680397, 1e-6);
}

TEST(LstmPredictionTest, TokensOutsideTheEmbeddingAreRejected) {
  // −1 lies below the range, 3 equals embeddingRows and so is one past the last row.
  for (int64_t token : {-1, 3, 1 << 20}) {
    std::vector<float> h(2), c(2);
    try {
      makeNetwork(1).step(token, h, c);
      ADD_FAILURE() << token;
    } catch (const mlrt::MLError& error) {
      EXPECT_EQ(error.code(), mlrt::MLError::Code::invalidArgument) << token;
    }
  }
}

class LstmPredictionBundleTest : public ::testing::Test {
 protected:
  std::shared_ptr<mlrt::MLModel> load(const std::string& layout) {
    const json tensors = {
        {"prediction.embed.weight", testsupport::tensor({3, 2}, kEmbedding)},
        {"prediction.dec_rnn.lstm.weight_ih_l0", testsupport::tensor({8, 2}, kWeightIh0)},
        {"prediction.dec_rnn.lstm.weight_hh_l0", testsupport::tensor({8, 2}, kWeightHh0)},
        {"prediction.dec_rnn.lstm.bias_ih_l0", testsupport::tensor({8}, kBiasIh0)},
        {"prediction.dec_rnn.lstm.bias_hh_l0", testsupport::tensor({8}, kBiasHh0)},
        {"prediction.dec_rnn.lstm.weight_ih_l1", testsupport::tensor({8, 2}, kWeightIh1)},
        {"prediction.dec_rnn.lstm.weight_hh_l1", testsupport::filled({8, 2}, 0.0f)},
        {"prediction.dec_rnn.lstm.bias_ih_l1", testsupport::filled({8}, 0.0f)},
        {"prediction.dec_rnn.lstm.bias_hh_l1", testsupport::filled({8}, 0.0f)}};
    // A single decoder frame: [1, hidden, 1] for BDT, [1, 1, hidden] for BTD.
    const std::vector<int64_t> decoderShape =
        layout == "BDT" ? std::vector<int64_t>{1, 2, 1} : std::vector<int64_t>{1, 1, 2};
    return testsupport::load(testsupport::writeBundle(
        directory_.path() / (layout + ".mlmodelc"),
        {.kind = "lstm_prediction",
         .inputs = {testsupport::feature("targets", "int32", {1, 1}),
                    testsupport::feature("target_length", "int32", {1}),
                    testsupport::feature("h_in", "float32", {2, 1, 2}),
                    testsupport::feature("c_in", "float32", {2, 1, 2})},
         .outputs = {testsupport::feature("decoder", "float32", decoderShape),
                     testsupport::feature("h_out", "float32", {2, 1, 2}),
                     testsupport::feature("c_out", "float32", {2, 1, 2})},
         .hyper = {{"vocab_size_with_blank", 3},
                   {"blank_id", 2},
                   {"hidden", 2},
                   {"layers", 2},
                   {"output_layout", layout}},
         .tensors = tensors}));
  }

  testsupport::TemporaryDirectory directory_;
};

// The engine backs h_out/c_out with the very h_in/c_in arrays, in its padded layout.
TEST_F(LstmPredictionBundleTest, StateArraysMayBackTheirOwnOutputs) {
  for (const std::string layout : {"BDT", "BTD"}) {
    SCOPED_TRACE(layout);
    auto h = testsupport::alignedFloatArray({2, 1, 2}, {0.2f, -0.4f, 0.1f, 0.3f});
    auto c = testsupport::alignedFloatArray({2, 1, 2}, {0.5f, -1.0f, -0.2f, 0.4f});
    mlrt::MLDictionaryFeatureProvider input(
        {{"targets", mlrt::MLFeatureValue::multiArray(testsupport::int32Array({1, 1}, 0))},
         {"target_length", mlrt::MLFeatureValue::multiArray(testsupport::int32Array({1}, 1))},
         {"h_in", mlrt::MLFeatureValue::multiArray(h)},
         {"c_in", mlrt::MLFeatureValue::multiArray(c)}});
    mlrt::MLPredictionOptions options;
    // h_out and c_out are written into h and c, which also serve as h_in and c_in, so the step has
    // to read its inputs before overwriting them; the values checked below show it does.
    options.outputBackings = {{"h_out", h}, {"c_out", c}};
    auto output = load(layout)->prediction(input, options);
    // The returned h_out is the very array passed as its backing.
    EXPECT_EQ(output->featureValue("h_out")->multiArrayValue(), h);
    const std::vector<float> newH = testsupport::floats(h);
    const std::vector<float> newC = testsupport::floats(c);
    EXPECT_NEAR(newH[0], 0.54092509, 1e-6);
    EXPECT_NEAR(newC[3], 0.5560821, 1e-6);
    auto decoder = output->featureValue("decoder")->multiArrayValue();
    EXPECT_EQ(decoder->shape(),
              layout == "BDT" ? (std::vector<int64_t>{1, 2, 1}) : (std::vector<int64_t>{1, 1, 2}));
    // The decoder output is the top layer's new h, found at indices 2 and 3 of the state.
    EXPECT_EQ(testsupport::floats(decoder), (std::vector<float>{newH[2], newH[3]}));
  }
}

}  // namespace

/*
 * Runs one step of a stacked LSTM prediction network. A token is embedded and passed up through
 * every layer, and the top layer's hidden state becomes the decoder output. create checks the
 * declared features, reads the sizes from the hyper-parameters and resolves the embedding and
 * per-layer weights by name, keeping raw pointers together with the bundle's storage. predict
 * copies the incoming h and c states and advances them through step, which calls cell once per
 * layer. It returns the output along with the new states, so the caller carries the state from one
 * call to the next.
 */
#include "Platform/ML/Kinds/LstmPrediction.h"

#include <cmath>
#include <cstring>

#include "Platform/ML/Kinds/FeatureNames.h"
#include "Platform/ML/Kinds/KindSupport.h"

namespace mlrt {

namespace {

// For large negative x, exp gives infinity and the result is 0, not NaN.
float sigmoid(float x) {
  return 1.0f / (1.0f + std::exp(-x));
}

LstmPrediction::Settings readSettings(const BundleContents& contents) {
  LstmPrediction::Settings settings;
  // The vocabulary size and blank id have no fallback and must be present; hidden and layers
  // default to 640 and 2.
  settings.embeddingRows = static_cast<int>(kinds::hyperInt(contents, "vocab_size_with_blank"));
  settings.blankId = static_cast<int>(kinds::hyperInt(contents, "blank_id"));
  settings.hidden = static_cast<int>(kinds::hyperInt(contents, "hidden", 640));
  settings.layers = static_cast<int>(kinds::hyperInt(contents, "layers", 2));
  // hyperChoice already fails on any value other than BDT or BTD, so this test only has to tell
  // the two apart.
  settings.layout = kinds::hyperChoice(contents, "output_layout", "BDT", {"BDT", "BTD"}) == "BTD"
                        ? LstmPrediction::Layout::BTD
                        : LstmPrediction::Layout::BDT;
  if (settings.embeddingRows <= 0 || settings.hidden <= 0 || settings.layers <= 0) {
    kinds::failLoad(contents, "Invalid prediction network sizes");
  }
  // The blank id must be a row of the embedding table, because step compares in-range tokens
  // against it.
  if (settings.blankId < 0 || settings.blankId >= settings.embeddingRows) {
    kinds::failLoad(contents, "The blank id lies outside the vocabulary");
  }
  return settings;
}

}  // namespace

std::unique_ptr<Network> LstmPrediction::create(const BundleContents& contents,
                                                const MLModelConfiguration& /*configuration*/) {
  // Exactly these features, with these types, must be declared. target_length is required even
  // though predict only checks its size.
  kinds::requireFeatures(contents,
                         {{features::decoder::targets, MLMultiArrayDataType::Int32},
                          {features::decoder::targetLength, MLMultiArrayDataType::Int32},
                          {features::decoder::hIn, MLMultiArrayDataType::Float32},
                          {features::decoder::cIn, MLMultiArrayDataType::Float32}},
                         {{features::decoder::decoder, MLMultiArrayDataType::Float32},
                          {features::decoder::hOut, MLMultiArrayDataType::Float32},
                          {features::decoder::cOut, MLMultiArrayDataType::Float32}});
  const Settings settings = readSettings(contents);
  const int64_t hidden = settings.hidden;
  const float* embedding =
      contents.tensor("prediction.embed.weight", {settings.embeddingRows, hidden}).data;
  std::vector<LayerWeights> layers;
  for (int l = 0; l < settings.layers; ++l) {
    // Names carry the layer index; for example, prediction.dec_rnn.lstm.weight_ih_l1 belongs to
    // the second layer. Every layer's input weights are [4·hidden × hidden], since the embedding
    // and each layer's output are both hidden wide.
    const std::string suffix = "_l" + std::to_string(l);
    auto data = [&](const char* name, std::vector<int64_t> shape) {
      return contents.tensor(std::string("prediction.dec_rnn.lstm.") + name + suffix, shape).data;
    };
    layers.push_back({data("weight_ih", {4 * hidden, hidden}),
                      data("weight_hh", {4 * hidden, hidden}), data("bias_ih", {4 * hidden}),
                      data("bias_hh", {4 * hidden})});
  }
  return std::make_unique<LstmPrediction>(settings, embedding, std::move(layers), contents.storage);
}

LstmPrediction::LstmPrediction(Settings settings, const float* embedding,
                               std::vector<LayerWeights> layers,
                               std::vector<std::shared_ptr<void>> storage)
    : settings_(settings),
      embedding_(embedding),
      layers_(std::move(layers)),
      storage_(std::move(storage)) {}

// Gate rows come in input, forget, candidate, output order, each block hidden rows long. gates
// holds W_ih·x + b_ih and recurrent holds W_hh·h + b_hh, summed per unit. Both products read all
// of h before the loop overwrites it. c[u] is updated first because the new h[u] is built from the
// new c[u].
void LstmPrediction::cell(const LayerWeights& weights, const float* x, float* h, float* c) const {
  const int64_t hidden = settings_.hidden;
  std::vector<float> gates(4 * hidden);
  std::vector<float> recurrent(4 * hidden);
  linalg::gemv(linalg::ConstMatrixMap(weights.weightIh, 4 * hidden, hidden), x, weights.biasIh,
               gates.data());
  linalg::gemv(linalg::ConstMatrixMap(weights.weightHh, 4 * hidden, hidden), h, weights.biasHh,
               recurrent.data());
  for (int64_t u = 0; u < hidden; ++u) {
    const float input = sigmoid(gates[u] + recurrent[u]);
    const float forget = sigmoid(gates[hidden + u] + recurrent[hidden + u]);
    const float candidate = std::tanh(gates[2 * hidden + u] + recurrent[2 * hidden + u]);
    const float output = sigmoid(gates[3 * hidden + u] + recurrent[3 * hidden + u]);
    c[u] = forget * c[u] + input * candidate;
    h[u] = output * std::tanh(c[u]);
  }
}

// h and c hold all layers back to back, layer l at offset l·hidden, and are updated in place. The
// return value is the top layer's new hidden state. With hidden 640, for example, layer 1's state
// is h[640..1279].
std::vector<float> LstmPrediction::step(int64_t token, std::vector<float>& h,
                                        std::vector<float>& c) const {
  // Out-of-range ids are rejected before they are used to index the embedding.
  if (token < 0 || token >= settings_.embeddingRows) {
    throw MLError(MLError::Code::invalidArgument,
                  "Token id " + std::to_string(token) + " lies outside the vocabulary (0 to " +
                      std::to_string(settings_.embeddingRows - 1) + ")");
  }
  const int64_t hidden = settings_.hidden;
  // The blank embeds as zeros whatever its stored row holds: it is the padding symbol.
  std::vector<float> x(hidden, 0.0f);
  if (token != settings_.blankId)
    std::memcpy(x.data(), embedding_ + token * hidden, sizeof(float) * hidden);
  // After each layer, x takes that layer's new hidden state so the next layer reads it as input;
  // after the last layer, x is the output.
  for (size_t l = 0; l < layers_.size(); ++l) {
    float* layerH = h.data() + l * hidden;
    cell(layers_[l], x.data(), layerH, c.data() + l * hidden);
    std::memcpy(x.data(), layerH, sizeof(float) * hidden);
  }
  return x;
}

std::map<std::string, MLMultiArrayRef> LstmPrediction::predict(
    const MLFeatureProvider& input) const {
  using kinds::requireInputOfCount;
  constexpr auto int32 = MLMultiArrayDataType::Int32;
  constexpr auto float32 = MLMultiArrayDataType::Float32;
  // Each state holds layers × hidden floats, for example 2 × 640 = 1280, matching the [layers, 1,
  // hidden] output shape.
  const int64_t stateCount = static_cast<int64_t>(settings_.layers) * settings_.hidden;
  const int64_t token =
      readInt32s(*requireInputOfCount(input, features::decoder::targets, int32, 1))[0];
  // Only checked to hold one int32; its value is not used.
  requireInputOfCount(input, features::decoder::targetLength, int32, 1);
  // Both states are read before anything is written: the outputs may be backed by these arrays.
  std::vector<float> h =
      readFloats(*requireInputOfCount(input, features::decoder::hIn, float32, stateCount));
  std::vector<float> c =
      readFloats(*requireInputOfCount(input, features::decoder::cIn, float32, stateCount));

  // A token out of range throws here, before any output array is made.
  const std::vector<float> top = step(token, h, c);
  const int64_t hidden = settings_.hidden;
  const std::vector<int64_t> stateShape{settings_.layers, 1, hidden};
  // BDT gives [1, hidden, 1] and BTD [1, 1, hidden]. With a single frame, both hold the same
  // hidden floats in the same order, so one copy fills either.
  MLMultiArrayRef decoder =
      kinds::makeFloatOutput(settings_.layout == Layout::BDT ? std::vector<int64_t>{1, hidden, 1}
                                                             : std::vector<int64_t>{1, 1, hidden});
  MLMultiArrayRef hOut = kinds::makeFloatOutput(stateShape);
  MLMultiArrayRef cOut = kinds::makeFloatOutput(stateShape);
  std::memcpy(kinds::floatData(decoder), top.data(), sizeof(float) * hidden);
  std::memcpy(kinds::floatData(hOut), h.data(), sizeof(float) * stateCount);
  std::memcpy(kinds::floatData(cOut), c.data(), sizeof(float) * stateCount);
  return {{features::decoder::decoder, decoder},
          {features::decoder::hOut, hOut},
          {features::decoder::cOut, cOut}};
}

}  // namespace mlrt

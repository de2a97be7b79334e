/*
 * Builds the tone test model by hand. Fixed weights make the encoder turn each of 15 pure tones
 * into 0/1 onset, presence, continuation and offset features. A two-layer LSTM remembers the
 * latest two tokens, and a joint uses rule units to pick tokens and duration classes from those
 * features. writeToneModel validates the word table, gives each token a code slot, and writes the
 * four bundles plus a vocabulary; toneTensors returns the same weights without writing them.
 * synthesize and randomToneWordSequence produce audio and word sequences whose expected tokens
 * follow the timing the joint rules encode, and reject token ids that recur too soon.
 */
#include "Tests/Support/ToneModel.h"

#include "Tests/Support/BundleFixture.h"

#include <cmath>
#include <fstream>
#include <map>
#include <numbers>
#include <random>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace testsupport {

namespace {

using nlohmann::json;

constexpr int kModelWidth = 1024;
constexpr int kPredictionWidth = 640;
constexpr int kJointWidth = 640;
constexpr int kMelBins = 128;
// Channels of the subsampling convolutions; only channels 0 to 3 ever receive a non-zero weight.
constexpr int kChannels = 8;
// Duration classes 0 to 4; the joint's output rows are the token ids up to blank, followed by
// these.
constexpr int kDurations = 5;
// Code slots per memory half: LSTM units 0..63 hold the latest token, 64..127 the one before.
constexpr int kSlots = 64;
constexpr float kToneAmplitude = 0.3f;
// The tone sits 320 samples early so that every analysis window the encoder samples (centres
// 640·i, ±200 samples) lies wholly inside or wholly outside it.
constexpr int kToneShift = 320;

// Encoder output dimensions (per tone class q): onset, present, continuation; then the sum of
// offsets and "nothing present". Dimensions 64..127 hold the complements of 0..63.
constexpr int kOnsetDim = 0;
constexpr int kPresentDim = 16;
constexpr int kContinuationDim = 32;
constexpr int kOffsetDim = 48;
constexpr int kSilenceDim = 49;
constexpr int kPatternDims = 64;

// The prediction network's code value for the latest token (≈ 0.7597); the joint rescales it to 1.
constexpr float kCodeScale = 1.31637f;
// A rule unit's output when all its conditions hold.
constexpr float kRuleOutput = 0.5f;

// A tensor written as a fill value plus explicit entries, so a bundle stays a few KB of JSON.
class SparseTensor {
 public:
  explicit SparseTensor(std::vector<int64_t> shape, float fill = 0.0f)
      : tensor_{std::move(shape), fill, {}} {}

  // Row-major flat index, checked per axis; for example, shape {8, 1, 3, 3} with index {1, 0, 1,
  // 1} gives ((1·1 + 0)·3 + 1)·3 + 1 = 13. An index shorter than the shape makes at() throw
  // std::out_of_range; setting the same element again overwrites it.
  void set(const std::vector<int64_t>& index, float value) {
    const auto& shape = tensor_.shape;
    int64_t flat = 0;
    for (size_t axis = 0; axis < shape.size(); ++axis) {
      if (index.at(axis) < 0 || index[axis] >= shape[axis]) {
        throw std::invalid_argument("Tone model tensor index out of range");
      }
      flat = flat * shape[axis] + index[axis];
    }
    tensor_.entries[flat] = value;
  }

  const ToneTensor& tensor() const { return tensor_; }

  // Entries go out as [flat index, value] pairs in the container's order; the key is left out when
  // there are none, so an all-fill tensor is just its dtype, shape and fill.
  json toJson() const {
    json entries = json::array();
    for (const auto& [index, value] : tensor_.entries) entries.push_back({index, value});
    json tensor = {{"dtype", "float32"}, {"shape", tensor_.shape}, {"fill", tensor_.fill}};
    if (!entries.empty()) tensor["entries"] = entries;
    return tensor;
  }

 private:
  ToneTensor tensor_;
};

using Tensors = std::map<std::string, SparseTensor>;

std::map<std::string, ToneTensor> plainTensors(const Tensors& tensors) {
  std::map<std::string, ToneTensor> plain;
  for (const auto& [name, tensor] : tensors) plain.emplace(name, tensor.tensor());
  return plain;
}

void writeText(const std::filesystem::path& file, const std::string& text) {
  // Truncates any earlier file; a failed write shows when flush leaves the stream failed.
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream << text;
  if (!stream.flush()) throw std::runtime_error("Cannot write " + file.string());
}

json tensorsJson(const Tensors& tensors) {
  json result = json::object();
  for (const auto& [name, tensor] : tensors) result[name] = tensor.toJson();
  return result;
}

std::vector<int64_t> layoutShape(ToneLayout layout, int64_t width, int64_t frames) {
  return layout == ToneLayout::BDT ? std::vector<int64_t>{1, width, frames}
                                   : std::vector<int64_t>{1, frames, width};
}

void writePreprocessor(const std::filesystem::path& bundle) {
  // Real settings except normalisation: per-feature z-scoring would rescale each bin by its own
  // spread and leave the hand-set classifier without a fixed margin.
  const json hyper = {{"sample_rate", kToneSampleRate},
                      {"n_fft", 512},
                      {"win_length", 400},
                      {"hop_length", 160},
                      {"features", kMelBins},
                      {"lowfreq", 0.0},
                      {"highfreq", 8000.0},
                      {"preemph", 0.97},
                      {"preemph_mask", true},
                      {"log_zero_guard_value", std::ldexp(1.0, -24)},
                      {"normalize", "none"},
                      {"stft_pad_mode", "constant"},
                      {"length_formula", "floor"},
                      {"pad_to", 0}};
  // The bundle carries an empty tensors object, so only the hyper-parameters above describe it.
  writeBundle(bundle, {.kind = "mel_preprocessor",
                       .inputs = {feature("audio_signal", "float32", {1, -1}),
                                  feature("audio_length", "int32", {1})},
                       .outputs = {feature("mel", "float32", {1, kMelBins, -1}),
                                   feature("mel_length", "int32", {1})},
                       .hyper = hyper,
                       .tensors = tensorsJson({})});
}

// Subsampling that turns each tone class q (mel bin 8q, encoder frequency position q) into 0/1
// onset, presence, continuation and offset detectors; see the weight notes in the header.
void addSubsampling(Tensors& t) {
  const int64_t c = kChannels;
  SparseTensor conv0({c, 1, 3, 3}), conv0Bias({c});
  conv0.set({0, 0, 1, 1}, 0.5f);  // ReLU((X + 6) / 2) and ReLU((X + 6) / 2 − 1) of log-mel X
  conv0.set({1, 0, 1, 1}, 0.5f);
  // Biases 3 and 2 give 0.5·X + 3 and 0.5·X + 2; conv3 subtracts the second ReLU from the first,
  // which clamps (X + 6)/2 into [0, 1]: X = −6 gives 0, X = −5 gives 0.5, and X = −4 or more gives
  // 1.
  conv0Bias.set({0}, 3.0f);
  conv0Bias.set({1}, 2.0f);
  SparseTensor conv2({c, 1, 3, 3});
  // Centre taps of 1 pass both channels through this layer unchanged.
  conv2.set({0, 0, 1, 1}, 1.0f);
  conv2.set({1, 0, 1, 1}, 1.0f);
  SparseTensor conv3({c, c, 1, 1});  // p = clamp((X + 6) / 2, 0, 1) in both channels
  for (int64_t out : {0, 1}) {
    conv3.set({out, 0, 0, 0}, 1.0f);
    conv3.set({out, 1, 0, 0}, -1.0f);
  }
  SparseTensor conv5({c, 1, 3, 3});  // δ = p(now) − p(half a frame earlier); p(now)
  conv5.set({0, 0, 1, 1}, 1.0f);
  // Tap {0, 1} sits one row before the centre tap {1, 1}, so channel 0 subtracts the earlier p
  // from the current one.
  conv5.set({0, 0, 0, 1}, -1.0f);
  conv5.set({1, 0, 1, 1}, 1.0f);
  SparseTensor conv6({c, c, 1, 1}), conv6Bias({c});
  conv6.set({0, 0, 0, 0}, 1.0f);  // onset = δ
  conv6.set({1, 1, 0, 0}, 1.0f);  // present = p
  conv6.set({2, 1, 0, 0}, 2.0f);  // continuation = 2p − δ − 1
  conv6.set({2, 0, 0, 0}, -1.0f);
  // While a tone is held (p = 1, δ = 0) continuation is 2 − 0 − 1 = 1; at the onset (p = 1, δ = 1)
  // it is 0, and in silence it is −1.
  conv6Bias.set({2}, -1.0f);
  conv6.set({3, 0, 0, 0}, -1.0f);  // offset = −δ
  t.emplace("pre_encode.conv.0.weight", conv0);
  t.emplace("pre_encode.conv.0.bias", conv0Bias);
  t.emplace("pre_encode.conv.2.weight", conv2);
  t.emplace("pre_encode.conv.2.bias", SparseTensor({c}));
  t.emplace("pre_encode.conv.3.weight", conv3);
  t.emplace("pre_encode.conv.3.bias", SparseTensor({c}));
  t.emplace("pre_encode.conv.5.weight", conv5);
  t.emplace("pre_encode.conv.5.bias", SparseTensor({c}));
  t.emplace("pre_encode.conv.6.weight", conv6);
  t.emplace("pre_encode.conv.6.bias", conv6Bias);

  // Flattened index channel·16 + position. Every frame ends up with exactly 64 ones among 1024
  // values thanks to the complement dimensions, which keeps a layer norm's statistics constant.
  const int64_t flat = c * 16;
  // Rows 0..63 read the detectors, row 64 + d is 1 minus row d through negated weights and bias 1
  // − bias, and rows 128..1023 stay zero.
  SparseTensor out({kModelWidth, flat}), outBias({kModelWidth});
  std::vector<std::map<int64_t, float>> rows(kPatternDims);
  // Class q sits at position q of each channel: onset row q, presence row 16 + q, continuation row
  // 32 + q; the offset row sums channel 3 over all positions, and the silence row is 1 minus the
  // summed presence.
  for (int q = 0; q < 16; ++q) {
    rows[kOnsetDim + q][0 * 16 + q] = 1.0f;
    rows[kPresentDim + q][1 * 16 + q] = 1.0f;
    rows[kContinuationDim + q][2 * 16 + q] = 1.0f;
    rows[kOffsetDim][3 * 16 + q] = 1.0f;
    rows[kSilenceDim][1 * 16 + q] = -1.0f;
  }
  // Rows 50..63 have no weights, so they stay 0 and their complements stay 1; for example, with no
  // tone present, row 49 is 1 and row 113 is 0.
  for (int64_t dim = 0; dim < kPatternDims; ++dim) {
    const float bias = dim == kSilenceDim ? 1.0f : 0.0f;
    if (bias != 0.0f) outBias.set({dim}, bias);
    outBias.set({kPatternDims + dim}, 1.0f - bias);
    for (const auto& [column, weight] : rows[dim]) {
      out.set({dim, column}, weight);
      out.set({kPatternDims + dim, column}, -weight);
    }
  }
  t.emplace("pre_encode.out.weight", out);
  t.emplace("pre_encode.out.bias", outBias);
}

// A conformer layer whose branches all add exactly zero, and whose final norm maps the 0/1
// patterns (mean 1/16, variance 15/256 at every frame) back onto themselves.
void addIdentityLayer(Tensors& t, int layer) {
  const int64_t d = kModelWidth;
  const int64_t heads = 8;
  const std::string p = "layers." + std::to_string(layer) + ".";
  // Registers an all-zero tensor under the layer's prefix; ones registers a length-d tensor of
  // ones.
  auto zeros = [&](const std::string& name, std::vector<int64_t> shape) {
    t.emplace(p + name, SparseTensor(std::move(shape)));
  };
  auto ones = [&](const std::string& name) { t.emplace(p + name, SparseTensor({d}, 1.0f)); };
  for (const char* norm :
       {"norm_feed_forward1", "norm_self_att", "norm_conv", "norm_feed_forward2"}) {
    ones(std::string(norm) + ".weight");
    zeros(std::string(norm) + ".bias", {d});
  }
  // With every weight and bias zero, each feed-forward branch outputs 0 whatever the activation
  // between its layers.
  for (const char* ff : {"feed_forward1", "feed_forward2"}) {
    zeros(std::string(ff) + ".linear1.weight", {4 * d, d});
    zeros(std::string(ff) + ".linear1.bias", {4 * d});
    zeros(std::string(ff) + ".linear2.weight", {d, 4 * d});
    zeros(std::string(ff) + ".linear2.bias", {d});
  }
  // Zero value and output projections with zero biases make the attention branch add 0.
  for (const char* linear : {"linear_q", "linear_k", "linear_v", "linear_out"}) {
    zeros(std::string("self_attn.") + linear + ".weight", {d, d});
    zeros(std::string("self_attn.") + linear + ".bias", {d});
  }
  zeros("self_attn.linear_pos.weight", {d, d});
  zeros("self_attn.pos_bias_u", {heads, d / heads});
  zeros("self_attn.pos_bias_v", {heads, d / heads});
  // A zero pointwise_conv2 weight and bias make the convolution branch add 0; the batch norm gets
  // mean 0 and variance 1, so it passes values through apart from the epsilon.
  zeros("conv.pointwise_conv1.weight", {2 * d, d, 1});
  zeros("conv.pointwise_conv1.bias", {2 * d});
  zeros("conv.depthwise_conv.weight", {d, 1, 9});
  zeros("conv.depthwise_conv.bias", {d});
  ones("conv.batch_norm.weight");
  zeros("conv.batch_norm.bias", {d});
  zeros("conv.batch_norm.running_mean", {d});
  ones("conv.batch_norm.running_var");
  zeros("conv.pointwise_conv2.weight", {d, d, 1});
  zeros("conv.pointwise_conv2.bias", {d});
  // A layer norm with weight √(15/256 + 1e-5) ≈ 0.2421 and bias 1/16 undoes its own normalisation
  // for such a frame: a 1 becomes (1 − 0.0625) / 0.2421 ≈ 3.873, then 3.873 · 0.2421 + 0.0625 = 1.
  const double mean = static_cast<double>(kPatternDims) / d;
  const double variance = mean - mean * mean;
  t.emplace(p + "norm_out.weight",
            SparseTensor({d}, static_cast<float>(std::sqrt(variance + 1e-5))));
  t.emplace(p + "norm_out.bias", SparseTensor({d}, static_cast<float>(mean)));
}

// nLayers identity layers follow the subsampling; checkedWords allows only 0 or 1.
Tensors encoderTensors(const ToneModelSpec& toneModel) {
  Tensors tensors;
  addSubsampling(tensors);
  for (int layer = 0; layer < toneModel.nLayers; ++layer) addIdentityLayer(tensors, layer);
  return tensors;
}

void writeEncoder(const std::filesystem::path& bundle, const ToneModelSpec& toneModel) {
  const Tensors tensors = encoderTensors(toneModel);
  // int8Layers changes only the linear_precision hyper-parameter; the weights are the same.
  const json hyper = {{"feat_in", kMelBins},
                      {"d_model", kModelWidth},
                      {"n_layers", toneModel.nLayers},
                      {"n_heads", 8},
                      {"ff_expansion_factor", 4},
                      {"conv_kernel_size", 9},
                      {"subsampling", "dw_striding"},
                      {"subsampling_factor", 8},
                      {"subsampling_conv_channels", kChannels},
                      {"xscaling", false},
                      {"use_bias", true},
                      {"untie_biases", true},
                      {"pos_emb_max_len", 5000},
                      {"ln_eps", 1e-5},
                      {"bn_eps", 1e-5},
                      {"mask_subsampling", true},
                      {"output_layout", toneModel.encoderLayout == ToneLayout::BDT ? "BDT" : "BTD"},
                      {"linear_precision", toneModel.int8Layers ? "int8" : "float32"}};
  writeBundle(bundle, {.kind = "fastconformer_encoder",
                       .inputs = {feature("mel", "float32", {1, kMelBins, -1}),
                                  feature("mel_length", "int32", {1})},
                       .outputs = {feature("encoder", "float32",
                                           layoutShape(toneModel.encoderLayout, kModelWidth, -1)),
                                   feature("encoder_length", "int32", {1})},
                       .hyper = hyper,
                       .tensors = tensorsJson(tensors)});
}

// Each used token id gets one "slot" of the prediction network's code, in table order.
std::map<int, int> tokenSlots(const std::vector<ToneWord>& words) {
  std::map<int, int> slots;
  for (const ToneWord& word : words) {
    for (const ToneToken& token : word.tokens) {
      // emplace's second field is false for a repeated id. Slots are numbered in first-seen order:
      // in the default table, ids 101..128 get slots 0..27 and the last word's id gets slot 28.
      if (!slots.emplace(token.id, static_cast<int>(slots.size())).second) {
        throw std::invalid_argument("Tone word table repeats token id " + std::to_string(token.id));
      }
    }
  }
  // 64 slots are all that one memory half holds.
  if (slots.size() > kSlots) throw std::invalid_argument("Tone word table uses over 64 tokens");
  return slots;
}

// Two LSTM layers that remember the latest token (units 0..63) and the one before (64..127):
// saturated input/output gates, closed forget gates, one-hot candidates.
Tensors decoderTensors(const ToneModelSpec& toneModel, const std::map<int, int>& slots) {
  const int64_t h = kPredictionWidth;
  // One embedding row per id up to and including blank; each used id is a one-hot at its slot, and
  // every other row, blank included, is all zero.
  const int64_t rows = toneBlankId(toneModel.version) + 1;
  Tensors t;
  SparseTensor embedding({rows, h});
  for (const auto& [id, slot] : slots) embedding.set({id, slot}, 1.0f);
  t.emplace("prediction.embed.weight", embedding);
  for (int layer = 0; layer < 2; ++layer) {
    const std::string suffix = "_l" + std::to_string(layer);
    // Rows are split into four gate blocks of h each, as labelled below: input, forget, candidate
    // at 2h, output at 3h.
    SparseTensor weightIh({4 * h, h}), weightHh({4 * h, h}), biasIh({4 * h});
    // With input and output gates near 1 and the forget gate near 0, each of units 0..127 holds
    // tanh(tanh(candidate)) and keeps nothing in its cell, so what it remembers arrives only
    // through the recurrent weights.
    for (int64_t u = 0; u < 2 * kSlots; ++u) {
      biasIh.set({u}, 20.0f);                              // input gate open
      biasIh.set({h + u}, -20.0f);                         // forget gate closed
      biasIh.set({3 * h + u}, 20.0f);                      // output gate open
      if (layer == 1) weightIh.set({2 * h + u, u}, 4.0f);  // pass-through
    }
    // In layer 0, candidate s takes 3 times the one-hot input, giving tanh(tanh(3)) ≈ 0.759 for
    // the latest token, and candidate 64 + s takes 4 times last step's unit s, so it holds the
    // token before. Layer 1 copies all 128 units with gain 4, which lands near the ≈ 0.7597 that
    // kCodeScale rescales.
    for (int64_t s = 0; layer == 0 && s < kSlots; ++s) {
      weightIh.set({2 * h + s, s}, 3.0f);           // latest token
      weightHh.set({2 * h + kSlots + s, s}, 4.0f);  // previous step's latest token
    }
    t.emplace("prediction.dec_rnn.lstm.weight_ih" + suffix, weightIh);
    t.emplace("prediction.dec_rnn.lstm.weight_hh" + suffix, weightHh);
    t.emplace("prediction.dec_rnn.lstm.bias_ih" + suffix, biasIh);
    t.emplace("prediction.dec_rnn.lstm.bias_hh" + suffix, SparseTensor({4 * h}));
  }
  return t;
}

void writeDecoder(const std::filesystem::path& bundle, const ToneModelSpec& toneModel,
                  const std::map<int, int>& slots) {
  const int64_t h = kPredictionWidth;
  const int64_t rows = toneBlankId(toneModel.version) + 1;
  const Tensors t = decoderTensors(toneModel, slots);
  const json hyper = {
      {"vocab_size_with_blank", rows},
      {"blank_id", toneBlankId(toneModel.version)},
      {"hidden", h},
      {"layers", 2},
      {"output_layout", toneModel.decoderLayout == ToneLayout::BDT ? "BDT" : "BTD"}};
  writeBundle(
      bundle,
      {.kind = "lstm_prediction",
       .inputs = {feature("targets", "int32", {1, 1}), feature("target_length", "int32", {1}),
                  feature("h_in", "float32", {2, 1, h}), feature("c_in", "float32", {2, 1, h})},
       .outputs = {feature("decoder", "float32", layoutShape(toneModel.decoderLayout, h, 1)),
                   feature("h_out", "float32", {2, 1, h}), feature("c_out", "float32", {2, 1, h})},
       .hyper = hyper,
       .tensors = tensorsJson(t)});
}

// The joint's rule units: unit r outputs ReLU(Σ conditions − (n − 0.5)), i.e. 0.5 when all n
// binary conditions hold and 0 otherwise; each adds fixed amounts to token and duration logits.
class JointRules {
 public:
  // Output rows are ids 0..blank, then duration classes 0..4 at blank + 1 + class; all biases
  // start at −10.
  explicit JointRules(int blank)
      : blank_(blank),
        enc_({kJointWidth, kModelWidth}),
        encBias_({kJointWidth}),
        pred_({kJointWidth, kPredictionWidth}),
        out_({blank + 1 + kDurations, kJointWidth}),
        outBias_({blank + 1 + kDurations}, -10.0f) {
    outBias_.set({blank}, 10.0f);      // blank wins by default ...
    outBias_.set({blank + 1}, 10.0f);  // ... with duration class 0
  }

  // Adds a unit; returns its index for the effects.
  int unit(const std::vector<int>& encoderDims, const std::vector<int>& codeDims) {
    if (units_ == kJointWidth) throw std::invalid_argument("Tone joint has no unit left");
    const int r = units_++;
    for (int dim : encoderDims) enc_.set({r, dim}, 1.0f);
    // Code dims get kCodeScale, so a held token's ≈ 0.7597 counts as about 1, like a 0/1 encoder
    // dim.
    for (int dim : codeDims) pred_.set({r, dim}, kCodeScale);
    const auto conditions = encoderDims.size() + codeDims.size();
    // Bias −(n − 0.5): with n = 2 conditions both true the unit gives 2 − 1.5 = 0.5; with one
    // false it gives at most −0.5, which the ReLU clips to 0.
    encBias_.set({r}, -(static_cast<float>(conditions) - 0.5f));
    return r;
  }
  // Weights are amount / 0.5, so a firing unit adds exactly amount to the logit.
  void token(int r, int id, float amount) { out_.set({id, r}, amount / kRuleOutput); }
  void duration(int r, int durationClass, float amount) {
    out_.set({blank_ + 1 + durationClass, r}, amount / kRuleOutput);
  }

  void addTo(Tensors& t) const {
    t.emplace("enc.weight", enc_);
    t.emplace("enc.bias", encBias_);
    t.emplace("pred.weight", pred_);
    t.emplace("pred.bias", SparseTensor({kJointWidth}));
    t.emplace("joint_net.2.weight", out_);
    t.emplace("joint_net.2.bias", outBias_);
  }

 private:
  int blank_;
  int units_ = 0;
  SparseTensor enc_, encBias_, pred_, out_, outBias_;
};

void addWordRules(JointRules& rules, int q, const ToneWord& word, const std::map<int, int>& slots) {
  const auto& tokens = word.tokens;
  const size_t length = tokens.size();
  // Fires at any onset of class q, whatever the history, and votes +40 for the first token, whose
  // logit becomes −10 + 40 = 30 against blank's 10. The duration vote goes to the word's class for
  // a one-token word, and otherwise to class 0 (then 10 + 40 = 50).
  const int first = rules.unit({kOnsetDim + q}, {});
  rules.token(first, tokens[0].id, 40.0f);
  rules.duration(first, length == 1 ? word.duration : 0, 40.0f);
  if (length >= 2) {  // at the onset again, after the first token
    // Fires together with the first rule once the first token is the latest one. Token logits:
    // first id −10 + 40 − 40 = −10, second id −10 + 40 = 30, so the second token wins.
    const int second = rules.unit({kOnsetDim + q}, {slots.at(tokens[0].id)});
    rules.token(second, tokens[1].id, 40.0f);
    rules.token(second, tokens[0].id, -40.0f);
    if (length == 2) {
      // For a two-token word, class 0 ends at 10 + 40 − 80 = −30 and the word's class at −10 + 80
      // = 70.
      rules.duration(second, word.duration, 80.0f);
      rules.duration(second, 0, -80.0f);
    }
  }
  if (length == 3) {  // one frame later, after the first two tokens
    // Needs continuation of class q, with the second token latest and the first token before it (a
    // slot in the upper half).
    const int third = rules.unit({kContinuationDim + q},
                                 {slots.at(tokens[1].id), kSlots + slots.at(tokens[0].id)});
    rules.token(third, tokens[2].id, 40.0f);
    rules.duration(third, word.duration, 40.0f);
  }
}

Tensors jointTensors(const ToneModelSpec& toneModel, const std::vector<ToneWord>& words,
                     const std::map<int, int>& slots) {
  JointRules rules(toneBlankId(toneModel.version));
  // Class q uses table entry q − 1. The default table makes 15 first-token, 9 second-token and 5
  // third-token units, plus the offset unit: 30 of 640.
  for (int q = 1; q <= kToneClasses; ++q) addWordRules(rules, q, words[q - 1], slots);
  const int offset = rules.unit({kOffsetDim}, {});  // blank skips the word's first silent frame
  // Blank still wins the token because nothing votes for one, and duration class 2 reaches 30
  // against class 0's 10.
  rules.duration(offset, 2, 40.0f);
  Tensors tensors;
  rules.addTo(tensors);
  return tensors;
}

void writeJoint(const std::filesystem::path& bundle, const ToneModelSpec& toneModel,
                const std::vector<ToneWord>& words, const std::map<int, int>& slots) {
  const int blank = toneBlankId(toneModel.version);
  const Tensors tensors = jointTensors(toneModel, words, slots);
  const json hyper = {{"enc_hidden", kModelWidth},           {"pred_hidden", kPredictionWidth},
                      {"joint_hidden", kJointWidth},         {"activation", "relu"},
                      {"num_classes_with_blank", blank + 1}, {"num_durations", kDurations}};
  writeBundle(bundle, {.kind = "tdt_joint",
                       .inputs = {feature("encoder_step", "float32", {1, kModelWidth, 1}),
                                  feature("decoder_step", "float32", {1, kPredictionWidth, 1})},
                       .outputs = {feature("token_id", "int32", {1, 1, 1}),
                                   feature("token_prob", "float32", {1, 1, 1}),
                                   feature("duration", "int32", {1, 1, 1})},
                       .hyper = hyper,
                       .tensors = tensorsJson(tensors)});
}

void validateWords(const std::vector<ToneWord>& words, int blank) {
  if (words.size() != kToneClasses) throw std::invalid_argument("Tone word table needs 15 words");
  for (const ToneWord& word : words) {
    if (word.tokens.empty() || word.tokens.size() > 3) {
      throw std::invalid_argument("A tone word has 1 to 3 tokens");
    }
    // Classes 1..4: the rules use class 0 between tokens of one word, and 4 is the highest of the
    // kDurations classes.
    if (word.duration < 1 || word.duration > 4) {
      throw std::invalid_argument("A tone word's duration class is 1 to 4");
    }
    for (const ToneToken& token : word.tokens) {
      // Ids must lie strictly between 0 and blank, so every id has an embedding row and an output
      // row below blank.
      if (token.id <= 0 || token.id >= blank) {
        throw std::invalid_argument("Tone token id " + std::to_string(token.id) + " out of range");
      }
    }
  }
}

// Maps each id, as a decimal string, to its piece; dump(1) indents by one space.
void writeVocabulary(const std::filesystem::path& file, const std::vector<ToneWord>& words) {
  json vocabulary = json::object();
  for (const ToneWord& word : words) {
    for (const ToneToken& token : word.tokens) vocabulary[std::to_string(token.id)] = token.piece;
  }
  writeText(file, vocabulary.dump(1));
}

void appendWordTokens(const ToneWord& word, int onset, std::vector<ExpectedToken>& tokens) {
  for (size_t i = 0; i < word.tokens.size(); ++i) {
    // The first two tokens share the onset frame and a third comes one frame later, matching the
    // frames at which the joint rules fire.
    tokens.push_back({word.tokens[i].id, onset + (i == 2 ? 1 : 0)});
  }
}

// True when an earlier token has the same id and its frame lies at most kToneRecurrenceFrames
// before this one.
bool recursTooSoon(const std::vector<ExpectedToken>& earlier, const ExpectedToken& token) {
  for (const ExpectedToken& previous : earlier) {
    if (previous.tokenId == token.tokenId &&
        token.frame - previous.frame <= kToneRecurrenceFrames) {
      return true;
    }
  }
  return false;
}

}  // namespace

int toneBlankId(ToneModelVersion version) {
  return version == ToneModelVersion::v3 ? 8192 : 1024;
}

double toneFrequency(int toneClass) {
  if (toneClass < 1 || toneClass > kToneClasses) throw std::invalid_argument("No such tone class");
  // Slaney mel scale: linear below 1 kHz, logarithmic above; 130 equally spaced points up to 8 kHz.
  const double linearStep = 200.0 / 3.0;
  // linearStep is Hz per mel below 1 kHz, so 1 kHz sits at mel 15; each of the next 27 mels
  // multiplies the frequency by 6.4^(1/27), so 6.4 kHz sits at mel 42.
  const double logStep = std::log(6.4) / 27.0;
  const double logStartMel = 1000.0 / linearStep;
  const double topMel = logStartMel + std::log(8.0) / logStep;
  // Point 8q + 1 of 130 equally spaced points from 0 to topMel (≈ 45.25, i.e. 8 kHz) is the centre
  // of mel bin 8q. Example: q = 1 gives mel ≈ 45.25 · 9 / 129 ≈ 3.157, below 15, so the frequency
  // is 3.157 · 200/3 ≈ 210 Hz.
  const double mel = topMel * (8 * toneClass + 1) / (kMelBins + 1);
  return mel < logStartMel ? mel * linearStep : 1000.0 * std::exp(logStep * (mel - logStartMel));
}

std::vector<ToneWord> defaultToneWords(ToneModelVersion version) {
  // Each entry is a word's tokens (id, piece) and its duration class; only the last word's id
  // differs between versions.
  const int period = version == ToneModelVersion::v3 ? 7883 : 129;
  return {{{{101, "\u2581one"}}, 1},
          {{{102, "\u2581two"}}, 2},
          {{{103, "\u2581three"}}, 3},
          {{{104, "\u2581four"}}, 4},
          {{{105, "\u2581fi"}, {106, "ve"}}, 1},
          {{{107, "\u2581si"}, {108, "x"}}, 2},
          {{{109, "\u2581se"}, {110, "ven"}}, 4},
          {{{111, "\u2581e"}, {112, "igh"}, {113, "t"}}, 1},
          {{{114, "\u2581n"}, {115, "in"}, {116, "e"}}, 2},
          {{{117, "\u2581t"}, {118, "e"}, {119, "n"}}, 3},
          {{{120, "\u2581ele"}, {121, "ve"}, {122, "n"}}, 4},
          {{{123, "\u2581twelve"}}, 2},
          {{{124, "\u2581thir"}, {125, "teen"}}, 3},
          {{{126, "\u2581four"}, {127, "te"}, {128, "en"}}, 2},
          {{{period, "."}}, 1}};
}

namespace {

std::vector<ToneWord> checkedWords(const ToneModelSpec& toneModel) {
  // Only 0 or 1 layers are allowed; an empty words table means the default for the version.
  if (toneModel.nLayers < 0 || toneModel.nLayers > 1)
    throw std::invalid_argument("Tone model has 0 or 1 layers");
  std::vector<ToneWord> words =
      toneModel.words.empty() ? defaultToneWords(toneModel.version) : toneModel.words;
  validateWords(words, toneBlankId(toneModel.version));
  return words;
}

}  // namespace

ToneTensors toneTensors(const ToneModelSpec& toneModel) {
  const std::vector<ToneWord> words = checkedWords(toneModel);
  const std::map<int, int> slots = tokenSlots(words);
  // The same weights that writeToneModel writes, without the preprocessor, which has none.
  return {plainTensors(encoderTensors(toneModel)), plainTensors(decoderTensors(toneModel, slots)),
          plainTensors(jointTensors(toneModel, words, slots))};
}

void writeToneModel(const ToneModelSpec& toneModel, const std::filesystem::path& folder) {
  const std::vector<ToneWord> words = checkedWords(toneModel);
  const std::map<int, int> slots = tokenSlots(words);
  // Validation and slot assignment above throw before any folder or file exists.
  std::filesystem::create_directories(folder);
  // These bundle and vocabulary file names are the ones toneAsrModels loads.
  writePreprocessor(folder / "Preprocessor.mlmodelc");
  writeEncoder(folder / "Encoder.mlmodelc", toneModel);
  writeDecoder(folder / "Decoder.mlmodelc", toneModel, slots);
  writeJoint(folder / "JointDecision.mlmodelc", toneModel, words, slots);
  writeVocabulary(folder / "parakeet_vocab.json", words);
}

bool keepsRecurrenceRule(const std::vector<ExpectedToken>& tokens) {
  for (size_t i = 0; i < tokens.size(); ++i) {
    // Checks each token against all tokens before it in list order, quadratic in the count.
    const std::vector<ExpectedToken> earlier(tokens.begin(), tokens.begin() + i);
    if (recursTooSoon(earlier, tokens[i])) return false;
  }
  return true;
}

ToneUtterance synthesize(const std::vector<ToneWord>& table, const std::vector<int>& words,
                         const std::vector<int>& gaps, const ToneSynthesisOptions& options) {
  if (table.size() != kToneClasses) throw std::invalid_argument("Tone word table needs 15 words");
  // Exactly one gap between neighbours; no words with no gaps is also accepted.
  if (gaps.size() + 1 != words.size() && !(words.empty() && gaps.empty())) {
    throw std::invalid_argument("One gap is needed between each two words");
  }
  if (options.firstOnset < 1 || options.trailingFrames < kToneMinimumTrailingFrames) {
    throw std::invalid_argument(
        "Tone audio needs a silent first frame and 6 silent frames at the end");
  }
  ToneUtterance utterance;
  int onset = options.firstOnset;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] < 1 || words[i] > kToneClasses) throw std::invalid_argument("No such tone class");
    if (i > 0) {
      if (gaps[i - 1] < kToneMinimumGap)
        throw std::invalid_argument("Words need 2 silent frames between them");
      // Word i starts kToneWordFrames + gap frames after word i − 1; for word length W the onsets
      // run 1, 1 + W + g0, 1 + 2W + g0 + g1, and so on.
      onset += kToneWordFrames + gaps[i - 1];
    }
    utterance.onsets.push_back(onset);
    appendWordTokens(table[words[i] - 1], onset, utterance.tokens);
  }
  if (!options.allowRecurrence && !keepsRecurrenceRule(utterance.tokens)) {
    throw std::invalid_argument("A token id recurs within 14 encoder frames");
  }
  // The audio runs to the last word's end (or to the first onset when there are no words), plus
  // the trailing silent frames.
  const int lastFrame = words.empty() ? options.firstOnset : onset + kToneWordFrames;
  utterance.samples.assign(
      static_cast<size_t>(lastFrame + options.trailingFrames) * kToneSamplesPerFrame, 0.0f);
  for (size_t i = 0; i < words.size(); ++i) {
    const double frequency = toneFrequency(words[i]);
    // Each tone starts kToneShift samples before its onset frame and lasts kToneWordFrames frames;
    // its phase restarts at 0 for every word.
    const int64_t start =
        static_cast<int64_t>(utterance.onsets[i]) * kToneSamplesPerFrame - kToneShift;
    for (int64_t n = 0; n < kToneWordFrames * kToneSamplesPerFrame; ++n) {
      const double phase = 2.0 * std::numbers::pi * frequency * n / kToneSampleRate;
      utterance.samples[start + n] = kToneAmplitude * static_cast<float>(std::sin(phase));
    }
  }
  return utterance;
}

ToneWordSequence randomToneWordSequence(uint32_t seed, int wordCount,
                                        const std::vector<ToneWord>& table, ToneGapRange gaps) {
  const int minGap = gaps.minGap;
  const int maxGap = gaps.maxGap;
  if (minGap < kToneMinimumGap || maxGap < minGap) throw std::invalid_argument("Invalid gap range");
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pickClass(1, kToneClasses);
  std::uniform_int_distribution<int> pickGap(minGap, maxGap);
  ToneWordSequence sequence;
  std::vector<ExpectedToken> tokens;
  int onset = 1;
  for (int i = 0; i < wordCount; ++i) {
    // The first word goes at onset 1 and records no gap; each later word draws a gap in [minGap,
    // maxGap].
    int gap = i == 0 ? 0 : pickGap(random);
    for (int attempt = 0;; ++attempt) {
      const int candidateOnset = i == 0 ? onset : onset + kToneWordFrames + gap;
      // A fresh class is drawn on every attempt, and it is rejected when any of its tokens would
      // recur too soon after the tokens already placed.
      const int word = pickClass(random);
      std::vector<ExpectedToken> added;
      appendWordTokens(table.at(word - 1), candidateOnset, added);
      bool fits = true;
      for (const ExpectedToken& token : added) fits = fits && !recursTooSoon(tokens, token);
      if (fits) {
        tokens.insert(tokens.end(), added.begin(), added.end());
        sequence.words.push_back(word);
        if (i > 0) sequence.gaps.push_back(gap);
        onset = candidateOnset;
        break;
      }
      // Every 16th failed attempt widens the gap by one, so a recorded gap can exceed maxGap.
      if (attempt % 16 == 15) ++gap;  // a longer pause always makes room eventually
    }
  }
  return sequence;
}

}  // namespace testsupport

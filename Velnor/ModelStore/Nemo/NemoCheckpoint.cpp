/*
 * Reads a .nemo checkpoint without loading its weights. NemoCheckpoint::read opens the outer tar
 * and parses model_config.yaml. It then opens the PyTorch zip inside model_weights.ckpt, checks
 * and unpickles its data.pkl, and reads the tokenizer's vocabulary. Last, TensorMapper turns each
 * pickled tensor into a NemoTensor holding its absolute byte offset in the file. ExpectedKeys
 * builds, from the configuration alone, every state-dict key with the shape it must have, and the
 * mapper checks the pickle against that map in both directions. Each member read whole passes a
 * size limit first, and any disagreement throws NemoImportError naming what disagrees.
 */
#include "Velnor/ModelStore/Nemo/NemoCheckpoint.h"

#include <zlib.h>

#include <map>
#include <optional>
#include <set>

#include "Velnor/ModelStore/Nemo/TarArchive.h"
#include "Velnor/ModelStore/Nemo/TokenizerVocabulary.h"
#include "Velnor/ModelStore/NemoImportError.h"

namespace velnor::nemo {

// Product of the sizes. An empty shape (a scalar) gives 1, any zero size gives 0, and [4, 3] gives
// 12.
std::uint64_t NemoTensor::elements() const {
  std::uint64_t count = 1;
  for (std::int64_t size : shape) count *= static_cast<std::uint64_t>(size);
  return count;
}

// Walks the axes from last to first, expecting the strides of a packed row-major layout: for shape
// [2, 3], axis 1 must have stride 1 and axis 0 stride 3. An axis of size 1 is never stepped along,
// so its stride is not checked, and it multiplies the expected stride by 1.
bool NemoTensor::contiguous() const {
  std::int64_t expected = 1;
  for (std::size_t axis = shape.size(); axis-- > 0;) {
    if (shape[axis] != 1 && stride[axis] != expected) return false;
    expected *= shape[axis];
  }
  return true;
}

// Sums the elements of every mapped tensor; keys the mapper skipped are not counted.
std::int64_t NemoCheckpoint::parameterCount() const {
  std::int64_t count = 0;
  for (const NemoTensor& tensor : tensors_) count += static_cast<std::int64_t>(tensor.elements());
  return count;
}

namespace {

// Each member the import reads whole is read only after its size passed these, set far above
// what a checkpoint holds (a full-size Parakeet state dict pickles to some 130 kB).
constexpr std::uint64_t kMaxConfigBytes = NemoConfig::maxBytes;
// 8 MiB. The pickle holds only the state dict's structure; the weights lie in the data/ records,
// which are located by offset and never read here.
constexpr std::uint64_t kMaxPickleBytes = std::uint64_t{8} << 20;
constexpr std::uint64_t kMaxTokenizerBytes = TokenizerVocabulary::maxModelBytes;

using Shape = std::vector<std::int64_t>;

// Renders a shape for messages: {2, 3} gives "[2, 3]" and an empty shape gives "[]".
std::string shapeText(const Shape& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    text += (i ? ", " : "") + std::to_string(shape[i]);
  }
  return text + "]";
}

// One expected key: the network it feeds, the name that network knows it by, the shape the
// configuration implies, and whether the checkpoint may lack it.
struct Expected {
  NemoNetwork network;
  std::string name;
  Shape shape;
  bool optional = false;
};

// The keys the networks read, with the shapes the configuration implies.
class ExpectedKeys {
 public:
  // Each call adds its own keys to one map, keyed by the checkpoint's names. The stored name drops
  // the module prefix, except that both joint_net.1 and joint_net.2 are stored as joint_net.2.
  explicit ExpectedKeys(const NemoConfig& config) {
    addPreprocessor(config);
    addEncoder(config, config.encoder.useBias);
    addDecoder(config);
    addJoint(config);
  }

  const std::map<std::string, Expected>& keys() const { return keys_; }

 private:
  void add(NemoNetwork network, const std::string& prefix, const std::string& name, Shape shape,
           bool optional = false) {
    keys_[prefix + name] = {network, name, std::move(shape), optional};
  }

  void addPreprocessor(const NemoConfig& config) {
    const auto& p = config.preprocessor;
    const std::string prefix = "preprocessor.featurizer.";
    // Both can be computed from the configuration when a checkpoint lacks them.
    add(NemoNetwork::preprocessor, prefix, "window", {p.windowLength}, true);
    // A mel filterbank of features × (n_fft/2 + 1) bins: n_fft 512 with 80 features gives [1, 80,
    // 257].
    add(NemoNetwork::preprocessor, prefix, "fb", {1, p.features, p.fftSize / 2 + 1}, true);
  }

  void addEncoder(const NemoConfig& config, bool useBias) {
    const auto& e = config.encoder;
    const std::int64_t c = e.subsamplingChannels;
    const std::int64_t d = e.modelWidth;
    // Each stride-2 stage rounds up. 80 features go to 40, 20 and then 10, so with 256 channels
    // flat is 2560, the input width of pre_encode.out.
    auto halved = [](std::int64_t length) { return (length + 1) / 2; };
    const std::int64_t flat = c * halved(halved(halved(e.featuresIn)));
    auto conv = [&](const std::string& name, Shape shape) {
      add(NemoNetwork::encoder, "encoder.", "pre_encode." + name + ".weight", std::move(shape));
      add(NemoNetwork::encoder, "encoder.", "pre_encode." + name + ".bias", {c});
    };
    // Five convolutions, each with a bias of c: 3×3 filters with one input channel each at conv.0,
    // conv.2 and conv.5, and 1×1 pointwise filters at conv.3 and conv.6.
    conv("conv.0", {c, 1, 3, 3});
    conv("conv.2", {c, 1, 3, 3});
    conv("conv.3", {c, c, 1, 1});
    conv("conv.5", {c, 1, 3, 3});
    conv("conv.6", {c, c, 1, 1});
    add(NemoNetwork::encoder, "encoder.", "pre_encode.out.weight", {d, flat});
    add(NemoNetwork::encoder, "encoder.", "pre_encode.out.bias", {d});
    for (int layer = 0; layer < e.layers; ++layer) addLayer(config, layer, useBias);
  }

  void addLayer(const NemoConfig& config, int layer, bool useBias) {
    const auto& e = config.encoder;
    const std::int64_t d = e.modelWidth;
    // ff is the hidden width of both feed-forward blocks: d_model 1024 with expansion 4 gives
    // 4096.
    const std::int64_t ff = d * e.feedForwardExpansion;
    const std::string p = "layers." + std::to_string(layer) + ".";
    auto tensor = [&](const std::string& name, Shape shape) {
      add(NemoNetwork::encoder, "encoder.", p + name, std::move(shape));
    };
    // When a bias is asked for, it takes the weight's first dimension, its output count.
    auto linear = [&](const std::string& name, Shape weight, bool bias) {
      const std::int64_t out = weight[0];
      tensor(name + ".weight", std::move(weight));
      if (bias) tensor(name + ".bias", {out});
    };
    for (const char* norm :
         {"norm_feed_forward1", "norm_self_att", "norm_conv", "norm_feed_forward2", "norm_out"}) {
      tensor(std::string(norm) + ".weight", {d});
      tensor(std::string(norm) + ".bias", {d});
    }
    for (const char* ff_ : {"feed_forward1", "feed_forward2"}) {
      linear(std::string(ff_) + ".linear1", {ff, d}, useBias);
      linear(std::string(ff_) + ".linear2", {d, ff}, useBias);
    }
    for (const char* projection : {"linear_q", "linear_k", "linear_v", "linear_out"}) {
      linear(std::string("self_attn.") + projection, {d, d}, useBias);
    }
    // linear_pos never has a bias, whatever use_bias says.
    linear("self_attn.linear_pos", {d, d}, false);
    // One bias row per head, d/heads wide; readEncoder has already refused a d_model that the
    // heads do not divide.
    tensor("self_attn.pos_bias_u", {e.heads, d / e.heads});
    tensor("self_attn.pos_bias_v", {e.heads, d / e.heads});
    linear("conv.pointwise_conv1", {2 * d, d, 1}, useBias);
    linear("conv.depthwise_conv", {d, 1, e.convolutionKernel}, useBias);
    // The batch-norm weight, bias and running statistics are required whatever use_bias says.
    for (const char* statistic : {"weight", "bias", "running_mean", "running_var"}) {
      tensor(std::string("conv.batch_norm.") + statistic, {d});
    }
    linear("conv.pointwise_conv2", {d, d, 1}, useBias);
  }

  void addDecoder(const NemoConfig& config) {
    const std::int64_t h = config.decoder.hidden;
    const std::string prefix = "decoder.";
    // One row more than the vocabulary: vocab_size 1024 gives 1025 rows of h.
    add(NemoNetwork::decoder, prefix, "prediction.embed.weight",
        {config.decoder.vocabularySize + 1, h});
    for (int layer = 0; layer < config.decoder.layers; ++layer) {
      const std::string lstm = "prediction.dec_rnn.lstm.";
      const std::string suffix = "_l" + std::to_string(layer);
      // The 4 × h rows hold the LSTM's four gates, and both matrices take h-wide inputs.
      add(NemoNetwork::decoder, prefix, lstm + "weight_ih" + suffix, {4 * h, h});
      add(NemoNetwork::decoder, prefix, lstm + "weight_hh" + suffix, {4 * h, h});
      add(NemoNetwork::decoder, prefix, lstm + "bias_ih" + suffix, {4 * h});
      add(NemoNetwork::decoder, prefix, lstm + "bias_hh" + suffix, {4 * h});
    }
  }

  void addJoint(const NemoConfig& config) {
    const auto& j = config.joint;
    // The tokens, one more, and the extra outputs: 1024 tokens with 5 extra outputs give 1030.
    const std::int64_t outputs = config.decoder.vocabularySize + 1 + j.extraOutputs;
    add(NemoNetwork::joint, "joint.", "enc.weight", {j.hidden, j.encoderHidden});
    add(NemoNetwork::joint, "joint.", "enc.bias", {j.hidden});
    add(NemoNetwork::joint, "joint.", "pred.weight", {j.hidden, j.predictionHidden});
    add(NemoNetwork::joint, "joint.", "pred.bias", {j.hidden});
    // joint_net is [activation, dropout, Linear], or [activation, Linear] without dropout.
    for (const char* layer : {"joint_net.1", "joint_net.2"}) {
      // Both positions are optional here and stored under the name joint_net.2; checkJointOutput
      // later requires exactly one of them, weight and bias.
      keys_[std::string("joint.") + layer + ".weight"] = {
          NemoNetwork::joint, "joint_net.2.weight", {outputs, j.hidden}, true};
      keys_[std::string("joint.") + layer + ".bias"] = {
          NemoNetwork::joint, "joint_net.2.bias", {outputs}, true};
    }
  }

  std::map<std::string, Expected> keys_;
};

// Keys that are accepted but never mapped: the batch-norm step counters and encoder.pos_enc.pe.
bool ignoredKey(const std::string& key) {
  return key.ends_with(".num_batches_tracked") || key == "encoder.pos_enc.pe";
}

// The declared size is compared with limit before any byte is read, so an oversized member is
// refused without being loaded.
std::string readMember(const ByteSource& source, const TarMember& member, std::uint64_t limit,
                       const std::string& label) {
  if (member.data.size > limit) {
    throw NemoImportError::malformedFile(label + " is larger than " + std::to_string(limit) +
                                         " bytes");
  }
  return source.read(member.data.offset, static_cast<std::size_t>(member.data.size));
}

const TarMember& requireMember(const TarArchive& archive, const std::string& name) {
  const TarMember* member = archive.find(name);
  if (member == nullptr) {
    throw NemoImportError::malformedFile("the .nemo archive has no " + name);
  }
  return *member;
}

// The configured name is tried first. If it is empty or not in the archive, the archive must hold
// exactly one member whose name ends in tokenizer.model. Two such members are refused. None is
// reported as missing, naming the configured file if there was one.
const TarMember& tokenizerMember(const TarArchive& archive, const NemoConfig& config) {
  if (!config.tokenizerModel.empty()) {
    if (const TarMember* named = archive.find(config.tokenizerModel)) return *named;
  }
  const TarMember* found = nullptr;
  for (const TarMember& member : archive.members()) {
    if (!member.name.ends_with("tokenizer.model")) continue;
    if (found != nullptr) {
      throw NemoImportError::unsupportedModel(
          "the .nemo archive holds several tokenizer models and its configuration names none "
          "of them");
    }
    found = &member;
  }
  if (found == nullptr) {
    throw NemoImportError::malformedFile(
        "the .nemo archive has no tokenizer model" +
        (config.tokenizerModel.empty() ? std::string()
                                       : " (the configuration names " +
                                             NemoImportError::quoted(config.tokenizerModel) + ")"));
  }
  return *found;
}

// The piece count must equal decoder.vocab_size and, when the configuration lists labels, their
// count too.
std::vector<std::string> readVocabulary(const ByteSource& source, const TarArchive& archive,
                                        const NemoConfig& config) {
  const TarMember& member = tokenizerMember(archive, config);
  std::vector<std::string> vocabulary = TokenizerVocabulary::read(
      readMember(source, member, kMaxTokenizerBytes, "the tokenizer model"));
  const auto count = static_cast<std::int64_t>(vocabulary.size());
  if (count != config.decoder.vocabularySize) {
    throw NemoImportError::unsupportedModel("the tokenizer has " + std::to_string(count) +
                                            " pieces but decoder.vocab_size is " +
                                            std::to_string(config.decoder.vocabularySize));
  }
  if (config.joint.labels && static_cast<std::int64_t>(*config.joint.labels) != count) {
    throw NemoImportError::unsupportedModel("the tokenizer has " + std::to_string(count) +
                                            " pieces but the configuration lists " +
                                            std::to_string(*config.joint.labels) + " labels");
  }
  return vocabulary;
}

// data.pkl is size-limited, read whole and compared with the CRC-32 the zip records for it before
// it is unpickled, so a damaged pickle is refused here.
PickledStateDict readStateDict(const ByteSource& source, const TorchZipArchive& zip) {
  const ZipRecord* pickle = zip.find("data.pkl");
  if (pickle == nullptr) throw NemoImportError::malformedFile("model_weights.ckpt has no data.pkl");
  if (pickle->data.size > kMaxPickleBytes) {
    throw NemoImportError::malformedFile("model_weights.ckpt's data.pkl is larger than " +
                                         std::to_string(kMaxPickleBytes) + " bytes");
  }
  const std::string bytes =
      source.read(pickle->data.offset, static_cast<std::size_t>(pickle->data.size));
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  if (crc != pickle->crc32) {
    throw NemoImportError::malformedFile(
        "model_weights.ckpt's data.pkl does not match its checksum: the file is damaged");
  }
  // A byteorder record is optional; when present it must hold exactly "little". A record over 16
  // bytes is refused without being read.
  if (const ZipRecord* order = zip.find("byteorder")) {
    if (order->data.size > 16 ||
        source.read(order->data.offset, static_cast<std::size_t>(order->data.size)) != "little") {
      throw NemoImportError::unsupportedModel("model_weights.ckpt is not stored little-endian");
    }
  }
  return StateDictPickle::read(bytes);
}

// Checks that the biases of the encoder's layers agree with encoder.use_bias, naming the first
// that does not.
void checkBiases(const NemoConfig& config, const std::set<std::string>& keys) {
  // With no layers there are no layer biases to compare.
  if (config.encoder.layers == 0) return;
  // Only layer 0's first linear bias is probed; a mismatch in other layers surfaces later as an
  // unexpected or missing key.
  const std::string probe = "encoder.layers.0.feed_forward1.linear1.bias";
  const bool present = keys.contains(probe);
  if (present == config.encoder.useBias) return;
  throw NemoImportError::unsupportedModel(
      present ? "model_config.yaml sets encoder.use_bias to false, but the checkpoint has " + probe
              : "model_config.yaml sets encoder.use_bias to true (or leaves it out), but the "
                "checkpoint has no " +
                    probe);
}

class TensorMapper {
 public:
  // Keeps references to config, stateDict and zip, so these must outlive the mapper; read creates
  // it and uses it within one expression.
  TensorMapper(const NemoConfig& config, const PickledStateDict& stateDict,
               const TorchZipArchive& zip)
      : config_(config), expected_(config), stateDict_(stateDict), zip_(zip) {}

  std::vector<NemoTensor> map() {
    std::vector<NemoTensor> tensors;
    std::set<std::string> present;
    for (const PickledTensor& tensor : stateDict_.tensors) present.insert(tensor.name);
    // Biases that disagree with the configuration would otherwise read as unexpected or
    // missing keys; named as what they are.
    checkBiases(config_, present);
    for (const PickledTensor& tensor : stateDict_.tensors) {
      // The storage record is checked for every tensor, ignored keys included, before the key is
      // looked at. A bad record therefore fails even under a key that is then dropped.
      const std::uint64_t offset = absoluteOffset(tensor);
      if (ignoredKey(tensor.name)) continue;
      const auto found = expected_.keys().find(tensor.name);
      if (found == expected_.keys().end()) {
        throw NemoImportError::unsupportedModel("the checkpoint has the unexpected key " +
                                                NemoImportError::quoted(tensor.name));
      }
      tensors.push_back(mapped(tensor, found->second, offset));
    }
    // Missing keys are reported only after every present tensor has mapped. The std::map iterates
    // in key order, so the alphabetically first missing required key is named.
    for (const auto& [key, expected] : expected_.keys()) {
      if (!expected.optional && !present.contains(key)) {
        throw NemoImportError::unsupportedModel("the checkpoint has no " + key);
      }
    }
    // The joint's output layer was optional in both positions above, so which one is present is
    // settled here.
    checkJointOutput(present);
    return tensors;
  }

 private:
  // Where the tensor's first element lies in the file; its storage's record must hold exactly
  // the storage's elements.
  std::uint64_t absoluteOffset(const PickledTensor& tensor) const {
    // The record must hold exactly elements × element size bytes: 1000 elements of 4 bytes need a
    // record of 4000. The result is the record's start plus the element offset in bytes, so
    // element 10 of a record starting at byte 5000 lies at 5040.
    const PickledStorage& storage = stateDict_.storages[tensor.storage];
    const ZipRecord* record = zip_.find("data/" + storage.key);
    if (record == nullptr) {
      throw NemoImportError::malformedFile("model_weights.ckpt has no record for the storage " +
                                           NemoImportError::quoted(storage.key) + " of " +
                                           NemoImportError::quoted(tensor.name));
    }
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(storage.elements, elementBytes(storage.type), &bytes) ||
        bytes != record->data.size) {
      throw NemoImportError::malformedFile("model_weights.ckpt's record data/" + storage.key +
                                           " holds " + std::to_string(record->data.size) +
                                           " bytes, not the " + std::to_string(storage.elements) +
                                           " " + storageTypeName(storage.type) +
                                           " values its storage has");
    }
    // The offset lies inside the storage (the pickle reader checked it), so this cannot overflow.
    return record->data.offset + tensor.offset * elementBytes(storage.type);
  }

  NemoTensor mapped(const PickledTensor& tensor, const Expected& expected,
                    std::uint64_t offset) const {
    const StorageType type = stateDict_.storages[tensor.storage].type;
    // Integer storages are refused even when the shape matches.
    if (type == StorageType::int64) {
      throw NemoImportError::unsupportedModel(tensor.name + " holds integers, not weights");
    }
    // Shapes must match exactly. Strides are kept as stored, so a strided view passes here and its
    // layout is left to NemoTensor::contiguous.
    if (tensor.shape != expected.shape) {
      throw NemoImportError::unsupportedModel(
          tensor.name + " has the shape " + shapeText(tensor.shape) +
          ", but the configuration implies " + shapeText(expected.shape));
    }
    return {expected.network, tensor.name,   expected.name, type,
            tensor.shape,     tensor.stride, offset};
  }

  static void checkJointOutput(const std::set<std::string>& present) {
    // Both weights present are refused. With neither, joint_net.2 is taken and reported missing.
    // With one, its bias must be present too.
    const bool one = present.contains("joint.joint_net.1.weight");
    const bool two = present.contains("joint.joint_net.2.weight");
    if (one && two) {
      throw NemoImportError::unsupportedModel(
          "the checkpoint has both joint.joint_net.1 and joint.joint_net.2");
    }
    const std::string layer = one ? "joint.joint_net.1" : "joint.joint_net.2";
    for (const char* part : {".weight", ".bias"}) {
      if (!present.contains(layer + part)) {
        throw NemoImportError::unsupportedModel("the checkpoint has no " + layer + part);
      }
    }
  }

  const NemoConfig& config_;
  ExpectedKeys expected_;
  const PickledStateDict& stateDict_;
  const TorchZipArchive& zip_;
};

}  // namespace

// The configuration is parsed before the vocabulary, which is checked against decoder.vocab_size,
// and before the mapper, whose expected keys come from it. The state dict is read and checksummed
// before any tensor is mapped.
NemoCheckpoint NemoCheckpoint::read(const ByteSource& source) {
  const TarArchive archive = TarArchive::read(source);
  NemoCheckpoint checkpoint;
  checkpoint.fileSize_ = source.size();
  checkpoint.config_ = NemoConfig::parse(readMember(
      source, requireMember(archive, "model_config.yaml"), kMaxConfigBytes, "model_config.yaml"));
  const TarMember& weights = requireMember(archive, "model_weights.ckpt");
  const TorchZipArchive zip = TorchZipArchive::read(source, weights.data, "model_weights.ckpt");
  const PickledStateDict stateDict = readStateDict(source, zip);
  checkpoint.vocabulary_ = readVocabulary(source, archive, checkpoint.config_);
  checkpoint.tensors_ = TensorMapper(checkpoint.config_, stateDict, zip).map();
  // Every record of the weights' zip is kept, not only those the mapped tensors use.
  checkpoint.records_ = zip.records();
  return checkpoint;
}

}  // namespace velnor::nemo

/*
 * Parses model_config.yaml into a NemoConfig, refusing every setting the runtime cannot compute.
 * parseDocument bounds the text's size and, in a first pass over the parser's events, its number
 * of values, before yaml-cpp builds the tree. Tree reads values by dotted path, follows ${…}
 * interpolations and converts them strictly. One reader per section fills the configuration,
 * taking NeMo's default for absent keys and refusing other values, and checkAgreement then
 * compares the sizes that several sections, or the engine, state.
 */
#include "Velnor/ModelStore/Nemo/NemoConfig.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/parser.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "Velnor/ASR/ASRConstants.h"
#include "Velnor/ModelStore/NemoImportError.h"

namespace velnor::nemo {

namespace {

// A full-size Parakeet configuration has a few hundred values; yaml-cpp keeps some 500 bytes of
// memory for each.
constexpr std::size_t kMaxValues = std::size_t{1} << 16;
// A chain of interpolations is followed for at most this many links before it is refused as
// circular.
constexpr int kMaxInterpolations = 8;
// 1 << 20 is 1048576. Every size and sample count is bounded by it, which also keeps them within
// int.
constexpr int kMaxSize = 1 << 20;  // no size of a network comes near it

// Every refusal goes through here, so each message starts with the file's name and throws
// unsupportedModel.
[[noreturn]] void refuse(const std::string& detail) {
  throw NemoImportError::unsupportedModel("model_config.yaml " + detail);
}

// Reads values by dotted path ("encoder.d_model") from the parsed document. OmegaConf may leave
// interpolations such as "${model_defaults.enc_hidden}" in the file; those are followed.
class Tree {
 public:
  explicit Tree(YAML::Node root) : root_(std::move(root)) {}

  // find follows interpolations, so has and hasValue see the value that a reference leads to.
  YAML::Node find(const std::string& path) const { return resolve(lookup(root_, path), path); }
  // has is true for a key written as null, hasValue is not; the readers with a fallback therefore
  // treat null like an absent key.
  bool has(const std::string& path) const {
    const YAML::Node node = find(path);
    return node.IsDefined();
  }
  bool hasValue(const std::string& path) const {
    const YAML::Node node = find(path);
    return node.IsDefined() && !node.IsNull();
  }

  std::string text(const std::string& path) const { return scalar(require(path), path); }
  std::string text(const std::string& path, const std::string& fallback) const {
    return hasValue(path) ? text(path) : fallback;
  }
  std::int64_t integer(const std::string& path) const { return toInteger(require(path), path); }
  std::int64_t integer(const std::string& path, std::int64_t fallback) const {
    return hasValue(path) ? integer(path) : fallback;
  }
  double number(const std::string& path) const { return toNumber(require(path), path); }
  double number(const std::string& path, double fallback) const {
    return hasValue(path) ? number(path) : fallback;
  }
  // Only these three spellings of each value are taken; any other text, such as 1 or yes, is
  // refused rather than guessed.
  bool boolean(const std::string& path, bool fallback) const {
    if (!hasValue(path)) return fallback;
    const std::string value = text(path);
    if (value == "true" || value == "True" || value == "TRUE") return true;
    if (value == "false" || value == "False" || value == "FALSE") return false;
    refuse("has " + path + " = " + NemoImportError::quoted(value) + ", which is not true or false");
  }
  // Each item is resolved on its own, so a list may mix numbers and interpolations; the list
  // itself must be a sequence once resolved.
  std::vector<std::int64_t> integers(const std::string& path) const {
    const YAML::Node list = require(path);
    if (!list.IsSequence()) refuse("has " + path + ", which is not a list");
    std::vector<std::int64_t> values;
    for (std::size_t i = 0; i < list.size(); ++i) {
      values.push_back(toInteger(resolve(list[i], path), path));
    }
    return values;
  }
  // Only the list's length is read; its items are not checked.
  std::size_t count(const std::string& path) const {
    const YAML::Node list = require(path);
    if (!list.IsSequence()) refuse("has " + path + ", which is not a list");
    return list.size();
  }

  // The value as it is written, for messages.
  std::string shown(const std::string& path) const {
    const YAML::Node node = find(path);
    if (!node.IsDefined()) return "nothing";
    if (node.IsNull()) return "null";
    if (node.IsScalar()) return NemoImportError::quoted(node.Scalar());
    if (node.IsSequence()) {
      std::string list = "[";
      // At most eight items are shown, and nested lists or maps appear as …; a list of ten numbers
      // ends in ", …]".
      for (std::size_t i = 0; i < node.size() && i < 8; ++i) {
        const YAML::Node item = node[i];
        list += (i ? ", " : "") +
                (item.IsScalar() ? NemoImportError::quoted(item.Scalar()) : std::string("…"));
      }
      return list + (node.size() > 8 ? ", …]" : "]");
    }
    return "a mapping";
  }

 private:
  // Splits the path at each dot and descends one mapping per part. A part that meets a non-mapping
  // or a missing key gives an undefined node, never an exception.
  static YAML::Node lookup(const YAML::Node& root, const std::string& path) {
    YAML::Node node = root;
    std::size_t start = 0;
    while (start <= path.size()) {
      const std::size_t dot = path.find('.', start);
      const std::string part = path.substr(start, dot == std::string::npos ? dot : dot - start);
      if (!node.IsMap()) return YAML::Node(YAML::NodeType::Undefined);
      const YAML::Node& current = node;  // the const lookup never adds the key
      const YAML::Node next = current[part];
      if (!next.IsDefined()) return YAML::Node(YAML::NodeType::Undefined);
      node.reset(next);  // rebinds; plain assignment would overwrite the parent's value
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    return node;
  }

  // Each pass follows one link: a scalar written wholly as ${target} is replaced by the node at
  // target, looked up from the root. A target holding a colon, a brace, a $ or a space is refused.
  // After kMaxInterpolations passes the loop gives up and refuses.
  YAML::Node resolve(YAML::Node node, const std::string& path) const {
    for (int hop = 0; hop < kMaxInterpolations; ++hop) {
      if (!node.IsDefined() || !node.IsScalar()) return node;
      const std::string& value = node.Scalar();
      if (!value.starts_with("${") || !value.ends_with("}")) return node;
      // For "${a.b}" the target is "a.b": two characters come off the front and one off the back.
      const std::string target = value.substr(2, value.size() - 3);
      if (target.empty() || target.find_first_of(":${} ") != std::string::npos) {
        refuse("has " + path + " = " + NemoImportError::quoted(value) +
               ", an interpolation that cannot be followed");
      }
      node.reset(lookup(root_, target));
      // NeMo writes interpolations against its whole training configuration, whose "model"
      // section is this file.
      if (!node.IsDefined() && target.starts_with("model.")) {
        // substr(6) drops "model.", so "${model.encoder.d_model}" is retried as encoder.d_model.
        node.reset(lookup(root_, target.substr(6)));
      }
      if (!node.IsDefined()) {
        refuse("has " + path + " = " + NemoImportError::quoted(value) + ", which names no key");
      }
    }
    refuse("has " + path + ", whose interpolations go round in circles");
  }

  // Absent and null are both refused as missing, so the readers without a fallback need a real
  // value.
  YAML::Node require(const std::string& path) const {
    const YAML::Node node = find(path);
    if (!node.IsDefined() || node.IsNull()) refuse("has no " + path);
    return node;
  }

  static std::string scalar(const YAML::Node& node, const std::string& path) {
    if (!node.IsScalar()) refuse("has " + path + ", which is not a single value");
    return node.Scalar();
  }

  // strtoll alone would skip leading whitespace and stop at trailing text. Here both are refused,
  // as are out-of-range values (errno) and empty text. "12" and "-1" pass; " 12", "12abc" and
  // "1e3" do not.
  static std::int64_t toInteger(const YAML::Node& node, const std::string& path) {
    const std::string value = scalar(node, path);
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(value.c_str(), &end, 10);
    if (value.empty() || errno != 0 || *end != '\0' || value.find_first_of(" \t") == 0) {
      refuse("has " + path + " = " + NemoImportError::quoted(value) + ", which is not an integer");
    }
    return parsed;
  }

  // Checked like toInteger, and infinities and NaN are refused too: "0.01" and "1e-5" pass, while
  // "inf" and "1e400" (out of range) do not.
  static double toNumber(const YAML::Node& node, const std::string& path) {
    const std::string value = scalar(node, path);
    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(value.c_str(), &end);
    if (value.empty() || errno != 0 || *end != '\0' || !std::isfinite(parsed) ||
        value.find_first_of(" \t") == 0) {
      refuse("has " + path + " = " + NemoImportError::quoted(value) + ", which is not a number");
    }
    return parsed;
  }

  YAML::Node root_;
};

// Counts the values of the document from the parser's events, before any is built.
class ValueCounter final : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t) override { count(mark); }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override { count(mark); }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                const std::string&) override {
    count(mark);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {
    count(mark);
  }
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {
    count(mark);
  }
  void OnMapEnd() override {}

 private:
  // Each null, alias and scalar, and the start of each list or map, counts once. The 65537th value
  // throws and stops the parse, naming its line.
  void count(const YAML::Mark& mark) {
    if (++values_ > kMaxValues) {
      throw NemoImportError::malformedFile("model_config.yaml holds more than " +
                                           std::to_string(kMaxValues) + " values (line " +
                                           std::to_string(mark.line + 1) + ")");
    }
  }

  std::size_t values_ = 0;
};

// The text is parsed twice. The event-only pass enforces the value count before yaml-cpp builds
// any node; YAML::Load then builds the tree. Only the first document is counted.
YAML::Node parseDocument(std::string_view yaml) {
  if (yaml.size() > NemoConfig::maxBytes) {
    throw NemoImportError::malformedFile("model_config.yaml is larger than " +
                                         std::to_string(NemoConfig::maxBytes) + " bytes");
  }
  YAML::Node root;
  try {
    std::istringstream counted{std::string(yaml)};
    ValueCounter counter;
    YAML::Parser(counted).HandleNextDocument(counter);
    root = YAML::Load(std::string(yaml));
  } catch (const YAML::DeepRecursion& error) {
    // yaml-cpp describes this one as "bad file".
    throw NemoImportError::malformedFile("model_config.yaml nests its values too deeply (line " +
                                         std::to_string(error.mark.line + 1) + ")");
  } catch (const YAML::Exception& error) {
    // DeepRecursion is itself a YAML::Exception, so its handler above must come first to keep its
    // own message.
    throw NemoImportError::malformedFile("model_config.yaml is not valid YAML (line " +
                                         std::to_string(error.mark.line + 1) + ": " +
                                         NemoImportError::quoted(error.msg) + ")");
  }
  // A scalar or list at the top level is refused, as every path is looked up from a root mapping.
  if (!root.IsMap()) throw NemoImportError::malformedFile("model_config.yaml is not a mapping");
  return root;
}

// Bounds a size to [minimum, kMaxSize] before narrowing it to int, and the message shows the value
// as written. The minimum is 1 by default; n_layers and num_extra_outputs pass 0.
int sizeAt(const Tree& tree, const std::string& path, std::int64_t value, int minimum = 1) {
  if (value < minimum || value > kMaxSize) {
    refuse("has " + path + " = " + tree.shown(path) + ", which is no usable size");
  }
  return static_cast<int>(value);
}

int sizeAt(const Tree& tree, const std::string& path) {
  return sizeAt(tree, path, tree.integer(path));
}

// The fallback goes through the same bounds as a written value.
int sizeOr(const Tree& tree, const std::string& path, std::int64_t fallback) {
  return sizeAt(tree, path, tree.integer(path, fallback));
}

// An absent key takes NeMo's default; a null one means "none", which is another setting.
void expectText(const Tree& tree, const std::string& path, const std::string& fallback,
                const std::string& expected) {
  // For example, an absent encoder.subsampling falls back to "striding", which is not
  // "dw_striding", so that key must be written out. A null value is refused even where the
  // fallback would match.
  const bool isNull = tree.has(path) && !tree.hasValue(path);
  if (isNull || tree.text(path, fallback) != expected) {
    refuse("sets " + path + " to " + tree.shown(path) + "; the runtime computes only \"" +
           expected + "\"");
  }
}

// Callers compute ok with NeMo's default used for an absent key, so an absent key passes only when
// that default is the value the runtime computes. pad_to defaults to 16 and so must be written as
// 0, while log defaults to true and may be left out.
void expectAbsentOr(const Tree& tree, const std::string& path, bool ok, const std::string& what) {
  if (!ok)
    refuse("sets " + path + " to " + tree.shown(path) + "; the runtime computes only " + what);
}

// The module a section builds, when the configuration names it.
void expectTarget(const Tree& tree, const std::string& section, const std::string& module) {
  // An absent or null _target_ passes. Otherwise the module must be the whole target or follow its
  // last dot: a.b.ConformerEncoder passes, a.b.MyConformerEncoder does not.
  const std::string path = section + "._target_";
  if (!tree.hasValue(path)) return;
  const std::string target = tree.text(path);
  if (!target.ends_with("." + module) && target != module) {
    refuse("sets " + path + " to " + tree.shown(path) + "; the runtime runs only " + module);
  }
}

// A sample count written as such wins. Otherwise seconds × rate is rounded down: 0.025 s at 16000
// Hz gives 400 samples, 0.01 s gives 160. The seconds key is then required; zero, negative and NaN
// durations fail !(value > 0), and counts outside [1, kMaxSize] are refused.
int samplesOf(const Tree& tree, const std::string& seconds, const std::string& samples,
              int sampleRate) {
  if (tree.hasValue(samples)) return sizeAt(tree, samples);
  const double value = tree.number(seconds);
  const double count = std::floor(value * sampleRate);
  if (!(value > 0) || count < 1 || count > kMaxSize) {
    refuse("has " + seconds + " = " + tree.shown(seconds) + ", which is no usable duration");
  }
  return static_cast<int>(count);
}

NemoConfig::Preprocessor readPreprocessor(const Tree& tree) {
  const std::string p = "preprocessor.";
  expectTarget(tree, "preprocessor", "AudioToMelSpectrogramPreprocessor");
  NemoConfig::Preprocessor pre;
  pre.sampleRate = sizeOr(tree, p + "sample_rate", 16000);
  pre.features = sizeOr(tree, p + "features", 64);
  pre.windowLength = samplesOf(tree, p + "window_size", p + "n_window_size", pre.sampleRate);
  pre.hopLength = samplesOf(tree, p + "window_stride", p + "n_window_stride", pre.sampleRate);
  if (tree.hasValue(p + "n_fft")) {
    pre.fftSize = sizeAt(tree, p + "n_fft");
  } else {  // NeMo's default: the next power of two
    // The smallest power of two that holds the window: a 400-sample window gives 512.
    pre.fftSize = 1;
    while (pre.fftSize < pre.windowLength) pre.fftSize *= 2;
  }
  // This can fail only for a written n_fft, since the computed power of two is never shorter than
  // the window.
  if (pre.windowLength > pre.fftSize) {
    refuse("has a window of " + std::to_string(pre.windowLength) + " samples, longer than n_fft " +
           std::to_string(pre.fftSize));
  }
  pre.lowFrequency = tree.number(p + "lowfreq", 0.0);
  // highfreq stays unset when it is absent or null.
  if (tree.hasValue(p + "highfreq")) pre.highFrequency = tree.number(p + "highfreq");
  // Null and absent differ here: null turns pre-emphasis off, while absent takes 0.97.
  pre.preemphasis = tree.has(p + "preemph") && !tree.hasValue(p + "preemph")
                        ? 0.0  // null: no pre-emphasis
                        : tree.number(p + "preemph", 0.97);
  pre.normalize = tree.text(p + "normalize", "per_feature");
  if (pre.normalize != "per_feature" && pre.normalize != "none") {
    refuse("sets " + p + "normalize to " + tree.shown(p + "normalize") +
           "; the runtime computes only \"per_feature\" and \"none\"");
  }
  expectText(tree, p + "window", "hann", "hann");
  expectText(tree, p + "mel_norm", "slaney", "slaney");
  expectText(tree, p + "log_zero_guard_type", "add", "add");
  expectAbsentOr(tree, p + "log", tree.boolean(p + "log", true), "true");
  expectAbsentOr(tree, p + "mag_power", tree.number(p + "mag_power", 2.0) == 2.0, "2");
  expectAbsentOr(tree, p + "frame_splicing", tree.integer(p + "frame_splicing", 1) == 1, "1");
  expectAbsentOr(tree, p + "exact_pad", !tree.boolean(p + "exact_pad", false), "false");
  expectAbsentOr(tree, p + "stft_exact_pad", !tree.boolean(p + "stft_exact_pad", false), "false");
  expectAbsentOr(tree, p + "stft_conv", !tree.boolean(p + "stft_conv", false), "false");
  // Absent means 16 here, so pad_to must be written as 0.
  expectAbsentOr(tree, p + "pad_to", tree.integer(p + "pad_to", 16) == 0, "0");
  expectAbsentOr(tree, p + "pad_value", tree.number(p + "pad_value", 0.0) == 0.0, "0");
  // "tiny" and "eps" name float limits, the smallest normal float and float epsilon. Any other
  // text must be a number, and an absent key gives 2^-24.
  const std::string guard = tree.text(p + "log_zero_guard_value", "");
  if (guard == "tiny") {
    pre.logZeroGuard = std::numeric_limits<float>::min();
  } else if (guard == "eps") {
    pre.logZeroGuard = std::numeric_limits<float>::epsilon();
  } else {
    pre.logZeroGuard = tree.number(p + "log_zero_guard_value", std::ldexp(1.0, -24));
  }
  // Zero, negative and NaN guards are refused.
  if (!(pre.logZeroGuard > 0)) {
    refuse("has " + p + "log_zero_guard_value = " + tree.shown(p + "log_zero_guard_value") +
           ", which is no usable guard");
  }
  return pre;
}

void checkAttention(const Tree& tree) {
  const std::string e = "encoder.";
  expectText(tree, e + "self_attention_model", "rel_pos", "rel_pos");
  if (tree.hasValue(e + "att_context_size")) {
    const YAML::Node context = tree.find(e + "att_context_size");
    // Only a two-item list holding -1 and -1 passes; a scalar or a list of another length leaves
    // unlimited false.
    bool unlimited = context.IsSequence() && context.size() == 2;
    if (unlimited) {
      const auto sizes = tree.integers(e + "att_context_size");
      unlimited = sizes[0] == -1 && sizes[1] == -1;
    }
    expectAbsentOr(tree, e + "att_context_size", unlimited, "[-1, -1] (unlimited context)");
  }
  if (tree.hasValue(e + "conv_context_size")) {
    const YAML::Node context = tree.find(e + "conv_context_size");
    // Either the text "symmetric" or a pair of equal integers passes: [15, 15] passes, [30, 0]
    // does not.
    bool symmetric = context.IsScalar() && context.Scalar() == "symmetric";
    if (context.IsSequence() && context.size() == 2) {
      const auto sizes = tree.integers(e + "conv_context_size");
      symmetric = sizes[0] == sizes[1];
    }
    expectAbsentOr(tree, e + "conv_context_size", symmetric, "symmetric convolutions");
  }
  expectAbsentOr(tree, e + "causal_downsampling", !tree.boolean(e + "causal_downsampling", false),
                 "false");
}

NemoConfig::Encoder readEncoder(const Tree& tree) {
  const std::string e = "encoder.";
  expectTarget(tree, "encoder", "ConformerEncoder");
  NemoConfig::Encoder encoder;
  encoder.featuresIn = sizeAt(tree, e + "feat_in");
  encoder.modelWidth = sizeAt(tree, e + "d_model");
  // n_layers may be 0, unlike the other encoder sizes.
  encoder.layers = sizeAt(tree, e + "n_layers", tree.integer(e + "n_layers"), 0);
  encoder.heads = sizeOr(tree, e + "n_heads", 4);
  encoder.feedForwardExpansion = sizeOr(tree, e + "ff_expansion_factor", 4);
  encoder.convolutionKernel = sizeOr(tree, e + "conv_kernel_size", 31);
  // -1, an absent key or null means the subsampling uses d_model channels; any other value goes
  // through sizeAt.
  const std::int64_t channels = tree.integer(e + "subsampling_conv_channels", -1);
  encoder.subsamplingChannels =
      channels == -1 ? encoder.modelWidth : sizeAt(tree, e + "subsampling_conv_channels");
  encoder.xscaling = tree.boolean(e + "xscaling", true);
  encoder.useBias = tree.boolean(e + "use_bias", true);
  // NeMo's default here is "striding", so dw_striding must be written out. Likewise
  // subsampling_factor defaults to 4 and must be written as 8.
  expectText(tree, e + "subsampling", "striding", "dw_striding");
  expectAbsentOr(tree, e + "subsampling_factor", tree.integer(e + "subsampling_factor", 4) == 8,
                 "8");
  expectText(tree, e + "conv_norm_type", "batch_norm", "batch_norm");
  expectAbsentOr(tree, e + "untie_biases", tree.boolean(e + "untie_biases", true), "true");
  expectAbsentOr(tree, e + "feat_out", tree.integer(e + "feat_out", -1) == -1, "-1");
  expectAbsentOr(tree, e + "reduction", !tree.hasValue(e + "reduction"), "null");
  expectAbsentOr(tree, e + "global_tokens", tree.integer(e + "global_tokens", 0) == 0, "0");
  checkAttention(tree);
  // ExpectedKeys shapes pos_bias_u and pos_bias_v as [heads, d_model / heads], so the division
  // must be exact.
  if (encoder.modelWidth % encoder.heads != 0) {
    refuse("has " + e + "d_model " + std::to_string(encoder.modelWidth) + ", which its n_heads " +
           std::to_string(encoder.heads) + " do not divide");
  }
  if (encoder.convolutionKernel % 2 == 0) {
    refuse("has an even " + e + "conv_kernel_size (" + std::to_string(encoder.convolutionKernel) +
           ")");
  }
  return encoder;
}

NemoConfig::Decoder readDecoder(const Tree& tree) {
  const std::string d = "decoder.";
  expectTarget(tree, "decoder", "RNNTDecoder");
  NemoConfig::Decoder decoder;
  decoder.vocabularySize = sizeAt(tree, d + "vocab_size");
  decoder.hidden = sizeAt(tree, d + "prednet.pred_hidden");
  decoder.layers = sizeAt(tree, d + "prednet.pred_rnn_layers");
  // blank_as_pad defaults to false, so it must be written as true.
  expectAbsentOr(tree, d + "blank_as_pad", tree.boolean(d + "blank_as_pad", false), "true");
  expectAbsentOr(tree, d + "normalization_mode", !tree.hasValue(d + "normalization_mode"), "null");
  // -1 or an absent key means no projection; a value equal to pred_hidden is also taken.
  const std::int64_t projection = tree.integer(d + "prednet.rnn_hidden_size", -1);
  expectAbsentOr(tree, d + "prednet.rnn_hidden_size",
                 projection == -1 || projection == decoder.hidden,
                 "an LSTM without projection (-1)");
  return decoder;
}

NemoConfig::Joint readJoint(const Tree& tree) {
  const std::string j = "joint.";
  expectTarget(tree, "joint", "RNNTJoint");
  NemoConfig::Joint joint;
  joint.encoderHidden = sizeAt(tree, j + "jointnet.encoder_hidden");
  joint.predictionHidden = sizeAt(tree, j + "jointnet.pred_hidden");
  joint.hidden = sizeAt(tree, j + "jointnet.joint_hidden");
  joint.activation = tree.text(j + "jointnet.activation");
  if (joint.activation != "relu" && joint.activation != "tanh" && joint.activation != "sigmoid") {
    refuse("sets " + j + "jointnet.activation to " + tree.shown(j + "jointnet.activation") +
           "; the runtime computes only relu, tanh and sigmoid");
  }
  // May be 0; checkAgreement later requires it to equal the number of durations.
  joint.extraOutputs =
      sizeAt(tree, j + "num_extra_outputs", tree.integer(j + "num_extra_outputs", 0), 0);
  if (tree.hasValue(j + "num_classes")) joint.classes = sizeAt(tree, j + "num_classes");
  // joint.vocabulary takes precedence over a top-level labels list. Only the length is kept, for
  // the check against the tokenizer's piece count.
  if (tree.hasValue(j + "vocabulary")) {
    joint.labels = tree.count(j + "vocabulary");
  } else if (tree.hasValue("labels")) {
    joint.labels = tree.count("labels");
  }
  return joint;
}

// TDT durations may be given in three places; where several are, they must agree.
std::vector<int> readDurations(const Tree& tree) {
  // model_type must be written and be "tdt", so the empty fallback of expectText is never used.
  if (!tree.hasValue("decoding.model_type")) {
    refuse("has no decoding.model_type: the model is no TDT transducer");
  }
  expectText(tree, "decoding.model_type", "", "tdt");
  std::optional<std::vector<std::int64_t>> durations;
  std::string source;
  // Each list present is compared with the one found before it. source ends as the last place that
  // gave durations, which the final message names.
  for (const char* path :
       {"decoding.durations", "model_defaults.tdt_durations", "loss.tdt_kwargs.durations"}) {
    if (!tree.hasValue(path)) continue;
    const auto values = tree.integers(path);
    if (durations && values != *durations) {
      refuse("gives other durations in " + std::string(path) + " than in " + source);
    }
    durations = values;
    source = path;
  }
  if (!durations) refuse("has no decoding.durations");
  if (*durations != std::vector<std::int64_t>{0, 1, 2, 3, 4}) {
    refuse("sets " + source + " to " + tree.shown(source) +
           "; the runtime's decoder knows only [0, 1, 2, 3, 4]");
  }
  // Only [0, 1, 2, 3, 4] gets past the check above, so that fixed list is returned.
  return {0, 1, 2, 3, 4};
}

// Returns the tokenizer file's base name, or an empty name when model_path is absent or null,
// which leaves the archive to be searched. "nemo:abc/tokenizer.model" gives "tokenizer.model".
std::string readTokenizerModel(const Tree& tree) {
  // A tokenizer.type, when written, must be bpe.
  if (tree.hasValue("tokenizer.type")) {
    const std::string type = tree.text("tokenizer.type");
    if (type != "bpe") {
      refuse("sets tokenizer.type to " + tree.shown("tokenizer.type") +
             "; only SentencePiece tokenizers (\"bpe\") can be read");
    }
  }
  if (!tree.hasValue("tokenizer.model_path")) return {};
  std::string path = tree.text("tokenizer.model_path");
  if (path.starts_with("nemo:")) path.erase(0, 5);
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Two settings that describe one size must give the same number.
void requireEqual(const std::string& first, int firstValue, const std::string& second,
                  int secondValue) {
  if (firstValue != secondValue) {
    refuse("gives " + first + " " + std::to_string(firstValue) + " but " + second + " " +
           std::to_string(secondValue));
  }
}

// Sizes that two sections both state must match, and num_extra_outputs must equal the duration
// count, which readDurations has fixed at 5.
void checkAgreement(const NemoConfig& config) {
  requireEqual("encoder.feat_in", config.encoder.featuresIn, "preprocessor.features",
               config.preprocessor.features);
  requireEqual("joint.jointnet.encoder_hidden", config.joint.encoderHidden, "encoder.d_model",
               config.encoder.modelWidth);
  requireEqual("joint.jointnet.pred_hidden", config.joint.predictionHidden,
               "decoder.prednet.pred_hidden", config.decoder.hidden);
  requireEqual("joint.num_extra_outputs", config.joint.extraOutputs, "durations",
               static_cast<int>(config.durations.size()));
  if (config.joint.classes) {
    requireEqual("joint.num_classes", *config.joint.classes, "decoder.vocab_size",
                 config.decoder.vocabularySize);
  }
  // The engine feeds 16 kHz audio and maps 1280 samples to an encoder frame (hops of 160, × 8).
  requireEqual("preprocessor.sample_rate", config.preprocessor.sampleRate, "the engine's", 16000);
  // hopLength is the resolved sample count, so window_stride 0.01 at 16 kHz passes as 160.
  requireEqual("a hop of", config.preprocessor.hopLength, "the engine's", 160);
}

// A size the recogniser holds fixed, named by its key.
void requireRecognizerSize(const std::string& path, int value, int expected) {
  if (value != expected) {
    refuse("sets " + path + " to " + std::to_string(value) + "; the recogniser runs only " +
           std::to_string(expected));
  }
}

}  // namespace

// parse does not call this: it accepts any width the shapes allow. This narrows the configuration
// to the recogniser's fixed sizes.
void NemoConfig::requireRecognizerSizes() const {
  requireRecognizerSize("encoder.d_model", encoder.modelWidth, ASRConstants::encoderHiddenSize);
  requireRecognizerSize("decoder.prednet.pred_hidden", decoder.hidden,
                        ASRConstants::decoderHiddenSize);
  requireRecognizerSize("decoder.prednet.pred_rnn_layers", decoder.layers,
                        ASRConstants::decoderLayers);
}

// yaml-cpp errors raised while the sections read nodes become malformedFile. checkAgreement runs
// outside the try, only once every section has been read.
NemoConfig NemoConfig::parse(std::string_view yaml) {
  const Tree tree(parseDocument(yaml));
  NemoConfig config;
  try {
    config.preprocessor = readPreprocessor(tree);
    config.encoder = readEncoder(tree);
    config.decoder = readDecoder(tree);
    config.joint = readJoint(tree);
    config.durations = readDurations(tree);
    config.tokenizerModel = readTokenizerModel(tree);
  } catch (const YAML::Exception& error) {
    throw NemoImportError::malformedFile("model_config.yaml cannot be read (" +
                                         NemoImportError::quoted(error.msg) + ")");
  }
  checkAgreement(config);
  return config;
}

// One line naming each value the runtime uses, under NeMo's key names; an unset highfreq shows as
// null.
std::string NemoConfig::summary() const {
  std::ostringstream text;
  const auto& p = preprocessor;
  const auto& e = encoder;
  text << "preprocessor: sample_rate " << p.sampleRate << ", features " << p.features << ", n_fft "
       << p.fftSize << ", window " << p.windowLength << ", hop " << p.hopLength << ", lowfreq "
       << p.lowFrequency << ", highfreq "
       << (p.highFrequency ? std::to_string(*p.highFrequency) : std::string("null")) << ", preemph "
       << p.preemphasis << ", log_zero_guard_value " << p.logZeroGuard << ", normalize "
       << p.normalize << "; encoder: d_model " << e.modelWidth << ", n_layers " << e.layers
       << ", n_heads " << e.heads << ", ff_expansion_factor " << e.feedForwardExpansion
       << ", conv_kernel_size " << e.convolutionKernel << ", subsampling dw_striding 8 with "
       << e.subsamplingChannels << " channels, xscaling " << (e.xscaling ? "true" : "false")
       << ", use_bias " << (e.useBias ? "true" : "false") << "; decoder: vocab_size "
       << decoder.vocabularySize << ", pred_hidden " << decoder.hidden << ", pred_rnn_layers "
       << decoder.layers << "; joint: joint_hidden " << joint.hidden << ", activation "
       << joint.activation << ", num_extra_outputs " << joint.extraOutputs << "; durations [";
  for (std::size_t i = 0; i < durations.size(); ++i) text << (i ? ", " : "") << durations[i];
  text << "]";
  return text.str();
}

}  // namespace velnor::nemo

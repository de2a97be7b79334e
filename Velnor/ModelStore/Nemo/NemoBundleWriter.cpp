#include "Velnor/ModelStore/Nemo/NemoBundleWriter.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Platform/ML/BundleLoader.h"
#include "Platform/ML/Kinds/FeatureNames.h"
#include "Velnor/ModelStore/ModelNames.h"
#include "Velnor/ModelStore/NemoImportError.h"

namespace velnor::nemo {

namespace {

namespace fs = std::filesystem;
namespace names = mlrt::features;
using Json = nlohmann::ordered_json;

constexpr std::uint64_t kAlignment = 64;
constexpr std::size_t kCopyChunk = std::size_t{4} << 20;

[[noreturn]] void writeFailed(const fs::path& path, const std::string& why) {
  throw NemoImportError::writeFailed("cannot write " + path.string() + " (" + why + ")");
}

void writeText(const fs::path& file, const std::string& text) {
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!stream.flush()) writeFailed(file, "the file system refused it");
}

Json feature(const char* name, const char* dataType, std::vector<std::int64_t> shape) {
  return {{"name", name}, {"dataType", dataType}, {"shape", std::move(shape)}};
}

bool inPlace(const NemoTensor& tensor) {
  return tensor.contiguous() && tensor.offset % kAlignment == 0;
}

// Reads single elements of a strided view through a window of the file.
class ElementReader {
 public:
  explicit ElementReader(const ByteSource& source) : source_(source) {}

  void copy(std::uint64_t offset, std::size_t count, char* into) {
    if (offset < start_ || offset + count > start_ + window_.size()) {
      start_ = offset;
      window_ = source_.read(offset, static_cast<std::size_t>(std::min<std::uint64_t>(
                                         kCopyChunk, source_.size() - offset)));
      if (window_.size() < count) window_ = source_.read(offset, count);
    }
    std::copy_n(window_.data() + (offset - start_), count, into);
  }

 private:
  const ByteSource& source_;
  std::uint64_t start_ = 0;
  std::string window_;
};

// Appends the tensor's elements, row-major and contiguous, to `out`.
void appendCopy(const NemoTensor& tensor, const ByteSource& source, std::ofstream& out) {
  const std::size_t width = elementBytes(tensor.type);
  if (tensor.contiguous()) {
    std::uint64_t remaining = tensor.elements() * width;
    for (std::uint64_t at = tensor.offset; remaining > 0;) {
      const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kCopyChunk));
      const std::string bytes = source.read(at, chunk);
      out.write(bytes.data(), static_cast<std::streamsize>(chunk));
      at += chunk;
      remaining -= chunk;
    }
    return;
  }
  ElementReader reader(source);
  std::vector<std::int64_t> index(tensor.shape.size(), 0);
  std::string element(width, '\0');
  for (std::uint64_t n = 0; n < tensor.elements(); ++n) {
    std::uint64_t offset = tensor.offset;
    for (std::size_t axis = 0; axis < index.size(); ++axis) {
      offset += static_cast<std::uint64_t>(index[axis] * tensor.stride[axis]) * width;
    }
    reader.copy(offset, width, element.data());
    out.write(element.data(), static_cast<std::streamsize>(width));
    for (std::size_t axis = index.size(); axis-- > 0;) {  // the next index, row-major
      if (++index[axis] < tensor.shape[axis]) break;
      index[axis] = 0;
    }
  }
}

class BundleBuilder {
 public:
  BundleBuilder(const NemoCheckpoint& checkpoint, const ByteSource& source, const fs::path& folder,
                const std::string& nemoFileName)
      : checkpoint_(checkpoint), source_(source), folder_(folder), nemoFileName_(nemoFileName) {}

  void write(std::string_view bundleName, NemoNetwork network, const char* kind, Json inputs,
             Json outputs, Json hyper) {
    const fs::path bundle = folder_ / std::string(bundleName);
    std::error_code error;
    fs::create_directories(bundle, error);
    if (error) writeFailed(bundle, error.message());
    std::vector<const NemoTensor*> tensors;
    for (const NemoTensor& tensor : checkpoint_.tensors()) {
      if (tensor.network == network) tensors.push_back(&tensor);
    }
    const bool copied = !std::all_of(tensors.begin(), tensors.end(),
                                     [](const NemoTensor* tensor) { return inPlace(*tensor); });
    Json entries = Json::object();
    if (copied) {
      entries = writeCopies(bundle / "weights.bin", tensors);
      result_.tensorsCopied += tensors.size();
    } else {
      for (const NemoTensor* tensor : tensors) {
        entries[tensor->name] = entry(*tensor, tensor->offset);
      }
      if (!tensors.empty()) {
        fs::create_symlink(fs::path("..") / nemoFileName_, bundle / "weights.bin", error);
        if (error) writeFailed(bundle / "weights.bin", error.message());
      }
      result_.tensorsInPlace += tensors.size();
    }
    const Json manifest = {{"format", "velnor-cpu-bundle"},
                           {"formatVersion", 1},
                           {"kind", kind},
                           {"inputs", std::move(inputs)},
                           {"outputs", std::move(outputs)},
                           {"hyper", std::move(hyper)},
                           {"tensors", std::move(entries)}};
    writeText(bundle / "model.json", manifest.dump(1));
    writeText(bundle / "coremldata.bin", std::string(mlrt::BundleLoader::markerLine));
  }

  NemoBundleWriter::Result result() const { return result_; }

 private:
  static Json entry(const NemoTensor& tensor, std::uint64_t offset) {
    return {{"dtype", storageTypeName(tensor.type)},
            {"shape", tensor.shape},
            {"offset", offset},
            {"bytes", tensor.elements() * elementBytes(tensor.type)}};
  }

  Json writeCopies(const fs::path& file, const std::vector<const NemoTensor*>& tensors) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) writeFailed(file, "it cannot be created");
    Json entries = Json::object();
    std::uint64_t position = 0;
    for (const NemoTensor* tensor : tensors) {
      const std::uint64_t padding = (kAlignment - position % kAlignment) % kAlignment;
      out.write(std::string(padding, '\0').data(), static_cast<std::streamsize>(padding));
      position += padding;
      entries[tensor->name] = entry(*tensor, position);
      appendCopy(*tensor, source_, out);
      position += tensor->elements() * elementBytes(tensor->type);
    }
    if (!out.flush()) writeFailed(file, "the file system refused it");
    return entries;
  }

  const NemoCheckpoint& checkpoint_;
  const ByteSource& source_;
  const fs::path& folder_;
  const std::string& nemoFileName_;
  NemoBundleWriter::Result result_;
};

Json preprocessorHyper(const NemoConfig::Preprocessor& p, PaddingBehaviour padding) {
  const bool current = padding == PaddingBehaviour::current;
  return {{"sample_rate", p.sampleRate},
          {"n_fft", p.fftSize},
          {"win_length", p.windowLength},
          {"hop_length", p.hopLength},
          {"features", p.features},
          {"lowfreq", p.lowFrequency},
          {"highfreq", p.highFrequency.value_or(p.sampleRate / 2.0)},
          {"preemph", p.preemphasis},
          {"preemph_mask", current},
          {"log_zero_guard_value", p.logZeroGuard},
          {"normalize", p.normalize},
          {"stft_pad_mode", current ? "constant" : "reflect"},
          {"length_formula", current ? "floor" : "floor_plus_one"},
          {"pad_to", 0}};
}

Json encoderHyper(const NemoConfig::Encoder& e, PaddingBehaviour padding) {
  return {{"feat_in", e.featuresIn},
          {"d_model", e.modelWidth},
          {"n_layers", e.layers},
          {"n_heads", e.heads},
          {"ff_expansion_factor", e.feedForwardExpansion},
          {"conv_kernel_size", e.convolutionKernel},
          {"subsampling", "dw_striding"},
          {"subsampling_factor", 8},
          {"subsampling_conv_channels", e.subsamplingChannels},
          {"xscaling", e.xscaling},
          {"use_bias", e.useBias},
          {"untie_biases", true},
          {"ln_eps", 1e-5},
          {"bn_eps", 1e-5},
          {"mask_subsampling", padding == PaddingBehaviour::current},
          {"output_layout", "BDT"},
          {"linear_precision", "float32"}};
}

void writeVocabulary(const fs::path& file, const std::vector<std::string>& vocabulary) {
  Json entries = Json::object();
  for (std::size_t id = 0; id < vocabulary.size(); ++id)
    entries[std::to_string(id)] = vocabulary[id];
  // Pieces are text from the tokenizer; one that is not valid UTF-8 is written with U+FFFD.
  writeText(file, entries.dump(1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

NemoBundleWriter::Result NemoBundleWriter::write(const NemoCheckpoint& checkpoint,
                                                 const ByteSource& source, const fs::path& folder,
                                                 const std::string& nemoFileName,
                                                 PaddingBehaviour padding) {
  const NemoConfig& config = checkpoint.config();
  const std::int64_t features = config.preprocessor.features;
  const std::int64_t width = config.encoder.modelWidth;
  const std::int64_t hidden = config.decoder.hidden;
  const std::int64_t layers = config.decoder.layers;
  const std::int64_t blank = config.decoder.vocabularySize;
  using ASR = ModelNames::ASR;
  BundleBuilder builder(checkpoint, source, folder, nemoFileName);
  builder.write(ASR::preprocessorFile, NemoNetwork::preprocessor, "mel_preprocessor",
                {feature(names::preprocessor::audioSignal, "float32", {1, -1}),
                 feature(names::preprocessor::audioLength, "int32", {1})},
                {feature(names::preprocessor::mel, "float32", {1, features, -1}),
                 feature(names::preprocessor::melLength, "int32", {1})},
                preprocessorHyper(config.preprocessor, padding));
  builder.write(ASR::encoderFile, NemoNetwork::encoder, "fastconformer_encoder",
                {feature(names::encoder::mel, "float32", {1, features, -1}),
                 feature(names::encoder::melLength, "int32", {1})},
                {feature(names::encoder::encoder, "float32", {1, width, -1}),
                 feature(names::encoder::encoderLength, "int32", {1})},
                encoderHyper(config.encoder, padding));
  builder.write(ASR::decoderFile, NemoNetwork::decoder, "lstm_prediction",
                {feature(names::decoder::targets, "int32", {1, 1}),
                 feature(names::decoder::targetLength, "int32", {1}),
                 feature(names::decoder::hIn, "float32", {layers, 1, hidden}),
                 feature(names::decoder::cIn, "float32", {layers, 1, hidden})},
                {feature(names::decoder::decoder, "float32", {1, hidden, 1}),
                 feature(names::decoder::hOut, "float32", {layers, 1, hidden}),
                 feature(names::decoder::cOut, "float32", {layers, 1, hidden})},
                {{"vocab_size_with_blank", blank + 1},
                 {"blank_id", blank},
                 {"hidden", hidden},
                 {"layers", layers},
                 {"output_layout", "BDT"}});
  const auto& joint = config.joint;
  builder.write(ASR::jointFile, NemoNetwork::joint, "tdt_joint",
                {feature(names::joint::encoderStep, "float32", {1, width, 1}),
                 feature(names::joint::decoderStep, "float32", {1, hidden, 1})},
                {feature(names::joint::tokenId, "int32", {1, 1, 1}),
                 feature(names::joint::tokenProb, "float32", {1, 1, 1}),
                 feature(names::joint::duration, "int32", {1, 1, 1})},
                {{"enc_hidden", joint.encoderHidden},
                 {"pred_hidden", joint.predictionHidden},
                 {"joint_hidden", joint.hidden},
                 {"activation", joint.activation},
                 {"num_classes_with_blank", blank + 1},
                 {"num_durations", joint.extraOutputs}});
  writeVocabulary(folder / std::string(ASR::vocabularyFile), checkpoint.vocabulary());
  return builder.result();
}

}  // namespace velnor::nemo

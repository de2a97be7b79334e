/*
 * Turns a parsed checkpoint into the four network bundle folders and the vocabulary file. write
 * first runs checkCopies over all networks. For each network it then either records the tensors'
 * checkpoint offsets and links weights.bin to the checkpoint, when every tensor is contiguous and
 * 64-byte aligned, or copies all of that network's tensors into a new, aligned weights.bin. Each
 * bundle also gets a model.json manifest with its inputs, outputs, hyperparameters and tensor
 * entries, plus a marker file. All output goes through CheckedFile, which stops at the first write
 * that fails.
 */
#include "Velnor/ModelStore/Nemo/NemoBundleWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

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

// Tensors at offsets that are multiples of this can be used in place, and copied tensors are
// padded to it.
constexpr std::uint64_t kAlignment = 64;
// Contiguous tensors are read in pieces of at most 4 MiB, so a large tensor never needs a buffer
// of its whole size.
constexpr std::size_t kCopyChunk = std::size_t{4} << 20;
// Writes smaller than 1 MiB are gathered in the buffer, and larger ones bypass it.
constexpr std::size_t kWriteBuffer = std::size_t{1} << 20;
// A strided view is gathered from the whole stretch of storage it reaches, read at once; the
// largest tensor of a Parakeet checkpoint takes 21 MB.
constexpr std::uint64_t kMaxStridedSpan = std::uint64_t{32} << 20;

[[noreturn]] void writeFailed(const fs::path& path, const std::string& why) {
  throw NemoImportError::writeFailed("cannot write " + path.string() + " (" + why + ")");
}

// A file written through a buffer with every write checked: a full disk stops the import at
// the write that fails, named, rather than after the last tensor.
class CheckedFile {
 public:
  explicit CheckedFile(fs::path path) : path_(std::move(path)) {
    // O_TRUNC means a file left by an earlier attempt is overwritten rather than appended to.
    descriptor_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor_ < 0) writeFailed(path_, std::strerror(errno));
    buffer_.reserve(kWriteBuffer);
  }
  // Closes without flushing: bytes still in the buffer are lost unless close() ran first.
  ~CheckedFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  CheckedFile(const CheckedFile&) = delete;
  CheckedFile& operator=(const CheckedFile&) = delete;

  void append(const char* bytes, std::size_t count) {
    // Flushing first keeps the bytes in order, whether the new data is then buffered or written
    // straight through; e.g. with 900 KiB buffered and 200 KiB coming, the 900 KiB are written and
    // the 200 KiB buffered.
    if (buffer_.size() + count > kWriteBuffer) flush();
    if (count >= kWriteBuffer) {
      writeAll(bytes, count);
    } else {
      buffer_.insert(buffer_.end(), bytes, bytes + count);
    }
  }
  void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }

  // Must be called for the file to count as written: it flushes the buffer and reports a failing
  // close, which the destructor does not check.
  void close() {
    flush();
    // The member is cleared before closing so the destructor never closes the descriptor a second
    // time, even when close fails.
    const int descriptor = std::exchange(descriptor_, -1);
    if (::close(descriptor) != 0) writeFailed(path_, std::strerror(errno));
  }

 private:
  void flush() {
    writeAll(buffer_.data(), buffer_.size());
    buffer_.clear();
  }

  void writeAll(const char* bytes, std::size_t count) {
    while (count > 0) {
      // write may take fewer bytes than asked, and the loop resumes after them; a zero result
      // would loop forever, so it is treated as a failure.
      const ssize_t written = ::write(descriptor_, bytes, count);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) writeFailed(path_, written < 0 ? std::strerror(errno) : "nothing written");
      bytes += written;
      count -= static_cast<std::size_t>(written);
    }
  }

  fs::path path_;
  int descriptor_ = -1;
  std::vector<char> buffer_;
};

void writeText(const fs::path& file, const std::string& text) {
  CheckedFile out(file);
  out.append(text);
  out.close();
}

Json feature(const char* name, const char* dataType, std::vector<std::int64_t> shape) {
  return {{"name", name}, {"dataType", dataType}, {"shape", std::move(shape)}};
}

// A tensor is used from the checkpoint as it lies only when its elements are packed row-major and
// start on a 64-byte boundary.
bool inPlace(const NemoTensor& tensor) {
  return tensor.contiguous() && tensor.offset % kAlignment == 0;
}

std::uint64_t tensorBytes(const NemoTensor& tensor) {
  // The packed size of the elements; for a strided view this differs from the span that is read.
  return tensor.elements() * elementBytes(tensor.type);
}

// The stretch of its storage a view reaches, from its first element to its last. The reader
// checked that it lies inside the storage, so nothing here overflows.
std::uint64_t spanBytes(const NemoTensor& tensor) {
  // An empty tensor has no last element, and without this check shape - 1 below could go negative.
  if (tensor.elements() == 0) return 0;
  std::uint64_t last = 0;
  // The last element's offset is the sum over the axes of (extent - 1) * stride; e.g. shape {2, 3}
  // with stride {1, 2} and 4-byte elements gives last = 1 + 4 = 5, so 6 elements, or 24 bytes.
  for (std::size_t axis = 0; axis < tensor.shape.size(); ++axis) {
    last += static_cast<std::uint64_t>(tensor.shape[axis] - 1) *
            static_cast<std::uint64_t>(tensor.stride[axis]);
  }
  return (last + 1) * elementBytes(tensor.type);
}

// Keeps the checkpoint's order, which sets the order of the manifest entries and of the copied
// data.
std::vector<const NemoTensor*> tensorsOf(const NemoCheckpoint& checkpoint, NemoNetwork network) {
  std::vector<const NemoTensor*> tensors;
  for (const NemoTensor& tensor : checkpoint.tensors()) {
    if (tensor.network == network) tensors.push_back(&tensor);
  }
  return tensors;
}

// A bundle is used in place only when all its tensors can be; otherwise all are copied.
bool needsCopy(const std::vector<const NemoTensor*>& tensors) {
  // all_of holds for an empty list, so a network with no tensors counts as in place.
  return !std::all_of(tensors.begin(), tensors.end(),
                      [](const NemoTensor* tensor) { return inPlace(*tensor); });
}

// What copying reads from the checkpoint: the tensor's bytes, or the stretch a strided view is
// gathered from.
std::uint64_t copyCost(const NemoTensor& tensor) {
  if (tensor.contiguous()) return tensorBytes(tensor);
  const std::uint64_t span = spanBytes(tensor);
  // Bounds the single read that appendCopy makes for a strided view.
  if (span > kMaxStridedSpan) {
    throw NemoImportError::unsupportedModel(
        tensor.key + " is a strided view over " + std::to_string(span) +
        " bytes of its storage; strided views are imported up to " +
        std::to_string(kMaxStridedSpan) + " bytes");
  }
  return span;
}

}  // namespace

// Each tensor of an honest checkpoint is a part of a storage of its own, so the copies read (and
// write) no more than the file holds. Tensors that view the same weights over and over could
// make a small file fill the disk; they are refused before anything is written.
void NemoBundleWriter::checkCopies(const NemoCheckpoint& checkpoint) {
  const std::uint64_t fileSize = checkpoint.fileSize();
  std::uint64_t total = 0;
  for (NemoNetwork network : {NemoNetwork::preprocessor, NemoNetwork::encoder, NemoNetwork::decoder,
                              NemoNetwork::joint}) {
    const auto tensors = tensorsOf(checkpoint, network);
    // A network used in place reads nothing at import, so only copied networks count toward the
    // total.
    if (!needsCopy(tensors)) continue;
    for (const NemoTensor* tensor : tensors) {
      total += copyCost(*tensor);  // each at most the file's size: the sum cannot overflow
      // E.g. a 10 MB file whose copied tensors cost 4 MB each fails at the third tensor, since 12
      // MB > 10 MB, before any file is written.
      if (total > fileSize) {
        throw NemoImportError::malformedFile(
            "the checkpoint's tensors view the same weights more than once: copying them would "
            "read more than the whole file's " +
            std::to_string(fileSize) + " bytes");
      }
    }
  }
}

namespace {

// Appends the tensor's elements, row-major and contiguous, to `out`.
void appendCopy(const NemoTensor& tensor, const ByteSource& source, CheckedFile& out) {
  if (tensor.contiguous()) {
    std::uint64_t remaining = tensorBytes(tensor);
    // at moves through the checkpoint while remaining counts down, and each chunk is appended
    // before the next is read, so memory holds one chunk at a time.
    for (std::uint64_t at = tensor.offset; remaining > 0;) {
      const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kCopyChunk));
      out.append(source.read(at, chunk));
      at += chunk;
      remaining -= chunk;
    }
    return;
  }
  const std::size_t width = elementBytes(tensor.type);
  // The whole reachable stretch is read once, its size bounded by kMaxStridedSpan through
  // checkCopies, and the elements are picked out of it.
  const std::string span = source.read(tensor.offset, static_cast<std::size_t>(spanBytes(tensor)));
  std::vector<std::int64_t> index(tensor.shape.size(), 0);
  for (std::uint64_t n = 0; n < tensor.elements(); ++n) {
    std::uint64_t offset = 0;
    for (std::size_t axis = 0; axis < index.size(); ++axis) {
      // The element's byte offset inside the span is the index dotted with the strides, times the
      // element width.
      offset += static_cast<std::uint64_t>(index[axis] * tensor.stride[axis]) * width;
    }
    out.append(span.data() + offset, width);
    // The last axis advances fastest, and when it wraps to 0 the axis before it steps; e.g. with
    // shape {2, 3}, index (0, 2) becomes (1, 0).
    for (std::size_t axis = index.size(); axis-- > 0;) {  // the next index, row-major
      if (++index[axis] < tensor.shape[axis]) break;
      index[axis] = 0;
    }
  }
}

class BundleBuilder {
 public:
  // Holds only references, so the checkpoint, source, folder and name must outlive the builder, as
  // they do inside write.
  BundleBuilder(const NemoCheckpoint& checkpoint, const ByteSource& source, const fs::path& folder,
                const std::string& nemoFileName)
      : checkpoint_(checkpoint), source_(source), folder_(folder), nemoFileName_(nemoFileName) {}

  void write(std::string_view bundleName, NemoNetwork network, const char* kind, Json inputs,
             Json outputs, Json hyper) {
    const fs::path bundle = folder_ / std::string(bundleName);
    std::error_code error;
    fs::create_directories(bundle, error);
    if (error) writeFailed(bundle, error.message());
    const std::vector<const NemoTensor*> tensors = tensorsOf(checkpoint_, network);
    Json entries = Json::object();
    if (needsCopy(tensors)) {
      // Copied tensors get offsets inside the new weights.bin, not inside the checkpoint.
      entries = writeCopies(bundle / "weights.bin", tensors);
      result_.tensorsCopied += tensors.size();
    } else {
      for (const NemoTensor* tensor : tensors) {
        // In place, each entry keeps the tensor's checkpoint offset, which is valid because
        // weights.bin is the checkpoint itself.
        entries[tensor->name] = entry(*tensor, tensor->offset);
      }
      // A bundle with no tensors gets no weights.bin at all.
      if (!tensors.empty()) {
        // The relative target resolves to folder/nemoFileName, so the checkpoint must lie there
        // under that name, and the link still holds if the whole folder is moved.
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
    // The manifest is written only after weights.bin is complete, because a failed weight write
    // throws first.
    writeText(bundle / "model.json", manifest.dump(1));
    writeText(bundle / "coremldata.bin", std::string(mlrt::BundleLoader::markerLine));
  }

  NemoBundleWriter::Result result() const { return result_; }

 private:
  // bytes is the packed size, so a reader finds each tensor at its offset with that length.
  static Json entry(const NemoTensor& tensor, std::uint64_t offset) {
    return {{"dtype", storageTypeName(tensor.type)},
            {"shape", tensor.shape},
            {"offset", offset},
            {"bytes", tensor.elements() * elementBytes(tensor.type)}};
  }

  Json writeCopies(const fs::path& file, const std::vector<const NemoTensor*>& tensors) {
    CheckedFile out(file);
    Json entries = Json::object();
    std::uint64_t position = 0;
    for (const NemoTensor* tensor : tensors) {
      // Pads the write position up to the next multiple of 64; e.g. position 100 gets 28 zero
      // bytes and the tensor starts at 128, while position 128 gets none because of the outer %
      // kAlignment.
      const std::uint64_t padding = (kAlignment - position % kAlignment) % kAlignment;
      out.append(std::string(padding, '\0'));
      position += padding;
      entries[tensor->name] = entry(*tensor, position);
      appendCopy(*tensor, source_, out);
      // Advances by the packed size, since appendCopy writes only the elements, not the span they
      // were gathered from.
      position += tensorBytes(*tensor);
    }
    // close reports a failed flush or close, so the file is complete only after this returns.
    out.close();
    return entries;
  }

  const NemoCheckpoint& checkpoint_;
  const ByteSource& source_;
  const fs::path& folder_;
  const std::string& nemoFileName_;
  NemoBundleWriter::Result result_;
};

Json preprocessorHyper(const NemoConfig::Preprocessor& p, PaddingBehaviour padding) {
  // The current behaviour selects preemphasis masking, constant STFT padding and the floor length
  // formula; the other behaviour selects reflect padding and floor_plus_one.
  const bool current = padding == PaddingBehaviour::current;
  // Without a configured upper frequency, half the sample rate is used; e.g. 16000 Hz audio gives
  // 8000.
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
  // Subsampling, bias untying, epsilons and layout are fixed here, while mask_subsampling follows
  // the padding behaviour like the preprocessor's flags.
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
  // Keys are the token ids as decimal strings, in id order.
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
  // The blank token takes the id just past the vocabulary, so the class counts are vocabularySize
  // + 1; e.g. 1024 tokens give blank_id 1024 and 1025 classes.
  const std::int64_t blank = config.decoder.vocabularySize;
  using ASR = ModelNames::ASR;
  // Runs before the builder creates anything, so a checkpoint that would copy too much fails with
  // nothing written.
  checkCopies(checkpoint);
  BundleBuilder builder(checkpoint, source, folder, nemoFileName);
  // Bundles are written in this fixed order, and a failure in a later one leaves the earlier ones
  // on disk.
  builder.write(ASR::preprocessorFile, NemoNetwork::preprocessor, "mel_preprocessor",
                {feature(names::preprocessor::audioSignal, "float32", {1, -1}),
                 feature(names::preprocessor::audioLength, "int32", {1})},
                {feature(names::preprocessor::mel, "float32", {1, features, -1}),
                 feature(names::preprocessor::melLength, "int32", {1})},
                preprocessorHyper(config.preprocessor, padding));
  // The encoder's input features repeat the preprocessor's output shapes, {1, features, -1} and
  // {1}, so the two bundles chain.
  builder.write(ASR::encoderFile, NemoNetwork::encoder, "fastconformer_encoder",
                {feature(names::encoder::mel, "float32", {1, features, -1}),
                 feature(names::encoder::melLength, "int32", {1})},
                {feature(names::encoder::encoder, "float32", {1, width, -1}),
                 feature(names::encoder::encoderLength, "int32", {1})},
                encoderHyper(config.encoder, padding));
  // The decoder's state features are shaped {layers, 1, hidden} from the decoder config; e.g. 2
  // layers of 640 give {2, 1, 640}.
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
  // The joint bundle takes one encoder step and one decoder step, shaped {1, width, 1} and {1,
  // hidden, 1}, and num_durations comes from the joint's extraOutputs.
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
  // The vocabulary is written last, after all four bundles have succeeded.
  writeVocabulary(folder / std::string(ASR::vocabularyFile), checkpoint.vocabulary());
  // Holds the counts of tensors copied and tensors used in place, summed over the four bundles.
  return builder.result();
}

}  // namespace velnor::nemo

#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// Writes .nemo checkpoints byte for byte as their real writers do: the state dict's pickle as
// torch.save pickles it (protocol 2, Python's memo, the _metadata BUILD), the zip as PyTorch's
// writer lays it out (stored records, data on 64-byte boundaries padded with an "FB" extra
// field, zero sizes in the local headers, data descriptors, a ZIP64 end record), the tar as
// Python's tarfile writes it (a PAX header before every entry, a "./" directory entry, records
// of 10240 bytes) and SentencePiece's ModelProto. Every layer is exposed, so that tests can
// build a checkpoint that is wrong in exactly one place.
namespace testsupport {

// Bytes of known size, written when asked: a full-size checkpoint is streamed to disk rather
// than held in memory.
struct NemoBlob {
  std::uint64_t size = 0;
  std::function<void(std::ostream&)> write;

  static NemoBlob of(std::string bytes);
  std::string bytes() const;
};

enum class TorchStorageType { float32, float16, bfloat16, int64 };

struct TorchStorage {
  std::string key;  // the record "data/<key>"
  TorchStorageType type = TorchStorageType::float32;
  std::uint64_t elements = 0;
  NemoBlob data;
};

struct TorchTensor {
  std::string name;
  std::string storage;  // the key of its storage
  std::int64_t offset = 0;
  std::vector<std::int64_t> shape;
  std::vector<std::int64_t> stride;  // empty: contiguous
};

// A state dict as torch.save sees it: storages keyed "0", "1", … in the order tensors first use
// them, tensors in insertion order.
struct TorchStateDict {
  std::vector<TorchStorage> storages;
  std::vector<TorchTensor> tensors;

  // A contiguous float32 tensor with a storage of its own.
  void addFloats(const std::string& name, std::vector<std::int64_t> shape,
                 const std::vector<float>& values);
  // The same with its values written on demand (`data` holds the tensor's float32 bytes).
  void addTensor(const std::string& name, std::vector<std::int64_t> shape, NemoBlob data);
  // A 0-dimensional int64 tensor (num_batches_tracked).
  void addLong(const std::string& name, std::int64_t value);
  // Storage key the next storage gets.
  std::string nextKey() const { return std::to_string(storages.size()); }
};

// data.pkl of the state dict, as torch.save writes it. `metadataPrefixes`: the module prefixes of
// the _metadata; empty: every prefix of the tensor names, parents first, as modules list them.
std::string torchStateDictPickle(const TorchStateDict& stateDict,
                                 const std::vector<std::string>& metadataPrefixes = {});

// A zip as PyTorch writes it, all records below `folder`.
NemoBlob torchZip(const std::string& folder, std::vector<std::pair<std::string, NemoBlob>> records);

// model_weights.ckpt: data.pkl (`pickle`, or the state dict's), data/<key> for each storage,
// version, then `extraRecords` (newer PyTorch adds byteorder and others).
NemoBlob torchCheckpoint(const TorchStateDict& stateDict,
                         const std::string& folder = "model_weights", std::string pickle = {},
                         std::vector<std::pair<std::string, NemoBlob>> extraRecords = {});

// A SentencePiece ModelProto (BPE, identity normalisation) with these pieces in id order.
struct SentencePieceEntry {
  enum Type { normal = 1, unknown = 2, control = 3, userDefined = 4, unused = 5, byte = 6 };
  std::string piece;
  float score = 0.0f;
  Type type = normal;
};
std::string sentencePieceModel(const std::vector<SentencePieceEntry>& pieces);

// A tar as Python's tarfile writes it with tar.add(folder, arcname="."): "./" first, then the
// members under the given names ("./model_config.yaml").
NemoBlob paxTar(std::vector<std::pair<std::string, NemoBlob>> members);

// The parts of a .nemo file.
struct NemoParts {
  std::string config;          // model_config.yaml
  NemoBlob weights;            // model_weights.ckpt
  std::string tokenizerModel;  // the SentencePiece model
  std::string tokenizerHash = "5b1c9e0d2f7a4c3b8e6d1a0f9c2b7e4d";
};

NemoBlob nemoArchive(const NemoParts& parts);
void writeNemo(const std::filesystem::path& file, const NemoParts& parts);

// ---- a synthetic model of any size ----

// Sizes and settings of a synthetic Parakeet-shaped model; the defaults are the tiny sizes of the
// runtime's conformer goldens. The full-size model: modelWidth 1024, layers 24, heads 8,
// channels 256, predictionHidden and jointHidden 640, vocabulary 1024 or 8192.
struct NemoModelSpec {
  int features = 128;
  int modelWidth = 16;
  int layers = 2;
  int heads = 2;
  int channels = 4;
  int convolutionKernel = 9;
  int vocabulary = 12;
  int predictionHidden = 8;
  int jointHidden = 8;
  bool useBias = true;
  bool xscaling = false;
  std::string normalize = "per_feature";
  bool jointDropout = true;         // joint_net.2 rather than joint_net.1
  bool preprocessorBuffers = true;  // store the window and the filter bank
};

// The model maker's sizes of Parakeet TDT 0.6B with v2's 1024 or v3's 8192 pieces (no biases in
// the encoder, as their checkpoints have none).
NemoModelSpec fullSizeNemoSpec(int vocabulary);

// model_config.yaml as NeMo writes it for such a model (through OmegaConf: block style, the
// training sections around the ones the import reads). `edits` change it line by line: each
// pair replaces the first line that starts with "<key>:" at its indentation below the section
// of the dotted path ("encoder.xscaling" → "false"); a value of "" removes the line.
std::string nemoConfigYaml(const NemoModelSpec& modelSpec,
                           const std::vector<std::pair<std::string, std::string>>& edits = {});

// NeMo's preprocessor buffers: preprocessor.featurizer.window (the symmetric Hann window of 400)
// and preprocessor.featurizer.fb (the Slaney filter bank, [1, features, 257]).
void addPreprocessorBuffers(TorchStateDict& stateDict, int features);

// Every tensor the model's checkpoint holds, with reproducible random values (streamed, so a
// full-size model needs no memory).
TorchStateDict randomNemoStateDict(const NemoModelSpec& modelSpec, std::uint32_t seed);

// V pieces: <unk>, then distinct ordinary pieces.
std::vector<SentencePieceEntry> syntheticPieces(int vocabulary);

// A whole synthetic checkpoint.
NemoParts syntheticNemo(const NemoModelSpec& modelSpec, std::uint32_t seed = 1);

}  // namespace testsupport

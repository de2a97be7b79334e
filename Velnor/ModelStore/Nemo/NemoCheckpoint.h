#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Velnor/ModelStore/Nemo/ByteSource.h"
#include "Velnor/ModelStore/Nemo/NemoConfig.h"
#include "Velnor/ModelStore/Nemo/StateDictPickle.h"
#include "Velnor/ModelStore/Nemo/TorchZipArchive.h"

namespace velnor::nemo {

enum class NemoNetwork { preprocessor, encoder, decoder, joint };

// A tensor one of the networks uses, as it lies in the .nemo file.
struct NemoTensor {
  NemoNetwork network = NemoNetwork::encoder;
  std::string key;   // the checkpoint's name ("encoder.layers.0.norm_out.weight")
  std::string name;  // the network kind's name: the module prefix dropped, the joint's output
                     // layer always "joint_net.2"
  StorageType type = StorageType::float32;
  std::vector<std::int64_t> shape;
  std::vector<std::int64_t> stride;  // in elements
  std::uint64_t offset = 0;          // absolute byte offset of the first element in the file

  std::uint64_t elements() const;
  bool contiguous() const;
};

// A .nemo checkpoint, read and checked through every layer without touching its weights: the
// configuration, the tokenizer's vocabulary, and where each tensor of the four networks lies.
// Every key of the state dict is either used by a network (with the shape the configuration
// implies) or on a short list of keys the networks do not need; any other key, a missing one,
// a bias that disagrees with encoder.use_bias or a vocabulary that disagrees with the
// configuration refuses the checkpoint, naming what disagrees.
class NemoCheckpoint {
 public:
  // Throws NemoImportError.
  static NemoCheckpoint read(const ByteSource& source);

  std::uint64_t fileSize() const { return fileSize_; }
  const NemoConfig& config() const { return config_; }
  // The engine's text of ids 0 … V−1.
  const std::vector<std::string>& vocabulary() const { return vocabulary_; }
  const std::vector<NemoTensor>& tensors() const { return tensors_; }
  // Every record of the weights' archive (the import checks their checksums).
  const std::vector<ZipRecord>& records() const { return records_; }
  std::int64_t parameterCount() const;

 private:
  std::uint64_t fileSize_ = 0;
  NemoConfig config_;
  std::vector<std::string> vocabulary_;
  std::vector<NemoTensor> tensors_;
  std::vector<ZipRecord> records_;
};

}  // namespace velnor::nemo

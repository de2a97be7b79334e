#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velnor::nemo {

enum class StorageType { float32, float16, bfloat16, int64 };

std::size_t elementBytes(StorageType type);
const char* storageTypeName(StorageType type);

// A storage of the state dict: the record "data/<key>" holds its `elements` values.
struct PickledStorage {
  std::string key;
  StorageType type = StorageType::float32;
  std::uint64_t elements = 0;
};

// A tensor: a view of a storage (offset and strides in elements).
struct PickledTensor {
  std::string name;
  std::size_t storage = 0;  // index into PickledStateDict::storages
  std::uint64_t offset = 0;
  std::vector<std::int64_t> shape;
  std::vector<std::int64_t> stride;

  std::uint64_t elements() const;
  bool contiguous() const;
};

struct PickledStateDict {
  std::vector<PickledStorage> storages;
  std::vector<PickledTensor> tensors;  // in the file's order
};

// Reads the data.pkl of a PyTorch state dict: an OrderedDict of name → tensor, pickled with
// protocol 2. This is an explicit machine over the few opcodes torch.save writes, never a
// general unpickler: the only callables are OrderedDict() and
// torch._utils._rebuild_tensor_v2(storage, offset, size, stride, requires_grad, hooks) with no
// hooks, the only persistent ids are storages, BUILD is only applied to an OrderedDict (the
// state dict's `_metadata`, ignored). Everything else is refused. Bounded: operations, memo
// indices, rank; every tensor lies inside its storage, reaches none of its elements twice, and
// names are unique.
class StateDictPickle {
 public:
  // A full-size Parakeet state dict takes some 30 000 operations.
  struct Limits {
    std::size_t maxOperations = std::size_t{1} << 18;
    std::size_t maxMemoIndex = std::size_t{1} << 20;
    std::size_t maxRank = 8;
    std::size_t maxNameBytes = 4096;
  };

  // Throws NemoImportError.
  static PickledStateDict read(std::string_view bytes, const Limits& limits);
  static PickledStateDict read(std::string_view bytes) { return read(bytes, Limits{}); }
};

}  // namespace velnor::nemo

/*
 * Implements what network kinds share: reading a weight tensor's values from memory or straight
 * from its weights file, looking a tensor up by name and checking its shape, a process-wide
 * mutex-guarded map from manifest kind to factory, and helpers that fetch an input multi-array and
 * flatten it into contiguous float or int32 values. The registry is a function-local static, so it
 * is built on first use, whichever registration or lookup comes first. Flattening visits each
 * element's storage offset from the array's shape and strides, and half precision goes through the
 * array's own per-index accessor instead.
 */
#include "Platform/ML/Network.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "Platform/ML/ArrayAccess.h"
#include "Platform/ML/MLError.h"

namespace mlrt {

// The count is the product of the sizes: an empty shape gives 1, any zero size gives 0, and {2, 3,
// 4} gives 24.
int64_t Tensor::count() const {
  int64_t product = 1;
  for (int64_t size : shape) product *= size;
  return product;
}

void Tensor::copy(int64_t first, int64_t n, float* out) const {
  // Zero or negative n copies nothing and touches neither the memory nor the file.
  if (n <= 0) return;
  // Without a weights file the values lie in memory at data, so one memcpy starting at element
  // first is enough.
  if (!file) {
    std::memcpy(out, data + first, static_cast<size_t>(n) * sizeof(float));
    return;
  }
  auto* target = reinterpret_cast<char*>(out);
  size_t left = static_cast<size_t>(n) * sizeof(float);
  // File byte offset of element first: fileOffset plus four bytes per element, so fileOffset 4096
  // and first 10 give 4136.
  auto offset = static_cast<off_t>(fileOffset + first * static_cast<int64_t>(sizeof(float)));
  while (left > 0) {
    // pread may return fewer bytes than asked, so the loop moves target, offset and left on by
    // what arrived until nothing is left; pread leaves the descriptor's own position unchanged.
    const ssize_t read = ::pread(file->file.descriptor(), target, left, offset);
    // An interrupted read is retried at the same offset.
    if (read < 0 && errno == EINTR) continue;
    // A return of 0 means the file ends before the tensor does, so the message says that instead
    // of quoting errno.
    if (read <= 0) {
      throw MLError(MLError::Code::modelLoadFailed,
                    "Weights file " + file->path.string() + " cannot be read at offset " +
                        std::to_string(offset) + " (" +
                        (read == 0 ? std::string("it ends there") : std::strerror(errno)) + ")");
    }
    target += read;
    left -= static_cast<size_t>(read);
    offset += read;
  }
}

bool BundleContents::hasTensor(std::string_view name) const {
  return tensors.find(name) != tensors.end();
}

const Tensor& BundleContents::tensor(std::string_view name,
                                     const std::vector<int64_t>& expectedShape) const {
  // The map's std::less<> comparator lets a string_view find an entry without building a
  // std::string.
  const auto found = tensors.find(name);
  if (found == tensors.end()) {
    throw MLError(MLError::Code::modelLoadFailed,
                  "Tensor \"" + std::string(name) + "\" is missing in " + path.string());
  }
  const Tensor& tensor = found->second;
  // Ranks must match first; then a negative expected size accepts any size, so {-1, 80} accepts
  // {37, 80} but not {37, 64} or {80}.
  bool matches = tensor.shape.size() == expectedShape.size();
  for (size_t i = 0; matches && i < expectedShape.size(); ++i) {
    matches = expectedShape[i] < 0 || tensor.shape[i] == expectedShape[i];
  }
  if (!matches) {
    throw MLError(MLError::Code::modelLoadFailed,
                  "Tensor \"" + std::string(name) + "\" in " + path.string() + " has shape " +
                      shapeText(tensor.shape) + ", expected " + shapeText(expectedShape));
  }
  return tensor;
}

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, NetworkFactory> factories;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

void registerNetworkKind(const std::string& kind, NetworkFactory factory) {
  Registry& instance = registry();
  std::lock_guard lock(instance.mutex);
  // Assigning replaces a factory already registered under the same kind.
  instance.factories[kind] = std::move(factory);
}

bool isNetworkKindRegistered(const std::string& kind) {
  // True when the factory looked up under the lock is a non-empty function.
  return static_cast<bool>(networkKindFactory(kind));
}

NetworkFactory networkKindFactory(const std::string& kind) {
  Registry& instance = registry();
  std::lock_guard lock(instance.mutex);
  const auto found = instance.factories.find(kind);
  // Returns a copy, so the caller can invoke it after the lock is released.
  return found == instance.factories.end() ? NetworkFactory() : found->second;
}

MLMultiArrayRef requireInput(const MLFeatureProvider& input, std::string_view name) {
  // An absent feature throws featureMissing; a feature that is present but not a multi-array
  // throws featureType.
  const auto value = input.featureValue(name);
  if (!value) {
    throw MLError(MLError::Code::featureMissing,
                  "Input feature \"" + std::string(name) + "\" is missing");
  }
  MLMultiArrayRef array = value->multiArrayValue();
  if (!array) {
    throw MLError(MLError::Code::featureType,
                  "Input feature \"" + std::string(name) + "\" is not a multi-array");
  }
  return array;
}

namespace {

template <typename Target, typename Convert>
std::vector<Target> readElements(const MLMultiArray& array, Convert&& convert) {
  std::vector<Target> values;
  // Reserving the full count keeps push_back from reallocating during the walk.
  values.reserve(static_cast<size_t>(array.count()));
  const void* data = array.dataPointer();
  // The callback receives each element's offset in elements from dataPointer, and convert reads
  // and widens that one element.
  detail::forEachStorageOffset(array.shape(), array.strides(),
                               [&](int64_t offset) { values.push_back(convert(data, offset)); });
  return values;
}

}  // namespace

std::vector<float> readFloats(const MLMultiArray& array) {
  switch (array.dataType()) {
    case MLMultiArrayDataType::Float32:
      return readElements<float>(array, [](const void* data, int64_t offset) {
        return static_cast<const float*>(data)[offset];
      });
    case MLMultiArrayDataType::Int32:
      return readElements<float>(array, [](const void* data, int64_t offset) {
        return static_cast<float>(static_cast<const int32_t*>(data)[offset]);
      });
    case MLMultiArrayDataType::Float64:
      return readElements<float>(array, [](const void* data, int64_t offset) {
        return static_cast<float>(static_cast<const double*>(data)[offset]);
      });
    case MLMultiArrayDataType::Float16:
      // Float16 leaves the switch for the per-index number() path below.
      break;
  }
  // Half precision goes through the array's own conversion.
  std::vector<float> values(static_cast<size_t>(array.count()));
  for (int64_t i = 0; i < array.count(); ++i) {
    values[static_cast<size_t>(i)] = static_cast<float>(array.number(i));
  }
  return values;
}

std::vector<int32_t> readInt32s(const MLMultiArray& array) {
  if (array.dataType() == MLMultiArrayDataType::Int32) {
    return readElements<int32_t>(array, [](const void* data, int64_t offset) {
      return static_cast<const int32_t*>(data)[offset];
    });
  }
  std::vector<int32_t> values(static_cast<size_t>(array.count()));
  for (int64_t i = 0; i < array.count(); ++i) {
    values[static_cast<size_t>(i)] = detail::saturatingInt32(array.number(i));
  }
  return values;
}

}  // namespace mlrt

/*
 * Loads a model bundle directory into BundleContents. load checks the first line of the marker
 * file, reads model.json under a size cap, and memory-maps weights.bin when it exists before
 * handing all of it to parse. parse refuses over-deep nesting and repeated keys before keeping the
 * JSON, checks the optional format fields, then reads the input and output feature lists and the
 * hyper object. It hands each tensor entry to a TensorReader: float32 tensors point straight into
 * the mapping, while filled and 16-bit tensors are copied into 64-byte-aligned blocks counted
 * against one per-bundle budget. Every owner of tensor memory goes into contents.storage, so the
 * data lives as long as the contents do.
 */
#include "Platform/ML/BundleLoader.h"

#include <sys/mman.h>
#include <Eigen/Core>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "Platform/Foundation/RegularFile.h"
#include "Platform/ML/ArrayAccess.h"
#include "Platform/ML/MLError.h"

namespace mlrt {

// In-place float32 tensors are used as float pointers into the mapping, and 16-bit values are
// copied straight into a uint16_t, so both take the file's byte order to be the host's.
static_assert(std::endian::native == std::endian::little,
              "weights.bin is little-endian and read in place");

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Stored tensor offsets must be multiples of this value, and allocated blocks use it as their
// alignment. Because the mapping starts on a page boundary, in-place float32 data is 64-byte
// aligned as well.
constexpr int64_t kTensorAlignment = 64;

// All load failures come here, so each message names the offending file. Being noreturn, it lets
// callers continue after a check without producing a value.
[[noreturn]] void fail(const fs::path& file, const std::string& detail) {
  throw MLError(MLError::Code::modelLoadFailed,
                "Invalid model bundle file " + file.string() + ": " + detail);
}

std::string tensorLabel(const std::string& name) {
  return "tensor \"" + name + "\"";
}

// ---- files ----

// Every file of a bundle is opened without blocking and only read when it is a regular file:
// a named pipe in its place would otherwise hang the load, and with it the program's start.
platform::RegularFile openRegular(const fs::path& file) {
  // Both catch paths leave through fail, which never returns, so nothing is needed after the try.
  try {
    return platform::RegularFile(file);
  } catch (const platform::RegularFile::OpenError& error) {
    if (error.notRegular()) fail(file, "not a regular file");
    fail(file, std::string("cannot be opened (") + error.what() + ")");
  }
}

std::string readSmallFile(const fs::path& file, int64_t maxBytes) {
  const platform::RegularFile opened = openRegular(file);
  // The size is checked before anything is read, so an oversized file is refused without its
  // contents being loaded.
  if (opened.size() > maxBytes) fail(file, "larger than " + std::to_string(maxBytes) + " bytes");
  try {
    return opened.readPrefix(static_cast<size_t>(opened.size()));
  } catch (const std::system_error& error) {
    fail(file, "cannot be read (" + error.code().message() + ")");
  }
}

void checkMarker(const fs::path& bundle) {
  const fs::path marker = bundle / "coremldata.bin";
  std::optional<platform::RegularFile> opened;
  // The marker is opened directly rather than through openRegular, so any failure to open it,
  // including its not being a regular file, is reported as a missing marker.
  try {
    opened.emplace(marker);
  } catch (const platform::RegularFile::OpenError&) {
    throw MLError(MLError::Code::modelLoadFailed, "Missing coremldata.bin in " + bundle.string());
  }
  std::string head;
  try {
    head = opened->readPrefix(BundleLoader::markerLine.size());
  } catch (const std::system_error& error) {
    fail(marker, "cannot be read (" + error.code().message() + ")");
  }
  // Only the first markerLine.size() bytes are compared and anything after them is ignored. A
  // mismatch is reported as an unsupported format, not as a load failure.
  if (head != BundleLoader::markerLine) {
    throw MLError(
        MLError::Code::unsupportedFormat,
        "Unsupported model bundle format: " + bundle.string() + " (expected a CPU bundle)");
  }
}

// The file stays open beside its mapping: tensors that are only read once, at load, are read
// from it instead of through the mapping.
BundleLoader::Weights mapReadOnly(const fs::path& file) {
  auto opened = std::make_shared<const WeightsFile>(WeightsFile{file, openRegular(file)});
  const auto size = static_cast<size_t>(opened->file.size());
  // An empty weights.bin is not mapped, because mmap refuses a zero length. The resulting Weights
  // has no owner, so parse adds nothing to storage for it.
  if (size == 0) return {};
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, opened->file.descriptor(), 0);
  if (address == MAP_FAILED) {
    fail(file, std::string("cannot be mapped (") + std::strerror(errno) + ")");
  }
  // The deleter captures the length because munmap needs it. The mapping lasts until the last copy
  // of this owner is released.
  std::shared_ptr<void> owner(address, [size](void* mapped) { ::munmap(mapped, size); });
  return {std::span<const std::byte>(static_cast<const std::byte*>(address), size),
          std::move(owner), std::move(opened)};
}

// ---- strict JSON field readers ----

int64_t readInteger(const json& value, const fs::path& file, const std::string& what) {
  // Integers above INT64_MAX parse as unsigned, so they are caught here before the signed
  // conversion; for example, 9223372036854775808 is out of range.
  if (value.is_number_unsigned()) {
    const auto unsignedValue = value.get<uint64_t>();
    if (unsignedValue > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      fail(file, what + " is out of range");
    }
    return static_cast<int64_t>(unsignedValue);
  }
  // Numbers written with a fraction or an exponent, such as 3.0 or 1e3, parse as floats and are
  // refused here as not integers.
  if (!value.is_number_integer()) fail(file, what + " is not an integer");
  return value.get<int64_t>();
}

float readFloat(const json& value, const fs::path& file, const std::string& what) {
  if (!value.is_number()) fail(file, what + " is not a number");
  const auto number = value.get<double>();
  const auto single = static_cast<float>(number);
  // The float check is needed as well: 1e39 is a finite double but becomes infinity as a float.
  if (!std::isfinite(number) || !std::isfinite(single)) {
    fail(file, what + " is out of the float range");
  }
  return single;
}

const json* findMember(const json& object, const char* key) {
  const auto found = object.find(key);
  // An absent key gives null instead of throwing, so each caller decides whether absence means a
  // default or an error.
  return found == object.end() ? nullptr : &*found;
}

std::string readString(const json& object, const char* key, const fs::path& file,
                       const std::string& what) {
  const json* value = findMember(object, key);
  if (value == nullptr) fail(file, what + " has no \"" + key + "\"");
  if (!value->is_string()) fail(file, what + " \"" + key + "\" is not a string");
  return value->get<std::string>();
}

// What a shape may hold: sizes >= 0, or -1 (any size) where `allowAny` is set, and at most
// maxRank of them.
struct ShapeRules {
  bool allowAny;
  size_t maxRank;
};

std::vector<int64_t> readShape(const json& object, const fs::path& file, const std::string& what,
                               const ShapeRules& rules) {
  const bool allowAny = rules.allowAny;
  const json* value = findMember(object, "shape");
  if (value == nullptr) fail(file, what + " has no \"shape\"");
  if (!value->is_array()) fail(file, what + " \"shape\" is not an array");
  // The rank is checked before any entry is read; for example, maxRank 4 refuses [1,1,1,1,1].
  if (value->size() > rules.maxRank) {
    fail(file, what + " has more than " + std::to_string(rules.maxRank) + " dimensions");
  }
  std::vector<int64_t> shape;
  for (const json& size : *value) {
    const int64_t dimension = readInteger(size, file, what + " shape entry");
    // -1 passes only when allowAny is set, so features accept it and tensors do not. Any other
    // negative size always fails.
    if (dimension < 0 && !(allowAny && dimension == -1)) {
      fail(file, what + " has a negative size in its shape");
    }
    shape.push_back(dimension);
  }
  return shape;
}

// ---- model description ----

std::optional<MLMultiArrayDataType> featureDataType(const std::string& name) {
  if (name == "float32") return MLMultiArrayDataType::Float32;
  if (name == "float16") return MLMultiArrayDataType::Float16;
  if (name == "float64") return MLMultiArrayDataType::Float64;
  if (name == "int32") return MLMultiArrayDataType::Int32;
  return std::nullopt;
}

// Each entry needs a non-empty name, a supported data type and a shape with at least one
// dimension, where -1 is allowed. A name listed twice fails because emplace keeps the first entry
// and reports the clash.
std::map<std::string, MLFeatureDescription> readFeatures(const json& manifest, const char* key,
                                                         const fs::path& file,
                                                         const BundleLoader::Limits& limits) {
  const json* list = findMember(manifest, key);
  if (list == nullptr) fail(file, std::string("no \"") + key + "\" list");
  if (!list->is_array()) fail(file, std::string("\"") + key + "\" is not a list");
  std::map<std::string, MLFeatureDescription> features;
  for (const json& entry : *list) {
    const std::string what = std::string("an entry of \"") + key + "\"";
    if (!entry.is_object()) fail(file, what + " is not an object");
    MLFeatureDescription feature;
    feature.name = readString(entry, "name", file, what);
    const std::string label = std::string(key) + " feature \"" + feature.name + "\"";
    if (feature.name.empty()) fail(file, what + " has an empty name");
    const auto type = featureDataType(readString(entry, "dataType", file, label));
    if (!type) fail(file, label + " has an unsupported data type");
    feature.dataType = *type;
    feature.shape = readShape(entry, file, label, {.allowAny = true, .maxRank = limits.maxRank});
    if (feature.shape.empty()) fail(file, label + " has no dimensions");
    if (!features.emplace(feature.name, feature).second) fail(file, label + " is listed twice");
  }
  return features;
}

// ---- tensors ----

enum class StorageType { float32, float16, bfloat16 };

StorageType readStorageType(const json& entry, const fs::path& file, const std::string& label) {
  const json* value = findMember(entry, "dtype");
  // A missing dtype means float32; a name other than the three below fails.
  if (value == nullptr) return StorageType::float32;
  if (!value->is_string()) fail(file, label + " \"dtype\" is not a string");
  const auto name = value->get<std::string>();
  if (name == "float32") return StorageType::float32;
  if (name == "float16") return StorageType::float16;
  if (name == "bfloat16") return StorageType::bfloat16;
  fail(file, label + " has the unsupported dtype \"" + name + "\"");
}

int64_t storageBytes(StorageType type) {
  // float16 and bfloat16 both take two bytes per element.
  return type == StorageType::float32 ? 4 : 2;
}

float widen(uint16_t bits, StorageType type) {
  // The raw bits are reinterpreted as Eigen's half or bfloat16 and widened to float. Any type
  // other than float16 is read as bfloat16, so only the two 16-bit types may be passed in.
  if (type == StorageType::float16) return static_cast<float>(std::bit_cast<Eigen::half>(bits));
  return static_cast<float>(std::bit_cast<Eigen::bfloat16>(bits));
}

// Reads the tensor entries of one manifest into contents, using one allocation counter for all of
// them so the per-bundle budget covers every tensor. It holds references to the manifest path and
// the limits, so it must not outlive them.
class TensorReader {
 public:
  TensorReader(BundleContents& contents, const fs::path& manifestFile,
               const BundleLoader::Weights* weights, const BundleLoader::Limits& limits)
      : contents_(contents), file_(manifestFile), weights_(weights), limits_(limits) {}

  void read(const std::string& name, const json& entry) {
    const std::string label = tensorLabel(name);
    if (!entry.is_object()) fail(file_, label + " is not an object");
    Tensor tensor;
    tensor.shape = readShape(entry, file_, label, {.allowAny = false, .maxRank = limits_.maxRank});
    int64_t count = 0;
    // checkedProduct fails on overflow, and the element cap keeps count small enough for the byte
    // sizes computed from it later; for example, shape [2,3] gives a count of 6.
    if (!detail::checkedProduct(tensor.shape, count) || count > limits_.maxTensorElements) {
      fail(file_, label + " has too many elements (shape " + shapeText(tensor.shape) + ")");
    }
    const StorageType type = readStorageType(entry, file_, label);
    const bool filled = findMember(entry, "fill") != nullptr;
    const bool stored = findMember(entry, "offset") != nullptr;
    // Exactly one of "fill" and "offset" must be present; having both fails, and so does having
    // neither.
    if (filled == stored) {
      fail(file_, label + " needs either \"offset\" and \"bytes\" or \"fill\"");
    }
    if (filled) {
      tensor.data = readFilled(entry, label, count);
    } else {
      readStored(entry, label, count, type, tensor);
    }
    // Names reach this point only once, because parseManifest refused repeated keys, so emplace
    // drops nothing.
    contents_.tensors.emplace(name, std::move(tensor));
  }

 private:
  float* allocate(const std::string& label, int64_t count) {
    // The check is written as a subtraction so the sum never overflows; for example, with a budget
    // of 100 and 90 already used, a tensor of 11 fails.
    if (count > limits_.maxAllocatedElements - allocated_) {
      fail(file_, label + " exceeds the bundle's budget of allocated elements");
    }
    allocated_ += count;
    // A zero-element tensor still gets a one-float block, so its data pointer is not null.
    const auto elements = static_cast<size_t>(std::max<int64_t>(count, 1));
    float* data = nullptr;
    try {
      data = static_cast<float*>(
          ::operator new (elements * sizeof(float), std::align_val_t{kTensorAlignment}));
    } catch (const std::bad_alloc&) {
      fail(file_, label + " cannot be allocated");
    }
    // The block is freed with the alignment it was allocated with, once its last owner in
    // contents.storage is released.
    std::shared_ptr<void> owner(
        data, [](void* block) { ::operator delete (block, std::align_val_t{kTensorAlignment}); });
    contents_.storage.push_back(std::move(owner));
    return data;
  }

  const float* readFilled(const json& entry, const std::string& label, int64_t count) {
    // read has already seen that "fill" is present, so the member found here exists.
    const float value = readFloat(*findMember(entry, "fill"), file_, label + " \"fill\"");
    const json* entries = findMember(entry, "entries");
    if (entries != nullptr && !entries->is_array()) {
      fail(file_, label + " \"entries\" is not a list");
    }
    float* data = allocate(label, count);
    // Every element first takes the fill value, and entries then overwrite single indices. For
    // example, 4 elements with fill 0 and entries [[2, 1.5]] give 0, 0, 1.5, 0. A repeated index
    // keeps its last value.
    std::fill(data, data + count, value);
    if (entries == nullptr) return data;
    for (const json& pair : *entries) {
      if (!pair.is_array() || pair.size() != 2) {
        fail(file_, label + " has an entry that is not an [index, value] pair");
      }
      const int64_t index = readInteger(pair[0], file_, label + " entry index");
      if (index < 0 || index >= count) {
        fail(file_, label + " has the entry index " + std::to_string(index) + " outside its " +
                        std::to_string(count) + " elements");
      }
      data[index] = readFloat(pair[1], file_, label + " entry value");
    }
    return data;
  }

  void readStored(const json& entry, const std::string& label, int64_t count, StorageType type,
                  Tensor& tensor) {
    // read has confirmed "offset" is present; "bytes" is only checked for on the next lines.
    const int64_t offset = readInteger(*findMember(entry, "offset"), file_, label + " \"offset\"");
    const json* bytesField = findMember(entry, "bytes");
    if (bytesField == nullptr) fail(file_, label + " has an \"offset\" but no \"bytes\"");
    const int64_t bytes = readInteger(*bytesField, file_, label + " \"bytes\"");
    const fs::path weightsFile = contents_.path / "weights.bin";
    if (weights_ == nullptr) fail(weightsFile, label + " refers to weights.bin, which is missing");
    // Negative or unaligned offsets fail; for example, 64 and 128 pass and 100 fails.
    if (offset < 0 || offset % kTensorAlignment != 0) {
      fail(weightsFile, label + " offset " + std::to_string(offset) + " is not a multiple of 64");
    }
    const int64_t expectedBytes = count * storageBytes(type);  // bounded by maxTensorElements
    // The byte count must match the shape exactly; for example, shape [3,2] in float16 needs 12
    // bytes.
    if (bytes != expectedBytes) {
      fail(weightsFile, label + " has " + std::to_string(bytes) + " bytes, its shape needs " +
                            std::to_string(expectedBytes));
    }
    const auto available = static_cast<int64_t>(weights_->bytes.size());
    // Comparing bytes with available minus offset avoids the overflow that offset plus bytes could
    // cause. For example, offset 128 with 12 bytes in a 130-byte file fails, since 12 is more than
    // 2.
    if (offset > available || bytes > available - offset) {
      fail(weightsFile, label + " at offset " + std::to_string(offset) + " with " +
                            std::to_string(bytes) + " bytes lies past the end of the file (" +
                            std::to_string(available) + " bytes)");
    }
    const std::byte* start = weights_->bytes.data() + offset;
    // float32 data is not copied. The pointer goes into the mapping, which parse keeps alive
    // through contents.storage, and the open file and the offset are kept alongside it.
    if (type == StorageType::float32) {
      tensor.data = reinterpret_cast<const float*>(start);
      tensor.file = weights_->file;
      tensor.fileOffset = offset;
      return;
    }
    float* data = allocate(label, count);
    // 16-bit data is widened into a newly allocated float block, which counts against the budget.
    // memcpy reads each value from the byte pointer without type-punning it.
    for (int64_t i = 0; i < count; ++i) {
      uint16_t bits = 0;
      std::memcpy(&bits, start + i * 2, sizeof bits);
      data[i] = widen(bits, type);
    }
    tensor.data = data;
  }

  BundleContents& contents_;
  const fs::path& file_;
  const BundleLoader::Weights* weights_;
  const BundleLoader::Limits& limits_;
  int64_t allocated_ = 0;
};

// Copying and printing JSON values recurse once per nesting level, so a manifest nested deeper
// than any real one is refused before it is parsed.
bool nestsDeeperThan(std::string_view text, int maxDepth) {
  // Only brackets outside strings count. Characters inside a string, escaped quotes included,
  // never change the depth. For example, with maxDepth 1, "[[1]]" returns true at its second
  // bracket, while "[\"[[\"]" returns false.
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// A reader keeps only the last of two equal keys, so a manifest naming a tensor twice would load
// one of them silently: a bundle is outside input, and any repeated key in it is an error.
json parseManifest(std::string_view text, const fs::path& file) {
  // Holds one key set per open object, pushed and popped with the parser's object events, so equal
  // keys in different objects are allowed.
  std::vector<std::set<std::string>> keysPerObject;
  std::optional<std::string> repeatedKey;
  const json::parser_callback_t noteKeys = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      keysPerObject.emplace_back();
    } else if (event == json::parse_event_t::object_end) {
      keysPerObject.pop_back();
    } else if (event == json::parse_event_t::key && !keysPerObject.empty() &&
               !keysPerObject.back().insert(parsed.get<std::string>()).second && !repeatedKey) {
      repeatedKey = parsed.get<std::string>();
    }
    // Returning true keeps every parsed value in the result.
    return true;
  };
  json manifest;
  try {
    manifest = json::parse(text, noteKeys);
  } catch (const json::exception& parseError) {
    fail(file, std::string("malformed JSON (") + parseError.what() + ")");
  }
  if (repeatedKey) {
    fail(file, "the key " +
                   json(*repeatedKey).dump(-1, ' ', false, json::error_handler_t::replace) +
                   " appears twice in one object");
  }
  return manifest;
}

void checkFormat(const json& manifest, const fs::path& file) {
  // Both fields are optional and accepted when absent. A wrong format string fails as a load
  // error, a non-integer version fails through readInteger, and a version other than 1 fails as an
  // unsupported format.
  if (const json* format = findMember(manifest, "format")) {
    if (!format->is_string() || format->get<std::string>() != "velnor-cpu-bundle") {
      fail(file, "\"format\" is not \"velnor-cpu-bundle\"");
    }
  }
  if (const json* version = findMember(manifest, "formatVersion")) {
    if (readInteger(*version, file, "\"formatVersion\"") != 1) {
      throw MLError(MLError::Code::unsupportedFormat,
                    "Unsupported model bundle format version in " + file.string());
    }
  }
}

}  // namespace

BundleContents BundleLoader::load(const fs::path& bundle, const Limits& limits) {
  std::error_code error;
  // Passing an error code makes a missing or unreadable path produce this MLError instead of a
  // filesystem exception.
  if (!fs::is_directory(bundle, error)) {
    throw MLError(MLError::Code::modelLoadFailed, "Model bundle not found: " + bundle.string());
  }
  checkMarker(bundle);
  const std::string manifest = readSmallFile(bundle / "model.json", limits.maxManifestBytes);
  const fs::path weightsFile = bundle / "weights.bin";
  // symlink_status is used rather than status, so a dangling link counts as present and fails when
  // it is opened, instead of the bundle loading as if it had no weights.
  if (!fs::exists(fs::symlink_status(weightsFile, error))) {
    return parse(bundle, manifest, nullptr, limits);
  }
  const Weights weights = mapReadOnly(weightsFile);
  // weights is local here; parse copies its owner into contents.storage, and that copy keeps the
  // mapping alive after load returns.
  return parse(bundle, manifest, &weights, limits);
}

BundleContents BundleLoader::parse(const fs::path& bundle, std::string_view manifestText,
                                   const Weights* weights, const Limits& limits) {
  const fs::path file = bundle / "model.json";
  // parse can also be called directly with text, so the size limit is checked here again.
  if (static_cast<int64_t>(manifestText.size()) > limits.maxManifestBytes) {
    fail(file, "larger than " + std::to_string(limits.maxManifestBytes) + " bytes");
  }
  // The depth scan runs on the raw text before any parsing.
  if (nestsDeeperThan(manifestText, static_cast<int>(limits.maxNesting))) {
    fail(file, "nested deeper than " + std::to_string(limits.maxNesting) + " levels");
  }
  const json manifest = parseManifest(manifestText, file);
  if (!manifest.is_object()) fail(file, "the manifest is not a JSON object");
  checkFormat(manifest, file);

  BundleContents contents;
  contents.path = bundle;
  contents.kind = readString(manifest, "kind", file, "the manifest");
  // "kind" is required and must not be empty.
  if (contents.kind.empty()) fail(file, "\"kind\" is empty");
  contents.description.inputDescriptionsByName = readFeatures(manifest, "inputs", file, limits);
  contents.description.outputDescriptionsByName = readFeatures(manifest, "outputs", file, limits);
  const auto hyper = manifest.find("hyper");
  if (hyper == manifest.end()) {
    // A missing "hyper" becomes an empty object, so later lookups always find an object.
    contents.hyper = json::object();
  } else {
    if (!hyper->is_object()) fail(file, "\"hyper\" is not an object");
    contents.hyper = std::move(*hyper);  // a move, not a recursive copy
  }
  // The mapping's owner joins storage before any tensor points into it. An empty weights file has
  // no owner and adds nothing.
  if (weights && weights->owner) contents.storage.push_back(weights->owner);
  // "tensors" is optional; without it the contents hold no tensors.
  if (const json* tensors = findMember(manifest, "tensors")) {
    if (!tensors->is_object()) fail(file, "\"tensors\" is not an object");
    TensorReader reader(contents, file, weights, limits);
    for (const auto& [name, entry] : tensors->items()) reader.read(name, entry);
  }
  return contents;
}

}  // namespace mlrt

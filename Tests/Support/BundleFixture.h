#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/ML/BundleLoader.h"

namespace testsupport {

// Writes a bundle folder: the marker, the manifest and, when given, weights.bin.
inline void writeBundle(const std::filesystem::path& bundle, const std::string& manifest,
                        const std::optional<std::vector<uint8_t>>& weights = std::nullopt,
                        const std::string& marker = std::string(mlrt::BundleLoader::markerLine)) {
  std::filesystem::create_directories(bundle);
  std::ofstream(bundle / "coremldata.bin", std::ios::binary) << marker;
  std::ofstream(bundle / "model.json", std::ios::binary) << manifest;
  if (weights) {
    std::ofstream out(bundle / "weights.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(weights->data()),
              static_cast<std::streamsize>(weights->size()));
  }
}

// One declared input or output of a manifest.
inline nlohmann::json feature(const char* name, const char* dataType, std::vector<int64_t> shape) {
  return {{"name", name}, {"dataType", dataType}, {"shape", shape}};
}

// The manifest of a bundle of one of the runtime's network kinds.
struct KindManifest {
  std::string kind;
  nlohmann::json inputs;
  nlohmann::json outputs;
  nlohmann::json hyper;
  nlohmann::json tensors;  // tensors given in the manifest itself

  std::string dump() const {
    const nlohmann::json manifest = {{"format", "velnor-cpu-bundle"},
                                     {"formatVersion", 1},
                                     {"kind", kind},
                                     {"inputs", inputs},
                                     {"outputs", outputs},
                                     {"hyper", hyper},
                                     {"tensors", tensors}};
    return manifest.dump();
  }
};

// A bundle of one of the kinds, its tensors in the manifest; returns the bundle's path.
inline std::filesystem::path writeBundle(const std::filesystem::path& bundle,
                                         const KindManifest& manifest) {
  writeBundle(bundle, manifest.dump());
  return bundle;
}

// Appends the values' bytes at the next 64-byte boundary; returns their offset. float32 tensors
// take floats, float16 and bfloat16 tensors their raw 16-bit patterns.
template <typename Value>
int64_t appendValues(std::vector<uint8_t>& weights, const std::vector<Value>& values) {
  weights.resize((weights.size() + 63) / 64 * 64);
  const auto offset = static_cast<int64_t>(weights.size());
  weights.resize(weights.size() + values.size() * sizeof(Value));
  std::memcpy(weights.data() + offset, values.data(), values.size() * sizeof(Value));
  return offset;
}

inline int64_t appendFloats(std::vector<uint8_t>& weights, const std::vector<float>& values) {
  return appendValues(weights, values);
}

inline int64_t appendHalves(std::vector<uint8_t>& weights, const std::vector<uint16_t>& values) {
  return appendValues(weights, values);
}

}  // namespace testsupport

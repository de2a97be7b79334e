#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "Platform/ML/Network.h"

namespace mlrt {

// Reads a CPU model bundle: the "coremldata.bin" marker, the "model.json" manifest and the
// tensors in "weights.bin". Everything in a bundle is treated as hostile input: each size,
// offset and count is bounded and overflow-checked, and any violation throws MLError naming the
// file (and the tensor) instead of reading out of bounds.
class BundleLoader {
 public:
  // Bounds that keep a small manifest from asking for unbounded memory.
  struct Limits {
    int64_t maxManifestBytes = int64_t{64} << 20;
    int64_t maxTensorElements = int64_t{1} << 28;
    // Elements the loader allocates itself (filled tensors, widened half-precision tensors).
    int64_t maxAllocatedElements = int64_t{1} << 30;
    size_t maxRank = 8;
    size_t maxNesting = 64;  // levels of JSON arrays and objects
  };

  static constexpr std::string_view markerLine = "VELNOR-CPU-BUNDLE 1\n";

  // The bytes of "weights.bin", whatever keeps them alive (the mapping of the file) and, when
  // they are a file's mapping, that file open for reads.
  struct Weights {
    std::span<const std::byte> bytes;
    std::shared_ptr<void> owner;
    std::shared_ptr<const WeightsFile> file;
  };

  // Throws MLError: unsupportedFormat when the marker is not ours (for example a compiled Core ML
  // bundle), modelLoadFailed for anything missing or malformed.
  static BundleContents load(const std::filesystem::path& bundle, const Limits& limits);
  static BundleContents load(const std::filesystem::path& bundle) { return load(bundle, {}); }

  // Validates a manifest against the weights it refers to (absent when `weights` is null). Float32
  // tensors point into the weights' bytes, which the contents keep alive through their owner.
  static BundleContents parse(const std::filesystem::path& bundle, std::string_view manifest,
                              const Weights* weights, const Limits& limits);
};

}  // namespace mlrt

// libFuzzer target for the bundle loader. The input is a manifest, optionally followed by a NUL
// byte and the bytes of weights.bin. Every accepted tensor is read in full, so an out-of-bounds
// view of the weights shows up under AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "Platform/ML/BundleLoader.h"
#include "Platform/ML/MLError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  const void* separator = std::memchr(bytes, '\0', size);
  const size_t manifestSize =
      separator ? static_cast<size_t>(static_cast<const char*>(separator) - bytes) : size;
  const std::string_view manifest(bytes, manifestSize);
  // The weights are copied into their own block so that reads past them are caught.
  std::vector<std::byte> weights;
  if (separator) {
    const auto* start = reinterpret_cast<const std::byte*>(bytes + manifestSize + 1);
    weights.assign(start, reinterpret_cast<const std::byte*>(bytes + size));
  }
  const mlrt::BundleLoader::Weights view{.bytes = weights};

  mlrt::BundleLoader::Limits limits;
  limits.maxTensorElements = 1 << 16;
  limits.maxAllocatedElements = 1 << 18;
  try {
    const mlrt::BundleContents contents = mlrt::BundleLoader::parse(
        "/fuzz/Model.mlmodelc", manifest, separator ? &view : nullptr, limits);
    volatile float sum = 0.0f;
    for (const auto& [name, tensor] : contents.tensors) {
      for (int64_t i = 0; i < tensor.count(); ++i) sum = sum + tensor.data[i];
    }
  } catch (const mlrt::MLError&) {
    // Refusing the input is the expected outcome for most inputs.
  }
  return 0;
}

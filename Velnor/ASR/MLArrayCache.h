#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Platform/ML/MLMultiArray.h"
#include "Velnor/Shared/AppLogger.h"

namespace velnor {

// A process-wide pool of aligned arrays, kept in stacks by shape and data type, so that the
// recogniser does not allocate a new audio input array for every pass. Every operation runs
// to completion under one mutex.
class MLArrayCache {
 public:
  struct CacheKey {
    std::vector<int64_t> shape;
    mlrt::MLMultiArrayDataType dataType;
    bool operator==(const CacheKey&) const = default;
  };
  struct CacheKeyHash {
    size_t operator()(const CacheKey& key) const;
  };
  struct ShapeSpec {
    std::vector<int64_t> shape;
    mlrt::MLMultiArrayDataType dataType;
  };

  explicit MLArrayCache(int64_t maxCacheSize = 100);
  MLArrayCache(const MLArrayCache&) = delete;
  MLArrayCache& operator=(const MLArrayCache&) = delete;

  // The most recently returned array of the key, or a new aligned one (contents undefined).
  // Throws what ANEOptimizer::createANEAlignedArray throws.
  mlrt::MLMultiArrayRef getArray(const std::vector<int64_t>& shape,
                                 mlrt::MLMultiArrayDataType dataType);

  // Keeps the array for reuse while its key holds fewer than maxCacheSize / (number of keys)
  // arrays; float32 arrays are zeroed first. Otherwise the array is left to the caller.
  void returnArray(const mlrt::MLMultiArrayRef& array);

  // Replaces each key's stack with up to five new arrays; failures are logged, never thrown.
  void prewarm(const std::vector<ShapeSpec>& shapes);

  // What the pool holds, for inspection.
  size_t keyCount() const;
  size_t heldCount(const std::vector<int64_t>& shape, mlrt::MLMultiArrayDataType dataType) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<CacheKey, std::vector<mlrt::MLMultiArrayRef>, CacheKeyHash> cache_;
  const int64_t maxCacheSize_;
  AppLogger logger_{"MLArrayCache"};
};

// The one cache of the process, made on first use.
MLArrayCache& sharedMLArrayCache();

}  // namespace velnor

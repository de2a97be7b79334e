/*
 * Pools platform arrays in stacks keyed by shape and data type. getArray pops the most recently
 * returned array of a key or makes a new aligned one, returnArray pushes an array back while its
 * key is under its share of the size limit, and prewarm fills stacks ahead of use. The shared
 * instance divides a limit of 100 among its keys.
 */
#include "Velnor/ASR/MLArrayCache.h"

#include <algorithm>
#include <functional>

#include "Velnor/ASR/ANEOptimizer.h"

namespace velnor {

// Mixes the rank, then each dimension in order, then the data type with a multiply-xor step, so
// that shapes differing in order or rank usually hash apart.
size_t MLArrayCache::CacheKeyHash::operator()(const CacheKey& key) const {
  size_t hash = std::hash<size_t>()(key.shape.size());
  for (int64_t size : key.shape) {
    hash = hash * 1000003u ^ std::hash<int64_t>()(size);
  }
  return hash * 1000003u ^ std::hash<int32_t>()(static_cast<int32_t>(key.dataType));
}

MLArrayCache::MLArrayCache(int64_t maxCacheSize) : maxCacheSize_(maxCacheSize) {}

mlrt::MLMultiArrayRef MLArrayCache::getArray(const std::vector<int64_t>& shape,
                                             mlrt::MLMultiArrayDataType dataType) {
  std::lock_guard lock(mutex_);
  const auto found = cache_.find(CacheKey{shape, dataType});
  // A key whose stack has been emptied stays in the map, so it still counts in returnArray's
  // divisor.
  if (found != cache_.end() && !found->second.empty()) {
    mlrt::MLMultiArrayRef array = std::move(found->second.back());
    found->second.pop_back();
    return array;
  }
  return ANEOptimizer::createANEAlignedArray(shape, dataType);
}

void MLArrayCache::returnArray(const mlrt::MLMultiArrayRef& array) {
  if (!array) return;
  std::lock_guard lock(mutex_);
  // The key is read from the array itself, so the array goes back to the stack of its own shape
  // and type.
  CacheKey key{array->shape(), array->dataType()};
  const auto found = cache_.find(key);
  const int64_t held = found == cache_.end() ? 0 : static_cast<int64_t>(found->second.size());
  // The divisor counts the keys before this one is added. With a limit of 100 and 4 keys, each
  // stack keeps at most 25 arrays; when keys outnumber the limit the share is 0 and nothing is
  // kept.
  const int64_t limit = maxCacheSize_ / std::max<int64_t>(static_cast<int64_t>(cache_.size()), 1);
  if (held >= limit) return;
  // Only float32 arrays are cleared; arrays of other types go back with their old contents.
  if (array->dataType() == mlrt::MLMultiArrayDataType::Float32) array->resetData(0.0);
  cache_[std::move(key)].push_back(array);
  logger_.debug("Returned array to cache for shape: " + mlrt::shapeText(array->shape()));
}

void MLArrayCache::prewarm(const std::vector<ShapeSpec>& shapes) {
  std::lock_guard lock(mutex_);
  logger_.info("Pre-warming cache with " + std::to_string(shapes.size()) + " shapes");
  const auto pairs = std::max<int64_t>(static_cast<int64_t>(shapes.size()), 1);
  // With 30 shapes each gets 100 / 30 = 3 arrays; with 20 shapes or fewer the cap of 5 applies.
  const int64_t count = std::min<int64_t>(5, maxCacheSize_ / pairs);
  for (const ShapeSpec& entry : shapes) {
    std::vector<mlrt::MLMultiArrayRef> arrays;
    try {
      for (int64_t i = 0; i < count; ++i) {
        arrays.push_back(ANEOptimizer::createANEAlignedArray(entry.shape, entry.dataType));
      }
    } catch (const std::exception& error) {
      logger_.error("Failed to pre-warm shape " + mlrt::shapeText(entry.shape) + ": " +
                    error.what());
      // A shape that fails keeps its former stack, since the partly built arrays are dropped
      // before any assignment.
      continue;
    }
    cache_[CacheKey{entry.shape, entry.dataType}] = std::move(arrays);
  }
}

size_t MLArrayCache::keyCount() const {
  std::lock_guard lock(mutex_);
  return cache_.size();
}

size_t MLArrayCache::heldCount(const std::vector<int64_t>& shape,
                               mlrt::MLMultiArrayDataType dataType) const {
  std::lock_guard lock(mutex_);
  const auto found = cache_.find(CacheKey{shape, dataType});
  return found == cache_.end() ? 0 : found->second.size();
}

MLArrayCache& sharedMLArrayCache() {
  // Never destroyed, so no exit-time destructor races a late user.
  static MLArrayCache* const cache = new MLArrayCache(100);
  return *cache;
}

}  // namespace velnor

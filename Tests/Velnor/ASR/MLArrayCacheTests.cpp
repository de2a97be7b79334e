/*
 * Exercises MLArrayCache, a pool of multi-arrays keyed by shape and data type. getArray pops the
 * most recently returned array for a key or allocates a fresh 64-byte-aligned one. returnArray
 * pushes an array back only while its key holds fewer than the budget divided by the key count.
 * prewarm replaces each listed key's stack with up to five fresh arrays. A key appears once it is
 * prewarmed or returned to, and it stays even after its stack empties. Further tests cover Float32
 * zeroing on return, logging, the shared instance and use from several threads.
 */
#include "Velnor/ASR/MLArrayCache.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "Tests/Support/ModelCacheSupport.h"

namespace velnor {
namespace {

using mlrt::MLMultiArrayDataType;
using mlrt::MLMultiArrayRef;

const std::vector<int64_t> kAudio = {1, 240000};
const std::vector<int64_t> kState = {2, 1, 640};
const std::vector<int64_t> kColumn = {1, 640, 1};
constexpr auto kFloat = MLMultiArrayDataType::Float32;

// Counts occurrences of line in text; each search restarts one past the last hit, so overlapping
// hits are counted too.
size_t countOf(const std::string& text, const std::string& line) {
  size_t count = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  return count;
}

// Shape [1, 640, 1] gets strides [10240, 16, 1]: the last dimension is padded from 1 to 16
// elements, and 640 × 16 = 10240. The data starts on a 64-byte boundary. A miss adds no key; only
// a later return or prewarm does.
TEST(MLArrayCacheTest, MissAllocatesAnAlignedArrayAndAddsNoKey) {
  MLArrayCache cache;
  auto array = cache.getArray(kColumn, kFloat);
  EXPECT_EQ(array->shape(), kColumn);
  EXPECT_EQ(array->strides(), (std::vector<int64_t>{10240, 16, 1}));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(array->dataPointer()) % 64, 0u);
  EXPECT_EQ(cache.keyCount(), 0u);
}

// Returned arrays stack up per key, so second, returned last, comes out first. Once the stack is
// empty a new array is allocated, so the final getArray cannot equal first, which the test still
// holds.
TEST(MLArrayCacheTest, ReturnedArraysComeBackLastInFirstOut) {
  MLArrayCache cache;
  auto first = cache.getArray(kState, kFloat);
  auto second = cache.getArray(kState, kFloat);
  cache.returnArray(first);
  cache.returnArray(second);
  EXPECT_EQ(cache.heldCount(kState, kFloat), 2u);
  EXPECT_EQ(cache.getArray(kState, kFloat), second);
  EXPECT_EQ(cache.getArray(kState, kFloat), first);
  EXPECT_EQ(cache.heldCount(kState, kFloat), 0u);
  EXPECT_EQ(cache.keyCount(), 1u);  // a key, once present, stays
  EXPECT_NE(cache.getArray(kState, kFloat), first);
}

// Three pairs under the default budget get min(5, 100 / 3) = 5 arrays each. Taking five distinct
// arrays empties the kState stack but keeps its key. The sixth request allocates a new array, and
// returning it puts one back. The Int32 [1] key keeps its own five.
TEST(MLArrayCacheTest, PrewarmFillsEachKeyAndTakingAllLeavesTheKeyPresent) {
  MLArrayCache cache;
  cache.prewarm({{kAudio, kFloat}, {{1}, MLMultiArrayDataType::Int32}, {kState, kFloat}});
  EXPECT_EQ(cache.keyCount(), 3u);
  std::set<MLMultiArrayRef> taken;
  for (int i = 0; i < 5; ++i) taken.insert(cache.getArray(kState, kFloat));
  EXPECT_EQ(taken.size(), 5u);
  EXPECT_EQ(cache.heldCount(kState, kFloat), 0u);
  EXPECT_EQ(cache.keyCount(), 3u);
  auto fresh = cache.getArray(kState, kFloat);
  EXPECT_EQ(taken.count(fresh), 0u);
  cache.returnArray(fresh);
  EXPECT_EQ(cache.heldCount(kState, kFloat), 1u);
  EXPECT_EQ(cache.heldCount({1}, MLMultiArrayDataType::Int32), 5u);
}

// The array returned before prewarm is dropped. Two prewarms leave exactly five arrays, not six or
// ten, and none of them is the returned array.
TEST(MLArrayCacheTest, PrewarmReplacesRatherThanAdds) {
  MLArrayCache cache;
  auto returned = cache.getArray(kState, kFloat);
  cache.returnArray(returned);
  cache.prewarm({{kState, kFloat}});
  cache.prewarm({{kState, kFloat}});
  EXPECT_EQ(cache.heldCount(kState, kFloat), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_NE(cache.getArray(kState, kFloat), returned);
}

// Each pair gets min(5, budget / pairs) with integer division. The rows fit a default budget of
// 100: 100 / 1 and 100 / 20 both cap at 5, 100 / 21 = 4 and 100 / 101 = 0. Both the first and the
// last shape of each list are checked.
TEST(MLArrayCacheTest, PrewarmDividesTheBudgetAmongThePairs) {
  struct Case {
    size_t pairs;
    size_t expectedEach;
  };
  for (const Case c : {Case{1, 5}, Case{20, 5}, Case{21, 4}, Case{101, 0}}) {
    MLArrayCache cache;
    std::vector<MLArrayCache::ShapeSpec> shapes;
    for (size_t i = 0; i < c.pairs; ++i) {
      shapes.push_back({{1, static_cast<int64_t>(i + 1)}, MLMultiArrayDataType::Float16});
    }
    cache.prewarm(shapes);
    EXPECT_EQ(cache.keyCount(), c.pairs);
    EXPECT_EQ(cache.heldCount({1, 1}, MLMultiArrayDataType::Float16), c.expectedEach) << c.pairs;
    EXPECT_EQ(cache.heldCount({1, static_cast<int64_t>(c.pairs)}, MLMultiArrayDataType::Float16),
              c.expectedEach)
        << c.pairs;
  }
}

// The keep limit is recomputed on each return from the current key count, so adding a key lowers
// what every key may hold.
TEST(MLArrayCacheTest, KeepLimitIsTheBudgetDividedByTheKeys) {
  MLArrayCache cache(4);
  cache.prewarm({{kState, kFloat}, {kColumn, kFloat}});  // min(5, 4 / 2) = 2 each
  ASSERT_EQ(cache.heldCount(kState, kFloat), 2u);
  auto a = cache.getArray(kState, kFloat);
  auto b = cache.getArray(kState, kFloat);
  auto c = cache.getArray(kState, kFloat);  // the stack is empty: a fresh array
  cache.returnArray(a);
  cache.returnArray(b);
  cache.returnArray(c);  // limit 4 / 2 = 2 reached
  EXPECT_EQ(cache.heldCount(kState, kFloat), 2u);

  cache.returnArray(cache.getArray({7}, kFloat));  // a new key is stored while 0 < 4 / 2
  EXPECT_EQ(cache.keyCount(), 3u);
  EXPECT_EQ(cache.heldCount({7}, kFloat), 1u);

  // The column stack held 2 after prewarm and holds 1 after this get. Because 1 is not below the
  // limit of 1, the returned array is discarded.
  cache.returnArray(cache.getArray(kColumn, kFloat));  // now the limit is 4 / 3 = 1
  EXPECT_EQ(cache.heldCount(kColumn, kFloat), 1u);
}

// 101 keys against the default budget give a per-key limit of 100 / 101 = 0. So prewarm fills
// nothing, and even a freshly returned array is discarded.
TEST(MLArrayCacheTest, NoArrayIsKeptOnceKeysExceedTheBudget) {
  MLArrayCache cache;
  std::vector<MLArrayCache::ShapeSpec> shapes;
  for (int64_t i = 1; i <= 100; ++i) shapes.push_back({{1, i}, MLMultiArrayDataType::Int32});
  shapes.push_back({kState, kFloat});
  cache.prewarm(shapes);
  EXPECT_EQ(cache.keyCount(), 101u);
  cache.returnArray(cache.getArray(kState, kFloat));
  EXPECT_EQ(cache.heldCount(kState, kFloat), 0u);
}

// Only Float32 arrays are cleared on return. The column array comes back as the same object
// holding all zeros, while the Float16 values of 3.0 and the Int32 value of 9.0 survive the round
// trip.
TEST(MLArrayCacheTest, Float32ArraysAreZeroedOnReturnOthersKeepTheirContents) {
  MLArrayCache cache;
  auto column = cache.getArray(kColumn, kFloat);
  column->resetData(3.0);
  auto half = cache.getArray({1, 4}, MLMultiArrayDataType::Float16);
  half->resetData(3.0);
  auto integer = cache.getArray({1}, MLMultiArrayDataType::Int32);
  integer->setNumber(0, 9.0);
  cache.returnArray(column);
  cache.returnArray(half);
  cache.returnArray(integer);
  auto again = cache.getArray(kColumn, kFloat);
  ASSERT_EQ(again, column);
  for (int64_t i = 0; i < again->count(); ++i) ASSERT_EQ(again->number(i), 0.0) << i;
  auto halfAgain = cache.getArray({1, 4}, MLMultiArrayDataType::Float16);
  for (int64_t i = 0; i < halfAgain->count(); ++i) EXPECT_EQ(halfAgain->number(i), 3.0);
  EXPECT_EQ(cache.getArray({1}, MLMultiArrayDataType::Int32)->number(0), 9.0);
}

TEST(MLArrayCacheTest, LogsPrewarmReturnsAndFailures) {
  // Other tests of this program may log through their own caches meanwhile, so the lines looked
  // for carry counts and shapes of this test alone.
  testsupport::LogCapture log;
  MLArrayCache cache;
  cache.prewarm({});
  // The pair [2^62, 2] cannot be allocated. Its error line names the shape and the allocation
  // failure, the pair adds no key, and the other three pairs are still prewarmed. The info line
  // counts all four listed shapes. Lines are matched from "]" onward, so the leading part of each
  // log line is not compared.
  const std::vector<int64_t> impossible = {int64_t{1} << 62, 2};
  const std::vector<int64_t> odd = {1, 12345};
  cache.prewarm({{kState, kFloat}, {impossible, kFloat}, {kColumn, kFloat}, {{3, 7}, kFloat}});
  EXPECT_EQ(cache.keyCount(), 3u);  // the failed pair adds no key, the others are pre-warmed
  EXPECT_EQ(cache.heldCount(kColumn, kFloat), 5u);
  // This first array is dropped without a return, so only one return is logged for this shape.
  cache.getArray(odd, kFloat);
  auto array = cache.getArray(odd, kFloat);
  cache.returnArray(array);

  const std::string text = log.text();
  EXPECT_EQ(countOf(text, "] [INFO] [Velnor.MLArrayCache] Pre-warming cache with 0 shapes\n"), 1u);
  EXPECT_EQ(countOf(text, "] [INFO] [Velnor.MLArrayCache] Pre-warming cache with 4 shapes\n"), 1u);
  EXPECT_EQ(countOf(text,
                    "] [ERROR] [Velnor.MLArrayCache] Failed to pre-warm shape "
                    "[4611686018427387904, 2]: Failed to allocate CPU-aligned memory\n"),
            1u);
  EXPECT_EQ(countOf(text,
                    "] [DEBUG] [Velnor.MLArrayCache] Returned array to cache for shape: "
                    "[1, 12345]\n"),
            1u);
}

TEST(MLArrayCacheTest, SharedCacheIsOneInstance) {
  // sharedMLArrayCache gives back the same object on every call.
  EXPECT_EQ(&sharedMLArrayCache(), &sharedMLArrayCache());
}

// Four threads each take, fill and check every 64th element 200 times. If two threads ever held
// the same array at once, one would read the other's value and the ASSERT would fail. With a
// single key the keep limit is the whole budget, so the stack ends holding between 1 and 100
// arrays.
TEST(MLArrayCacheTest, ConcurrentUseKeepsEveryArrayWhole) {
  testsupport::LogCapture quiet;
  MLArrayCache cache;
  cache.prewarm({{kColumn, kFloat}});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      for (int run = 0; run < 200; ++run) {
        auto array = cache.getArray(kColumn, kFloat);
        for (int64_t i = 0; i < array->count(); i += 64) array->setNumber(i, t + 1);
        for (int64_t i = 0; i < array->count(); i += 64) ASSERT_EQ(array->number(i), t + 1);
        cache.returnArray(array);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LE(cache.heldCount(kColumn, kFloat), 100u);
  EXPECT_GE(cache.heldCount(kColumn, kFloat), 1u);
}

}  // namespace
}  // namespace velnor

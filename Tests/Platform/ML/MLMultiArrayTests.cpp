/*
 * Tests `MLMultiArray` layout and element access. Strided arrays are built over caller storage
 * prefilled with a sentinel, so a write outside the logical elements shows up as a changed
 * sentinel. The parameterised cases map linear indices to storage offsets through the strides,
 * then check that `setNumber`, `number` and `resetData` all use that mapping. Other tests cover
 * allocated arrays, per-type conversion on writes, bounds and layout checks, the deallocator's
 * lifetime, and the `describe`, `shapeText`, `elementByteSize` and `scopy` helpers.
 */
#include "Platform/ML/MLMultiArray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "Platform/ML/MLError.h"

namespace {

using mlrt::MLError;
using mlrt::MLMultiArray;
using mlrt::MLMultiArrayDataType;

// A float32 block with a sentinel everywhere, wrapped as an array with the given strides.
struct StridedBlock {
  // Declared before `array`, so it is destroyed after the array that points into it; no
  // deallocator is given, so the array never frees it.
  std::vector<float> storage;
  std::shared_ptr<MLMultiArray> array;

  // `elements` is the full storage size including padding and must exceed every offset the strides
  // can reach.
  StridedBlock(std::vector<int64_t> shape, std::vector<int64_t> strides, size_t elements)
      : storage(elements, -7.0f) {
    array = MLMultiArray::make({.dataPointer = storage.data(),
                                .shape = std::move(shape),
                                .dataType = MLMultiArrayDataType::Float32,
                                .strides = std::move(strides)});
  }
};

struct StridedCase {
  const char* name;
  std::vector<int64_t> shape;
  std::vector<int64_t> strides;
  size_t elements;
  // Pairs of linear index and expected element offset in `storage`.
  std::vector<std::pair<int64_t, int64_t>> indexToOffset;
};

// Lets gtest print a parameter by its name instead of dumping its bytes.
void PrintTo(const StridedCase& c, std::ostream* os) {
  *os << c.name;
}

class MLMultiArrayStridedTest : public ::testing::TestWithParam<StridedCase> {};

TEST_P(MLMultiArrayStridedTest, LinearIndexMapsThroughTheStrides) {
  const StridedCase& c = GetParam();
  StridedBlock block(c.shape, c.strides, c.elements);
  for (const auto& [index, offset] : c.indexToOffset) {
    EXPECT_EQ(block.array->storageOffset(index), offset) << "index " << index;
    // Each value is index + 0.5, which is exact in float for these indices (at most 1279.5), so
    // the equality checks are exact.
    block.array->setNumber(index, static_cast<double>(index) + 0.5);
    EXPECT_EQ(block.storage[static_cast<size_t>(offset)], static_cast<float>(index) + 0.5f);
    EXPECT_EQ(block.array->number(index), static_cast<double>(index) + 0.5);
  }
}

// Every offset reached through `storageOffset` must hold the reset value, and every other offset
// must keep the -7 sentinel.
TEST_P(MLMultiArrayStridedTest, ResetDataWritesEveryLogicalElementAndLeavesPadding) {
  const StridedCase& c = GetParam();
  StridedBlock block(c.shape, c.strides, c.elements);
  block.array->resetData(0.25);
  std::vector<bool> logical(c.elements, false);
  for (int64_t i = 0; i < block.array->count(); ++i) {
    logical[static_cast<size_t>(block.array->storageOffset(i))] = true;
    EXPECT_EQ(block.array->number(i), 0.25);
  }
  for (size_t offset = 0; offset < c.elements; ++offset) {
    EXPECT_EQ(block.storage[offset], logical[offset] ? 0.25f : -7.0f) << "offset " << offset;
  }
}

// PaddedColumn maps index 639 to element (0, 639, 0), at 639 * 16 = 10224. PaddedRows maps 254 = 2
// * 85 + 4 * 17 + 16 to 2 * 160 + 4 * 32 + 16 = 464. Transposed has strides {1, 2}, so index 3,
// which is (1, 0), sits at offset 1. DecoderState is contiguous, so offsets equal indices.
INSTANTIATE_TEST_SUITE_P(
    MLMultiArrayTest, MLMultiArrayStridedTest,
    ::testing::Values(
        StridedCase{"PaddedColumn",
                    {1, 640, 1},
                    {10240, 16, 1},
                    10240,
                    {{0, 0}, {1, 16}, {2, 32}, {639, 10224}}},
        StridedCase{"DecoderState",
                    {2, 1, 640},
                    {640, 640, 1},
                    1280,
                    {{0, 0}, {639, 639}, {640, 640}, {1279, 1279}}},
        StridedCase{"PaddedRows",
                    {3, 5, 17},
                    {160, 32, 1},
                    480,
                    {{16, 16}, {17, 32}, {85, 160}, {254, 464}}},
        StridedCase{"Transposed", {2, 3}, {1, 2}, 6, {{0, 0}, {1, 2}, {2, 4}, {3, 1}, {5, 5}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MLMultiArrayTest, AllocatedArrayIsContiguousAndZeroFilled) {
  auto array = MLMultiArray::make({2, 3, 4}, MLMultiArrayDataType::Float32);
  // Allocated strides are row-major: {3 * 4, 4, 1}.
  EXPECT_EQ(array->strides(), (std::vector<int64_t>{12, 4, 1}));
  EXPECT_EQ(array->count(), 24);
  // The allocated block starts on a 64-byte boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(array->dataPointer()) % 64, 0u);
  for (int64_t i = 0; i < array->count(); ++i) EXPECT_EQ(array->number(i), 0.0);
}

// A zero-sized dimension gives no elements yet still a non-null pointer; the reset writes nothing,
// and every index is out of range.
TEST(MLMultiArrayTest, EmptyArrayHasADataPointerAndResetLeavesItAlone) {
  auto array = MLMultiArray::make({0, 640}, MLMultiArrayDataType::Float32);
  EXPECT_EQ(array->count(), 0);
  EXPECT_NE(array->dataPointer(), nullptr);
  array->resetData(1.0);
  EXPECT_THROW(array->number(0), MLError);
}

struct ConversionCase {
  MLMultiArrayDataType type;
  double written;
  double read;
};

// Float16 rounds to the nearest half, overflows past the largest finite half to infinity and keeps
// the smallest subnormal, 2^-24. Int32 truncates toward zero and clamps to the int32 limits.
TEST(MLMultiArrayTest, ElementWritesConvertToTheElementType) {
  const double inf = std::numeric_limits<double>::infinity();
  const ConversionCase cases[] = {
      {MLMultiArrayDataType::Float16, 1.5, 1.5},
      {MLMultiArrayDataType::Float16, 0.1, 0.0999755859375},  // nearest half
      {MLMultiArrayDataType::Float16, -2.0, -2.0},
      {MLMultiArrayDataType::Float16, 70000.0, inf},  // beyond the half range
      {MLMultiArrayDataType::Float16, 5.9604644775390625e-08, 5.9604644775390625e-08},  // subnormal
      {MLMultiArrayDataType::Float32, 0.1, static_cast<double>(0.1f)},
      {MLMultiArrayDataType::Float64, 0.1, 0.1},
      {MLMultiArrayDataType::Int32, 3.9, 3.0},
      {MLMultiArrayDataType::Int32, -3.9, -3.0},
      {MLMultiArrayDataType::Int32, 1e12, 2147483647.0},
      {MLMultiArrayDataType::Int32, -1e12, -2147483648.0},
  };
  for (const ConversionCase& c : cases) {
    auto array = MLMultiArray::make({1}, c.type);
    array->setNumber(0, c.written);
    EXPECT_EQ(array->number(0), c.read) << mlrt::describe(c.type) << " " << c.written;
  }
}

TEST(MLMultiArrayTest, Float16UsesIeeeHalfBitPatterns) {
  auto array = MLMultiArray::make({3}, MLMultiArrayDataType::Float16);
  array->setNumber(0, 1.0);
  array->setNumber(1, -0.5);
  array->setNumber(2, 65504.0);
  const auto* bits = static_cast<const uint16_t*>(array->dataPointer());
  // These are the standard IEEE half encodings of 1.0, -0.5 and 65504, the largest finite half.
  EXPECT_EQ(bits[0], 0x3c00);
  EXPECT_EQ(bits[1], 0xb800);
  EXPECT_EQ(bits[2], 0x7bff);
}

TEST(MLMultiArrayTest, ResetDataConvertsOnceForEveryType) {
  for (auto type : {MLMultiArrayDataType::Float16, MLMultiArrayDataType::Float32,
                    MLMultiArrayDataType::Float64, MLMultiArrayDataType::Int32}) {
    auto array = MLMultiArray::make({2, 3}, type);
    // 2.0 is exact in every type, so each element must read back as exactly 2.0.
    array->resetData(2.0);
    for (int64_t i = 0; i < array->count(); ++i) {
      EXPECT_EQ(array->number(i), 2.0) << mlrt::describe(type);
    }
  }
}

// A [2, 2] array has indices 0 to 3; both reads and writes check the range.
TEST(MLMultiArrayTest, IndexOutsideTheArrayThrows) {
  auto array = MLMultiArray::make({2, 2}, MLMultiArrayDataType::Float32);
  EXPECT_THROW(array->number(4), MLError);
  EXPECT_THROW(array->setNumber(-1, 0.0), MLError);
}

struct InvalidCase {
  const char* name;
  std::vector<int64_t> shape;
  std::vector<int64_t> strides;
  MLMultiArrayDataType type;
};

// A rejected layout must throw `invalidArgument` and must not call the deallocator, so the caller
// keeps ownership; here the storage is a stack array that must never be freed.
TEST(MLMultiArrayTest, InvalidLayoutsThrowWithoutCallingTheDeallocator) {
  const InvalidCase cases[] = {
      {"rank 0", {}, {}, MLMultiArrayDataType::Float32},
      {"negative size", {1, -2}, {2, 1}, MLMultiArrayDataType::Float32},
      {"stride count", {1, 2}, {1}, MLMultiArrayDataType::Float32},
      {"zero stride", {2, 2}, {0, 1}, MLMultiArrayDataType::Float32},
      {"negative stride", {2, 2}, {2, -1}, MLMultiArrayDataType::Float32},
      {"unknown type", {2}, {1}, static_cast<MLMultiArrayDataType>(7)},
      {"overflowing shape",
       {int64_t{1} << 40, int64_t{1} << 40},
       {1, 1},
       MLMultiArrayDataType::Float32},
  };
  float storage[16] = {};
  for (const InvalidCase& c : cases) {
    int calls = 0;
    try {
      MLMultiArray::make({.dataPointer = storage,
                          .shape = c.shape,
                          .dataType = c.type,
                          .strides = c.strides,
                          .deallocator = [&](void*) { ++calls; }});
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const MLError& error) {
      EXPECT_EQ(error.code(), MLError::Code::invalidArgument) << c.name;
    }
    EXPECT_EQ(calls, 0) << c.name;
  }
  // The allocating overload also rejects a negative size and rank 0.
  EXPECT_THROW(MLMultiArray::make({-1}, MLMultiArrayDataType::Float32), MLError);
  EXPECT_THROW(MLMultiArray::make({}, MLMultiArrayDataType::Int32), MLError);
}

TEST(MLMultiArrayTest, DeallocatorRunsOnceWithTheBlockWhenTheLastHandleGoes) {
  // 64 bytes hold the 16 floats described.
  void* block = std::malloc(64);
  int calls = 0;
  void* released = nullptr;
  {
    auto array = MLMultiArray::make({.dataPointer = block,
                                     .shape = {16},
                                     .dataType = MLMultiArrayDataType::Float32,
                                     .strides = {1},
                                     .deallocator = [&](void* bytes) {
                                       ++calls;
                                       released = bytes;
                                       std::free(bytes);
                                     }});
    // Dropping the first handle does not run the deallocator while the copy lives; it runs once,
    // at the closing brace, with the original pointer.
    auto copy = array;  // copies share the array
    array.reset();
    EXPECT_EQ(calls, 0);
    copy->setNumber(3, 1.0);
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(released, block);
}

TEST(MLMultiArrayTest, DescribeNamesTheTypes) {
  EXPECT_EQ(mlrt::describe(MLMultiArrayDataType::Float16), "Float16");
  EXPECT_EQ(mlrt::describe(MLMultiArrayDataType::Float32), "Float32");
  EXPECT_EQ(mlrt::describe(MLMultiArrayDataType::Float64), "Float64");
  EXPECT_EQ(mlrt::describe(MLMultiArrayDataType::Int32), "Int32");
  // A value outside the enumeration is described with its raw number.
  EXPECT_EQ(mlrt::describe(static_cast<MLMultiArrayDataType>(42)), "Unknown(42)");
}

TEST(MLMultiArrayTest, ShapesAndElementSizesForMessagesAndLayouts) {
  EXPECT_EQ(mlrt::shapeText({1, 512, 188}), "[1, 512, 188]");
  EXPECT_EQ(mlrt::shapeText({}), "[]");
  EXPECT_EQ(mlrt::elementByteSize(MLMultiArrayDataType::Float16), 2);
  EXPECT_EQ(mlrt::elementByteSize(MLMultiArrayDataType::Int32), 4);
  EXPECT_EQ(mlrt::elementByteSize(MLMultiArrayDataType::Float64), 8);
  // An unknown type has element size 0.
  EXPECT_EQ(mlrt::elementByteSize(static_cast<MLMultiArrayDataType>(42)), 0);
}

struct ScopyCase {
  const char* name;
  int32_t n;
  int32_t incx;
  int32_t incy;
  std::vector<float> expected;  // y after copying x = 1, 2, 3, ... into y = 0, ...
};

// A negative increment walks that vector from its far end, so element i is at (n - 1 - i) * |inc|.
// For "reversed destination", x = 1, 2, 3 lands at y[4], y[2], y[0]. Reversing both sides keeps
// the pairing. An increment of 0 repeats x[0], and n <= 0 copies nothing.
TEST(MLMultiArrayTest, ScopyFollowsTheBlasConvention) {
  const ScopyCase cases[] = {
      {"contiguous", 3, 1, 1, {1, 2, 3, 0, 0, 0}},
      {"source stride", 3, 2, 1, {1, 3, 5, 0, 0, 0}},
      {"destination stride", 3, 1, 2, {1, 0, 2, 0, 3, 0}},
      {"reversed source", 3, -1, 1, {3, 2, 1, 0, 0, 0}},
      {"reversed destination", 3, 1, -2, {3, 0, 2, 0, 1, 0}},
      {"both reversed", 3, -1, -1, {1, 2, 3, 0, 0, 0}},
      {"broadcast", 3, 0, 1, {1, 1, 1, 0, 0, 0}},
      {"nothing", 0, 1, 1, {0, 0, 0, 0, 0, 0}},
      {"negative count", -2, 1, 1, {0, 0, 0, 0, 0, 0}},
  };
  const std::vector<float> x = {1, 2, 3, 4, 5, 6};
  for (const ScopyCase& c : cases) {
    std::vector<float> y(6, 0.0f);
    mlrt::scopy(c.n, {.data = x.data(), .increment = c.incx},
                {.data = y.data(), .increment = c.incy});
    EXPECT_EQ(y, c.expected) << c.name;
  }
}

}  // namespace

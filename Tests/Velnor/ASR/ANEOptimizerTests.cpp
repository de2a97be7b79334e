/*
 * Checks aligned-array allocation. For each layout case it checks the strides the memory helper
 * computes and the array the optimizer builds with them, whose data pointer must sit on a 64-byte
 * boundary and whose block of blockBytes can be written whole. Further tests pin the element sizes
 * and alignment constants, zero-filling of padding, the reporting of every allocation failure as a
 * PlatformError of the ANEOptimizer domain, and that prefetching an empty array reads nothing.
 */
#include "Velnor/ASR/ANEOptimizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform/Foundation/PlatformError.h"
#include "Velnor/ASR/ANEMemoryUtils.h"

namespace velnor {
namespace {

using mlrt::MLMultiArrayDataType;

// One layout: the shape and type requested, the strides expected, and the bytes of the allocated
// block. The block is the outermost extent times its stride times the element size, rounded up to
// a multiple of 64; for PaddedRows that is 3 × 160 × 4 = 1920.
struct LayoutCase {
  const char* name;
  std::vector<int64_t> shape;
  MLMultiArrayDataType type;
  std::vector<int64_t> strides;
  int64_t blockBytes;
};

// Makes gtest print each parameterized case by its name field.
void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.name;
}

class ANEOptimizerLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Only the innermost extent is padded, up to a multiple of 16 elements, and each outer stride is
// the product of the padded extents inside it: {3, 5, 17} pads 17 to 32, then 5 × 32 gives 160.
TEST_P(ANEOptimizerLayoutTest, StridesPadOnlyTheInnermostDimension) {
  const LayoutCase& c = GetParam();
  EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides(c.shape), c.strides);
}

TEST_P(ANEOptimizerLayoutTest, BlockIsAlignedAndCoversWholeUnits) {
  const LayoutCase& c = GetParam();
  auto array = ANEOptimizer::createANEAlignedArray(c.shape, c.type);
  EXPECT_EQ(array->shape(), c.shape);
  EXPECT_EQ(array->strides(), c.strides);
  EXPECT_EQ(array->dataType(), c.type);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(array->dataPointer()) % 64, 0u);
  // The whole block is usable; AddressSanitizer reports a block smaller than this.
  std::memset(array->dataPointer(), 0x5a, static_cast<size_t>(c.blockBytes));
  // Element access sees the logical elements in order whatever the padding.
  array->setNumber(array->count() - 1, 7.0);
  EXPECT_EQ(array->number(array->count() - 1), 7.0);
}

// AudioInput and DecoderState keep unpadded strides because 240000 and 640 are multiples of 16.
// The half rows show the tile counts elements, not bytes: 15 and 16 pad to 16, 17 pads to 32, and
// all fit one 64-byte block. Column pads its innermost 1 to 16, so 640 × 16 × 4 = 40960.
INSTANTIATE_TEST_SUITE_P(
    ANEOptimizerTest, ANEOptimizerLayoutTest,
    ::testing::Values(
        LayoutCase{"AudioInput", {1, 240000}, MLMultiArrayDataType::Float32, {240000, 1}, 960000},
        LayoutCase{"DecoderState", {2, 1, 640}, MLMultiArrayDataType::Float32, {640, 640, 1}, 5120},
        LayoutCase{"Column", {1, 640, 1}, MLMultiArrayDataType::Float32, {10240, 16, 1}, 40960},
        LayoutCase{"PaddedRows", {3, 5, 17}, MLMultiArrayDataType::Float32, {160, 32, 1}, 1920},
        LayoutCase{"Scalar", {1}, MLMultiArrayDataType::Int32, {1}, 64},
        LayoutCase{"HalfRow15", {1, 15}, MLMultiArrayDataType::Float16, {16, 1}, 64},
        LayoutCase{"HalfRow16", {1, 16}, MLMultiArrayDataType::Float16, {16, 1}, 64},
        LayoutCase{"HalfRow17", {1, 17}, MLMultiArrayDataType::Float16, {32, 1}, 64},
        LayoutCase{"OneDimensional", {17}, MLMultiArrayDataType::Float32, {1}, 128},
        LayoutCase{"Doubles", {2, 3}, MLMultiArrayDataType::Float64, {16, 1}, 256}),
    [](const auto& info) { return std::string(info.param.name); });

// Byte sizes per element type, plus the 64-byte alignment and 16-element tile that the layout
// cases above rely on.
TEST(ANEOptimizerTest, ElementSizes) {
  EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::Float16), 2);
  EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::Float32), 4);
  EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::Float64), 8);
  EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::Int32), 4);
  EXPECT_EQ(ANEMemoryUtils::getElementSize(static_cast<MLMultiArrayDataType>(0x10008)), 4);
  EXPECT_EQ(ANEMemoryUtils::aneAlignment, 64);
  EXPECT_EQ(ANEMemoryUtils::aneTileSize, 16);
}

// A 1 × 17 Float32 array has a row stride of 32, so its block is 128 bytes; zero-clearing must
// reach the 15 padding elements as well as the 17 used ones.
TEST(ANEOptimizerTest, ZeroClearClearsTheWholeBlock) {
  auto array = ANEMemoryUtils::createAlignedArray({1, 17}, MLMultiArrayDataType::Float32, true);
  const auto* bytes = static_cast<const unsigned char*>(array->dataPointer());
  for (size_t i = 0; i < 128; ++i) EXPECT_EQ(bytes[i], 0) << i;
}

// Every shape must throw PlatformError with code -1. Overflow of the byte count, a stride or a
// padded innermost extent all share one message, while the empty and negative shapes carry their
// own text.
TEST(ANEOptimizerTest, FailuresArriveAsPlatformErrorsOfTheDomain) {
  struct Case {
    const char* name;
    std::vector<int64_t> shape;
    std::string description;
  };
  const Case cases[] = {
      {"byte count overflows", {int64_t{1} << 62, 2}, "Failed to allocate CPU-aligned memory"},
      {"stride overflows", {2, int64_t{1} << 62, 1 << 20}, "Failed to allocate CPU-aligned memory"},
      {"innermost stretch overflows", {2, INT64_MAX - 3}, "Failed to allocate CPU-aligned memory"},
      {"empty shape",
       {},
       "CPU memory allocation error: A multi-array needs at least one dimension"},
      {"negative size",
       {1, -3},
       "CPU memory allocation error: Negative size in multi-array shape [1, -3]"},
  };
  for (const Case& c : cases) {
    try {
      ANEOptimizer::createANEAlignedArray(c.shape, MLMultiArrayDataType::Float32);
      ADD_FAILURE() << c.name << ": allocated";
    } catch (const platform::PlatformError& error) {
      EXPECT_EQ(error.domain(), "ANEOptimizer") << c.name;
      EXPECT_EQ(error.code(), -1) << c.name;
      EXPECT_EQ(error.localizedDescription(), c.description) << c.name;
    }
  }
  // The helper's own error type never leaves the entry point.
  EXPECT_THROW(ANEMemoryUtils::createAlignedArray({int64_t{1} << 62, 2},
                                                  MLMultiArrayDataType::Float32, false),
               ANEMemoryUtils::ANEMemoryError);
}

// A zero extent leaves no element 0, so prefetching must check the count before reading; the
// one-element array shows the non-empty path still runs.
TEST(ANEOptimizerTest, PrefetchReadsNothingOfAnEmptyArray) {
  auto empty = ANEOptimizer::createANEAlignedArray({0, 640}, MLMultiArrayDataType::Float32);
  EXPECT_NO_THROW(ANEOptimizer::prefetchToNeuralEngine(*empty));  // reading index 0 would throw
  auto single = ANEOptimizer::createANEAlignedArray({1}, MLMultiArrayDataType::Float32);
  single->setNumber(0, 1.0);
  EXPECT_NO_THROW(ANEOptimizer::prefetchToNeuralEngine(*single));
}

}  // namespace
}  // namespace velnor

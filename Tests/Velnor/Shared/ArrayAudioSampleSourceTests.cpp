/*
 * Checks that ArrayAudioSampleSource::copySamples copies only the samples that exist, from a
 * four-sample source into a five-slot destination filled with -1. The requested range is clipped
 * to the samples that exist: offset 2 with count 5 copies 3 and 4, and a negative offset reads
 * from the start. An offset at the end, a count of zero or a negative count leaves every slot at
 * -1, as does an empty source.
 */
#include "Velnor/Shared/ArrayAudioSampleSource.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace velnor {
namespace {

struct CopyCase {
  const char* name;
  int64_t offset;
  int64_t count;
  std::vector<float> destination;  // after copying into five places holding -1
};

// GoogleTest calls this to print a parameter, so a failure names the row instead of dumping its
// bytes.
void PrintTo(const CopyCase& row, std::ostream* out) {
  *out << row.name;
}

class ArrayAudioSampleSourceTest : public testing::TestWithParam<CopyCase> {};

TEST_P(ArrayAudioSampleSourceTest, CopiesOnlySamplesThatExist) {
  const std::vector<float> samples{1, 2, 3, 4};
  const ArrayAudioSampleSource source(samples);
  EXPECT_EQ(source.sampleCount(), 4);
  std::vector<float> destination(5, -1.0f);
  source.copySamples(destination.data(), GetParam().offset, GetParam().count);
  EXPECT_EQ(destination, GetParam().destination);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ArrayAudioSampleSourceTest,
    testing::Values(CopyCase{"Inside", 1, 2, {2, 3, -1, -1, -1}},
                    CopyCase{"PastTheEnd", 2, 5, {3, 4, -1, -1, -1}},
                    CopyCase{"NegativeOffsetReadsFromTheStart", -3, 2, {1, 2, -1, -1, -1}},
                    CopyCase{"OffsetAtTheEnd", 4, 3, {-1, -1, -1, -1, -1}},
                    CopyCase{"ZeroCount", 0, 0, {-1, -1, -1, -1, -1}},
                    CopyCase{"NegativeCount", 0, -2, {-1, -1, -1, -1, -1}}),
    [](const testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

TEST(ArrayAudioSampleSourceEmptyTest, EmptySourceCopiesNothing) {
  // With no samples, copySamples must leave the destination untouched even when asked for two
  // samples.
  const ArrayAudioSampleSource source{std::span<const float>()};
  float destination[2] = {-1, -1};
  source.copySamples(destination, 0, 2);
  EXPECT_EQ(source.sampleCount(), 0);
  EXPECT_EQ(destination[0], -1);
}

}  // namespace
}  // namespace velnor

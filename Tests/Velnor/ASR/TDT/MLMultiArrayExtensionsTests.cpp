/*
 * Tests for copyData, which writes each logical element of a source into a destination through the
 * destination's strides and throws std::invalid_argument when the source has fewer elements. Also
 * tests shapeString, which joins the dimensions with "x".
 */
#include "Velnor/ASR/TDT/MLMultiArrayExtensions.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velnor {
namespace {

using mlrt::MLMultiArray;
using mlrt::MLMultiArrayDataType;

TEST(MLMultiArrayExtensionsTest, CopyDataCopiesEveryLogicalElementThroughTheStrides) {
  const auto source = MLMultiArray::make({1, 3, 1}, MLMultiArrayDataType::Float32);
  for (int i = 0; i < 3; ++i) source->setNumber(i, 10 + i);
  // There are 48 floats because three rows of stride 16 fill them. The strides {48, 16, 1} place
  // element i at storage[16 * i]. The deallocator does nothing because the storage lives on the
  // stack.
  float storage[48] = {};
  const auto padded = MLMultiArray::make({.dataPointer = storage,
                                          .shape = {1, 3, 1},
                                          .dataType = MLMultiArrayDataType::Float32,
                                          .strides = {48, 16, 1},
                                          .deallocator = [](void*) {}});

  copyData(*padded, *source);

  EXPECT_EQ(storage[0], 10);
  EXPECT_EQ(storage[16], 11);
  EXPECT_EQ(storage[32], 12);
  // Index 1 lies in the padding between rows, so it keeps its initial zero.
  EXPECT_EQ(storage[1], 0) << "padding is not written";
}

TEST(MLMultiArrayExtensionsTest, CopyDataRefusesASourceWithFewerElements) {
  const auto source = MLMultiArray::make({2}, MLMultiArrayDataType::Float32);
  const auto destination = MLMultiArray::make({3}, MLMultiArrayDataType::Float32);
  // A 2-element source cannot fill a 3-element destination.
  EXPECT_THROW(copyData(*destination, *source), std::invalid_argument);
}

TEST(MLMultiArrayExtensionsTest, ShapesAreWrittenAsTheMessagesNeedThem) {
  const auto array = MLMultiArray::make({1, 641, 1}, MLMultiArrayDataType::Float32);
  EXPECT_EQ(shapeString(*array), "1x641x1");
}

}  // namespace
}  // namespace velnor

/*
 * Tests for EncoderFrameView, which checks that an encoder output is a Float32 array of rank 3
 * with batch 1 and a hidden axis of 1024. It works out which of the last two axes holds time and
 * caps the frame count at the valid length. Each frame's 1024 values can then be copied into a
 * strided float buffer. The tests also cover the rejection of bad frame indices and strides, and
 * makeBlasIndex's narrowing of 64-bit values to the signed 32-bit range. Each failure is expected
 * as an ASRError whose description carries the "ASR processing failed: " prefix.
 */
#include "Velnor/ASR/TDT/EncoderFrameView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Tests/Support/ScriptedNetworks.h"
#include "Velnor/ASR/ASRError.h"

namespace velnor {
namespace {

using mlrt::MLMultiArray;
using mlrt::MLMultiArrayDataType;
using testsupport::encoderCode;
using testsupport::EncoderLayout;
using testsupport::makeFrameCodedEncoderOutput;

// Runs the action and returns the description of the ASRError it throws, first checking that the
// code is processingFailed. Any other exception escapes and fails the test. Returning "no error"
// when nothing is thrown turns a missing throw into a readable string mismatch.
std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ASRError& error) {
    EXPECT_EQ(error.code(), ASRError::Code::processingFailed);
    return error.localizedDescription();
  }
  return "no error";
}

TEST(EncoderFrameViewTest, EachMalformedOutputHasItsOwnMessage) {
  struct Case {
    std::vector<int64_t> shape;
    MLMultiArrayDataType type;
    int64_t validLength;
    std::string message;
  };
  const auto f32 = MLMultiArrayDataType::Float32;
  const auto f16 = MLMultiArrayDataType::Float16;
  // The messages show the order of the checks. Rank comes first, so both rank 2 and rank 4 give
  // the shape message. Batch comes next, then hidden size. The frame count is checked before the
  // data type, so Float16 with valid length 0 reports no frames. The frame count is the smaller of
  // the valid length and the time axis, so {1, 1024, 0} with length 5 gives 0 frames, and a
  // negative length also counts as none.
  const std::vector<Case> cases = {
      {{1024, 188}, f32, 188, "Invalid encoder output shape: [1024, 188]"},
      {{1, 1, 1024, 4}, f32, 4, "Invalid encoder output shape: [1, 1, 1024, 4]"},
      {{2, 1024, 188}, f32, 188, "Unsupported batch dimension: 2"},
      {{1, 512, 188}, f32, 188, "Encoder hidden size mismatch: [1, 512, 188]"},
      {{1, 1024, 188}, f32, 0, "Encoder output has no frames"},
      {{1, 1024, 188}, f32, -3, "Encoder output has no frames"},
      {{1, 1024, 0}, f32, 5, "Encoder output has no frames"},
      {{1, 1024, 188}, f16, 188, "Unsupported encoder output type: Float16"},
      {{1, 188, 1024}, f16, 0, "Encoder output has no frames"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Only the shape and data type matter here. The array's contents are never read because
    // construction fails.
    const auto array = MLMultiArray::make(c.shape, c.type);
    // The view is built only for its throw. It is discarded at once.
    EXPECT_EQ(failureOf([&] { EncoderFrameView(array, c.validLength); }),
              "ASR processing failed: " + c.message);
  }
}

TEST(EncoderFrameViewTest, FindsTheAxesOfBothLayoutsAndLimitsTheFrameCount) {
  struct Case {
    std::vector<int64_t> shape;
    int64_t validLength;
    int timeAxis;
    int64_t count;
  };
  // With {1, 1024, 1024} either axis could be hidden, and the middle axis wins, so time is axis 2.
  // A valid length of 200 over 188 frames is capped to 188.
  const std::vector<Case> cases = {
      {{1, 1024, 188}, 188, 2, 188},
      {{1, 188, 1024}, 188, 1, 188},
      {{1, 1024, 1024}, 30, 2, 30},  // both candidates: the middle one is the hidden axis
      {{1, 1024, 188}, 200, 2, 188},
  };
  for (const Case& c : cases) {
    const EncoderFrameView view(MLMultiArray::make(c.shape, MLMultiArrayDataType::Float32),
                                c.validLength);
    EXPECT_EQ(view.timeAxis(), c.timeAxis);
    // The time and hidden axes are always 1 and 2, so one is 3 minus the other.
    EXPECT_EQ(view.hiddenAxis(), 3 - c.timeAxis);
    EXPECT_EQ(view.count(), c.count);
    EXPECT_EQ(view.hiddenSize(), 1024);
  }
}

TEST(EncoderFrameViewTest, CopiesTheFramesValuesFromBothLayoutsAndAnyStrides) {
  struct Case {
    EncoderLayout layout;
    bool padded;
    int64_t destinationStride;
  };
  // Covers both layouts, padded and unpadded storage, and destination strides of 1, 2 and 16.
  const std::vector<Case> cases = {
      {EncoderLayout::hiddenFirst, false, 1}, {EncoderLayout::timeFirst, false, 1},
      {EncoderLayout::hiddenFirst, true, 16}, {EncoderLayout::timeFirst, true, 16},
      {EncoderLayout::hiddenFirst, false, 2}, {EncoderLayout::timeFirst, true, 1},
  };
  const int frames = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "time first " << (c.layout == EncoderLayout::timeFirst) << ", padded "
                 << c.padded << ", stride " << c.destinationStride);
    const EncoderFrameView view(makeFrameCodedEncoderOutput(frames, c.layout, c.padded), frames);
    for (int t : {0, 3, frames - 1}) {
      // The buffer is filled with NaN so that any slot the copy touches can be told apart. Hidden
      // value h lands at index h * stride; with stride 16, value 2 goes to index 32.
      std::vector<float> destination(static_cast<size_t>(1024 * c.destinationStride), NAN);
      view.copyFrame(t, destination.data(), c.destinationStride);
      for (size_t i = 0; i < destination.size(); ++i) {
        const bool written = i % static_cast<size_t>(c.destinationStride) == 0;
        const int h = static_cast<int>(i / static_cast<size_t>(c.destinationStride));
        if (written) {
          // encoderCode gives the value the fixture stored for frame t and hidden index h. ASSERT
          // stops at the first mismatch instead of reporting up to 1024 failures.
          ASSERT_EQ(destination[i], encoderCode(t, h)) << "frame " << t << ", value " << h;
        } else {
          ASSERT_TRUE(std::isnan(destination[i])) << "gap " << i << " was written";
        }
      }
    }
  }
}

TEST(EncoderFrameViewTest, RefusesFramesOutsideTheValidRangeAndWritesNothing) {
  // The array holds 6 frames but only 4 are valid, so index 4 is refused even though storage for
  // it exists.
  const EncoderFrameView view(makeFrameCodedEncoderOutput(6, EncoderLayout::hiddenFirst), 4);
  std::vector<float> destination(1024, NAN);
  for (int64_t index : {int64_t{4}, int64_t{-1}}) {
    EXPECT_EQ(failureOf([&] { view.copyFrame(index, destination.data(), 1); }),
              "ASR processing failed: Encoder frame index out of range: " + std::to_string(index));
  }
  // A stride of 2^31 is one past the int32 maximum, so it is refused.
  EXPECT_EQ(failureOf([&] { view.copyFrame(0, destination.data(), int64_t{1} << 31); }),
            "ASR processing failed: Destination stride exceeds supported range");
  // The slot is still NaN, so none of the three refused calls wrote anything before throwing.
  EXPECT_TRUE(std::isnan(destination[0]));
}

// Both ends of the int32 range pass through unchanged, and one step beyond either end throws. The
// label passed in becomes the start of the error message.
TEST(EncoderFrameViewTest, BlasIndicesCoverExactlyTheSigned32BitRange) {
  const int64_t lowest = std::numeric_limits<int32_t>::min();
  const int64_t highest = std::numeric_limits<int32_t>::max();
  EXPECT_EQ(makeBlasIndex(lowest, "Hidden stride"), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(makeBlasIndex(highest, "Hidden stride"), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(failureOf([&] { makeBlasIndex(highest + 1, "Hidden stride"); }),
            "ASR processing failed: Hidden stride exceeds supported range");
  EXPECT_EQ(failureOf([&] { makeBlasIndex(lowest - 1, "Hidden size"); }),
            "ASR processing failed: Hidden size exceeds supported range");
}

}  // namespace
}  // namespace velnor

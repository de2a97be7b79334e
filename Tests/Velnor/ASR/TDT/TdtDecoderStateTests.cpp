/*
 * Tests for TdtDecoderState and the start of a TdtHypothesis. make gives two distinct zero-filled
 * Float32 arrays of shape [2, 1, 640] for hidden and cell memory, with no last token, predictor
 * output or time jump. Copies of a state share those arrays by reference, so reset zeroes memory
 * that every copy sees. finalizeLastChunk drops only the predictor output and time jump. A
 * hypothesis built from a state starts empty and shares the state's arrays. The fixture
 * usedDecoderState is expected to hold last token 17 and cell values of 4.
 */
#include "Velnor/ASR/TDT/TdtDecoderState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tests/Support/ArrayFixture.h"
#include "Tests/Support/UsedDecoderState.h"
#include "Velnor/ASR/TDT/TdtHypothesis.h"

namespace velnor {
namespace {

using mlrt::MLMultiArrayDataType;
using mlrt::MLMultiArrayRef;
using testsupport::holdsOnly;

TEST(TdtDecoderStateTest, NewStateHoldsZeroedMemoryAndNothingElse) {
  const TdtDecoderState state = TdtDecoderState::make();
  for (const MLMultiArrayRef& array : {state.hiddenState, state.cellState}) {
    EXPECT_EQ(array->shape(), (std::vector<int64_t>{2, 1, 640}));
    EXPECT_EQ(array->dataType(), MLMultiArrayDataType::Float32);
    EXPECT_TRUE(holdsOnly(*array, 0));
  }
  // Compares the references, not the contents, so the two memories must be separate arrays.
  EXPECT_NE(state.hiddenState, state.cellState);
  EXPECT_FALSE(state.lastToken);
  EXPECT_FALSE(state.predictorOutput);
  EXPECT_FALSE(state.timeJump);
}

TEST(TdtDecoderStateTest, ResetZeroesTheSameArraysSoEveryCopySeesIt) {
  TdtDecoderState state = testsupport::usedDecoderState();
  // The copy shares the same arrays, which is why its memory reads as zero after the original is
  // reset.
  const TdtDecoderState copy = state;
  const MLMultiArrayRef hidden = state.hiddenState;
  const MLMultiArrayRef cell = state.cellState;

  state.reset();

  EXPECT_EQ(state.hiddenState, hidden);
  EXPECT_EQ(state.cellState, cell);
  EXPECT_TRUE(holdsOnly(*copy.hiddenState, 0));
  EXPECT_TRUE(holdsOnly(*copy.cellState, 0));
  EXPECT_FALSE(state.lastToken);
  EXPECT_FALSE(state.predictorOutput);
  EXPECT_FALSE(state.timeJump);
}

TEST(TdtDecoderStateTest, FinalizeLastChunkForgetsOnlyWhatCarriesIntoANextCall) {
  TdtDecoderState state = testsupport::usedDecoderState();
  const TdtDecoderState before = state;

  state.finalizeLastChunk();

  EXPECT_FALSE(state.predictorOutput);
  EXPECT_FALSE(state.timeJump);
  EXPECT_EQ(state.lastToken, 17);
  EXPECT_EQ(state.hiddenState, before.hiddenState);
  // The cell memory still holds the fixture's 4, so finalizing does not clear decoder memory.
  EXPECT_TRUE(holdsOnly(*state.cellState, 4));
}

TEST(TdtDecoderStateTest, NewHypothesisIsEmptyAndSharesTheStatesMemory) {
  const TdtDecoderState state = testsupport::usedDecoderState();
  const TdtHypothesis hypothesis(state);

  EXPECT_TRUE(hypothesis.isEmpty());
  EXPECT_FALSE(hypothesis.hasTokens());
  EXPECT_EQ(hypothesis.score, 0);
  EXPECT_FALSE(hypothesis.lastToken);
  ASSERT_TRUE(hypothesis.decState);
  EXPECT_EQ(hypothesis.decState->hiddenState, state.hiddenState);
  // Writing 5 through the state's reference shows up through the hypothesis, which proves the
  // memory is shared rather than copied.
  state.hiddenState->resetData(5);
  EXPECT_TRUE(holdsOnly(*hypothesis.decState->hiddenState, 5));
}

}  // namespace
}  // namespace velnor

#include "Velnor/ASR/TDT/TdtDecoderState.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Tests/Support/ArrayFixture.h"
#include "Velnor/ASR/TDT/TdtHypothesis.h"

namespace velnor {
namespace {

using mlrt::MLFeatureValue;
using mlrt::MLMultiArray;
using mlrt::MLMultiArrayDataType;
using mlrt::MLMultiArrayRef;
using testsupport::holdsOnly;

MLMultiArrayRef memoryArray(double value) {
  MLMultiArrayRef array = MLMultiArray::make({2, 1, 640}, MLMultiArrayDataType::Float32);
  array->resetData(value);
  return array;
}

// A state that has been used: memory written, every optional field set.
TdtDecoderState usedState() {
  TdtDecoderState state = TdtDecoderState::make();
  state.hiddenState->resetData(3);
  state.cellState->resetData(4);
  state.lastToken = 17;
  state.predictorOutput = MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::Float32);
  state.timeJump = 2;
  return state;
}

TEST(TdtDecoderStateTest, NewStateHoldsZeroedMemoryAndNothingElse) {
  const TdtDecoderState state = TdtDecoderState::make();
  for (const MLMultiArrayRef& array : {state.hiddenState, state.cellState}) {
    EXPECT_EQ(array->shape(), (std::vector<int64_t>{2, 1, 640}));
    EXPECT_EQ(array->dataType(), MLMultiArrayDataType::Float32);
    EXPECT_TRUE(holdsOnly(*array, 0));
  }
  EXPECT_NE(state.hiddenState, state.cellState);
  EXPECT_FALSE(state.lastToken);
  EXPECT_FALSE(state.predictorOutput);
  EXPECT_FALSE(state.timeJump);
}

TEST(TdtDecoderStateTest, ResetZeroesTheSameArraysSoEveryCopySeesIt) {
  TdtDecoderState state = usedState();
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

TEST(TdtDecoderStateTest, UpdateTakesOverTheOutputArraysThatArePresent) {
  struct Case {
    const char* name;
    bool hasHidden;
    bool hasCell;
    bool cellIsArray;
  };
  const std::vector<Case> cases = {
      {"both outputs", true, true, true},
      {"only h_out", true, false, true},
      {"c_out without a multi-array", true, true, false},
      {"neither", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TdtDecoderState state = usedState();
    const TdtDecoderState before = state;
    const MLMultiArrayRef newHidden = memoryArray(7);
    const MLMultiArrayRef newCell = memoryArray(8);
    std::map<std::string, MLFeatureValue> outputs = {
        {"decoder", MLFeatureValue::multiArray(memoryArray(9))}};
    if (c.hasHidden) outputs.emplace("h_out", MLFeatureValue::multiArray(newHidden));
    if (c.hasCell) {
      outputs.emplace("c_out", MLFeatureValue::multiArray(c.cellIsArray ? newCell : nullptr));
    }

    state.update(mlrt::MLDictionaryFeatureProvider(outputs));

    EXPECT_EQ(state.hiddenState, c.hasHidden ? newHidden : before.hiddenState);
    EXPECT_EQ(state.cellState, c.hasCell && c.cellIsArray ? newCell : before.cellState);
    EXPECT_TRUE(holdsOnly(*before.hiddenState, 3)) << "the old arrays are not written";
    EXPECT_EQ(state.lastToken, before.lastToken);
    EXPECT_EQ(state.predictorOutput, before.predictorOutput);
    EXPECT_EQ(state.timeJump, before.timeJump);
  }
}

TEST(TdtDecoderStateTest, FinalizeLastChunkForgetsOnlyWhatCarriesIntoANextCall) {
  TdtDecoderState state = usedState();
  const TdtDecoderState before = state;

  state.finalizeLastChunk();

  EXPECT_FALSE(state.predictorOutput);
  EXPECT_FALSE(state.timeJump);
  EXPECT_EQ(state.lastToken, 17);
  EXPECT_EQ(state.hiddenState, before.hiddenState);
  EXPECT_TRUE(holdsOnly(*state.cellState, 4));
}

TEST(TdtDecoderStateTest, NewHypothesisIsEmptyAndSharesTheStatesMemory) {
  const TdtDecoderState state = usedState();
  const TdtHypothesis hypothesis(state);

  EXPECT_TRUE(hypothesis.isEmpty());
  EXPECT_FALSE(hypothesis.hasTokens());
  EXPECT_EQ(hypothesis.score, 0);
  EXPECT_FALSE(hypothesis.lastToken);
  ASSERT_TRUE(hypothesis.decState);
  EXPECT_EQ(hypothesis.decState->hiddenState, state.hiddenState);
  state.hiddenState->resetData(5);
  EXPECT_TRUE(holdsOnly(*hypothesis.decState->hiddenState, 5));
}

}  // namespace
}  // namespace velnor

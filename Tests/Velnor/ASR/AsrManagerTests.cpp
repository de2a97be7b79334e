#include "Velnor/ASR/AsrManager.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Platform/ML/MLError.h"
#include "Tests/Support/ArrayFixture.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/ScriptedNetworks.h"
#include "Velnor/ASR/ASRError.h"
#include "Velnor/ASR/MLArrayCache.h"
#include "Velnor/Shared/LogConsole.h"

namespace velnor {
namespace {

using mlrt::MLMultiArray;
using mlrt::MLMultiArrayDataType;
using mlrt::MLMultiArrayRef;
using testsupport::DecoderScript;
using testsupport::holdsOnly;

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Marks a state as used: memory written and every optional field set.
void advance(TdtDecoderState& state) {
  state.hiddenState->resetData(7);
  state.cellState->resetData(8);
  state.lastToken = 5;
  state.predictorOutput = MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::Float32);
  state.timeJump = 3;
}

// Advances both sources' states; returns them as they then stand (microphone, system).
std::pair<TdtDecoderState, TdtDecoderState> advanceBoth(AsrManager& manager) {
  advance(manager.microphoneDecoderState());
  advance(manager.systemDecoderState());
  return {manager.microphoneDecoderState(), manager.systemDecoderState()};
}

void expectUntouched(const TdtDecoderState& state, const TdtDecoderState& before) {
  EXPECT_EQ(state.hiddenState, before.hiddenState);
  EXPECT_EQ(state.cellState, before.cellState);
  EXPECT_TRUE(holdsOnly(*state.hiddenState, 7));
  EXPECT_TRUE(holdsOnly(*state.cellState, 8));
  EXPECT_EQ(state.lastToken, before.lastToken);
  EXPECT_EQ(state.predictorOutput, before.predictorOutput);
  EXPECT_EQ(state.timeJump, before.timeJump);
}

// Primed: one decoder run on token 0 from zeroed memory, whose outputs the state now holds.
void expectPrimed(const TdtDecoderState& state, const TdtDecoderState& before) {
  EXPECT_NE(state.hiddenState, before.hiddenState) << "h_out is taken over, not copied";
  EXPECT_NE(state.cellState, before.cellState);
  EXPECT_TRUE(holdsOnly(*state.hiddenState, 1));
  EXPECT_TRUE(holdsOnly(*state.cellState, 1));
  EXPECT_TRUE(holdsOnly(*before.hiddenState, 0)) << "the old arrays were zeroed in place";
  EXPECT_FALSE(state.lastToken);
  EXPECT_FALSE(state.predictorOutput);
  EXPECT_FALSE(state.timeJump);
}

std::string descriptionOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

class AsrManagerTest : public testing::Test {
 protected:
  std::string logged() { return log_.text(); }

  // A model set whose decoder is scripted; the other networks are never run here.
  AsrModels modelsWith(std::shared_ptr<DecoderScript> decoder) {
    AsrModels models;
    models.decoder = testsupport::makeScriptedDecoder(std::move(decoder));
    models.encoder = testsupport::makeScriptedDecoder(std::make_shared<DecoderScript>());
    models.preprocessor = testsupport::makeScriptedDecoder(std::make_shared<DecoderScript>());
    models.joint = testsupport::makeScriptedJoint(std::make_shared<testsupport::JointScript>(8192));
    models.vocabulary = {{101, "\u2581one"}, {102, "\u2581two"}};
    return models;
  }

  std::shared_ptr<DecoderScript> decoderScript = std::make_shared<DecoderScript>();

 private:
  testsupport::LogCapture log_;
};

TEST_F(AsrManagerTest, NewManagerIsUnavailableWithTwoZeroedStatesAndLogsNothingOfItsOwn) {
  {
    AsrManager manager;
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.config(), ASRConfig::defaultConfig());
    for (AudioSource source : {AudioSource::microphone, AudioSource::system}) {
      const TdtDecoderState& state = manager.decoderState(source);
      EXPECT_TRUE(holdsOnly(*state.hiddenState, 0));
      EXPECT_TRUE(holdsOnly(*state.cellState, 0));
      EXPECT_FALSE(state.lastToken || state.predictorOutput || state.timeJump);
    }
    EXPECT_NE(manager.microphoneDecoderState().hiddenState,
              manager.systemDecoderState().hiddenState);
    EXPECT_EQ(&manager.decoderState(AudioSource::system), &manager.systemDecoderState());
  }
  EXPECT_EQ(occurrences(logged(), "[Velnor.ASR]"), 0u);
}

// Run under AddressSanitizer and ThreadSanitizer: the background work of a manager destroyed at
// once must be finished, not left touching the freed manager.
TEST_F(AsrManagerTest, DestroyedRightAfterConstructionItsBackgroundWorkHasRun) {
  constexpr int managers = 20;
  for (int i = 0; i < managers; ++i) {
    AsrManager manager;
  }
  EXPECT_EQ(occurrences(logged(), "Pre-warming cache with 3 shapes"),
            static_cast<size_t>(managers));
  // Each pre-warm replaces the three stacks of the shared cache with five fresh arrays.
  const MLArrayCache& cache = sharedMLArrayCache();
  EXPECT_EQ(cache.heldCount({1, 240000}, MLMultiArrayDataType::Float32), 5u);
  EXPECT_EQ(cache.heldCount({1}, MLMultiArrayDataType::Int32), 5u);
  EXPECT_EQ(cache.heldCount({2, 1, 640}, MLMultiArrayDataType::Float32), 5u);
}

TEST_F(AsrManagerTest, InitializeTakesOverTheModelSetAndLogsThreeLinesInOrder) {
  AsrManager manager;
  const AsrModels models = modelsWith(decoderScript);

  manager.initialize(models);

  EXPECT_TRUE(manager.isAvailable());
  EXPECT_EQ(manager.preprocessorModel(), models.preprocessor);
  EXPECT_EQ(manager.encoderModel(), models.encoder);
  EXPECT_EQ(manager.decoderModel(), models.decoder);
  EXPECT_EQ(manager.jointModel(), models.joint);
  EXPECT_EQ(manager.vocabulary(), models.vocabulary);
  ASSERT_TRUE(manager.asrModels());
  EXPECT_EQ(manager.asrModels()->decoder, models.decoder);
  const std::string log = logged();
  const size_t first = log.find("[INFO] [Velnor.ASR] Initializing AsrManager with provided models");
  const size_t second =
      log.find("[INFO] [Velnor.ASR] Token duration optimization model loaded successfully");
  const size_t third =
      log.find("[INFO] [Velnor.ASR] AsrManager initialized successfully with provided models");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(third, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_EQ(occurrences(log, "[Velnor.ASR]"), 3u);
}

TEST_F(AsrManagerTest, SecondInitializeReplacesModelsAndVocabularyButNotTheDecoderStates) {
  AsrManager manager;
  manager.initialize(modelsWith(decoderScript));
  advance(manager.microphoneDecoderState());
  const TdtDecoderState before = manager.microphoneDecoderState();
  AsrModels replacement = modelsWith(std::make_shared<DecoderScript>());
  replacement.vocabulary = {{7, "x"}};
  replacement.version = AsrModelVersion::v2;

  manager.initialize(replacement);

  EXPECT_EQ(manager.decoderModel(), replacement.decoder);
  EXPECT_EQ(manager.vocabulary(), replacement.vocabulary);
  EXPECT_EQ(manager.asrModels()->version, AsrModelVersion::v2);
  expectUntouched(manager.microphoneDecoderState(), before);
  EXPECT_TRUE(decoderScript->calls.empty());
}

TEST_F(AsrManagerTest, AvailabilityNeedsEveryNetworkOfTheSplitFrontEnd) {
  AsrModels models = modelsWith(decoderScript);
  models.preprocessor = nullptr;
  AsrManager withoutPreprocessor;
  withoutPreprocessor.initialize(models);
  EXPECT_FALSE(withoutPreprocessor.isAvailable());

  models = modelsWith(decoderScript);
  models.joint = nullptr;
  AsrManager withoutJoint;
  withoutJoint.initialize(models);
  EXPECT_FALSE(withoutJoint.isAvailable());
}

TEST_F(AsrManagerTest, PreprocessorInputHoldsTheSamplesAndTheGivenOrFullLength) {
  struct Case {
    size_t samples;
    std::optional<int64_t> actualLength;
    double expectedLength;
  };
  const std::vector<Case> cases = {{240000, 16000, 16000}, {25600, std::nullopt, 25600}};
  AsrManager manager;
  for (const Case& c : cases) {
    std::vector<float> samples(c.samples);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 977) * 0.5f;

    const auto input = manager.preparePreprocessorInput(samples, c.actualLength);

    const MLMultiArrayRef audio = input->featureValue("audio_signal")->multiArrayValue();
    const MLMultiArrayRef length = input->featureValue("audio_length")->multiArrayValue();
    EXPECT_EQ(audio->shape(), (std::vector<int64_t>{1, static_cast<int64_t>(c.samples)}));
    EXPECT_EQ(audio->dataType(), MLMultiArrayDataType::Float32);
    bool same = true;
    for (size_t i = 0; i < samples.size(); ++i) same = same && audio->number(i) == samples[i];
    EXPECT_TRUE(same);
    EXPECT_EQ(length->shape(), (std::vector<int64_t>{1}));
    EXPECT_EQ(length->dataType(), MLMultiArrayDataType::Int32);
    EXPECT_EQ(length->number(0), c.expectedLength);
    sharedMLArrayCache().returnArray(audio);
  }
}

TEST_F(AsrManagerTest, ScalarArraysHoldTheirValueInTheFirstElement) {
  const auto plain = AsrManager::createScalarArray(16640);
  EXPECT_EQ(plain->shape(), (std::vector<int64_t>{1}));
  EXPECT_EQ(plain->dataType(), MLMultiArrayDataType::Int32);
  EXPECT_EQ(plain->number(0), 16640);
  const auto target = AsrManager::createScalarArray(0, {1, 1});
  EXPECT_EQ(target->shape(), (std::vector<int64_t>{1, 1}));
  EXPECT_EQ(target->number(0), 0);
}

TEST_F(AsrManagerTest, ExtractFeatureValueReturnsTheArrayItselfOrFailsWithTheCallersMessage) {
  const auto encoder = MLMultiArray::make({1, 1024, 4}, MLMultiArrayDataType::Float32);
  const mlrt::MLDictionaryFeatureProvider output(
      {{"encoder", mlrt::MLFeatureValue::multiArray(encoder)},
       {"encoder_length", mlrt::MLFeatureValue::multiArray(nullptr)}});

  EXPECT_EQ(AsrManager::extractFeatureValue(output, "encoder", "Invalid encoder output"), encoder);
  for (const char* key : {"missing", "encoder_length"}) {
    try {
      AsrManager::extractFeatureValue(output, key, "Invalid encoder output length");
      ADD_FAILURE() << key;
    } catch (const ASRError& error) {
      EXPECT_EQ(error.code(), ASRError::Code::processingFailed);
      EXPECT_EQ(error.localizedDescription(),
                "ASR processing failed: Invalid encoder output length");
    }
  }
}

TEST_F(AsrManagerTest, PrimingRunsTheDecoderOnceOnTokenZeroAndTakesOverItsMemory) {
  AsrManager manager;
  manager.initialize(modelsWith(decoderScript));
  TdtDecoderState& state = manager.microphoneDecoderState();
  advance(state);
  const TdtDecoderState before = state;

  manager.resetDecoderState(AudioSource::microphone);

  ASSERT_EQ(decoderScript->calls.size(), 1u);
  EXPECT_EQ(decoderScript->calls[0].token, 0);
  EXPECT_EQ(decoderScript->calls[0].hiddenIn, 0) << "the memory is zeroed before the run";
  expectPrimed(state, before);
}

TEST_F(AsrManagerTest, PrimingPassesTheManagersPredictionOptions) {
  AsrManager manager;
  manager.initialize(modelsWith(decoderScript));
  EXPECT_EQ(manager.predictionOptions(), manager.predictionOptions()) << "made once";
  const auto options = AsrModels::optimizedPredictionOptions();
  const auto backing = MLMultiArray::make({2, 1, 640}, MLMultiArrayDataType::Float32);
  options->outputBackings["h_out"] = backing;
  manager.setPredictionOptions(options);

  manager.resetDecoderState(AudioSource::system);

  EXPECT_EQ(manager.systemDecoderState().hiddenState, backing);
  EXPECT_TRUE(holdsOnly(*backing, 1));
}

TEST_F(AsrManagerTest, PrimingWithoutADecoderFailsAndLeavesTheStateUntouched) {
  AsrManager manager;
  TdtDecoderState state = TdtDecoderState::make();
  advance(state);
  const TdtDecoderState before = state;

  EXPECT_EQ(descriptionOf([&] { manager.initializeDecoderState(state); }),
            "AsrManager not initialized. Call initialize() first.");
  expectUntouched(state, before);
}

TEST_F(AsrManagerTest, FailedPrimingLeavesTheStateZeroedAndClearedAndPassesTheError) {
  decoderScript->fail = true;
  AsrManager manager;
  manager.initialize(modelsWith(decoderScript));
  TdtDecoderState state = TdtDecoderState::make();
  advance(state);
  const TdtDecoderState before = state;

  EXPECT_THROW(manager.initializeDecoderState(state), mlrt::MLError);

  EXPECT_EQ(state.hiddenState, before.hiddenState);
  EXPECT_TRUE(holdsOnly(*state.hiddenState, 0));
  EXPECT_TRUE(holdsOnly(*state.cellState, 0));
  EXPECT_FALSE(state.lastToken || state.predictorOutput || state.timeJump);
}

TEST_F(AsrManagerTest, ResettingBothPrimesEachStateOnce) {
  AsrManager manager;
  manager.initialize(modelsWith(decoderScript));
  const auto [microphone, system] = advanceBoth(manager);

  manager.resetDecoderState();

  EXPECT_EQ(decoderScript->tokens(), (std::vector<int>{0, 0}));
  expectPrimed(manager.microphoneDecoderState(), microphone);
  expectPrimed(manager.systemDecoderState(), system);
}

TEST_F(AsrManagerTest, ResettingOneSourceLeavesTheOtherAlone) {
  AsrManager manager;
  manager.initialize(modelsWith(decoderScript));
  const auto [microphone, system] = advanceBoth(manager);

  manager.resetDecoderState(AudioSource::system);

  expectPrimed(manager.systemDecoderState(), system);
  expectUntouched(manager.microphoneDecoderState(), microphone);
}

TEST_F(AsrManagerTest, ResettingBothStopsAtAFailedMicrophoneReset) {
  AsrManager uninitialized;
  advance(uninitialized.systemDecoderState());
  const TdtDecoderState untouched = uninitialized.systemDecoderState();
  EXPECT_EQ(descriptionOf([&] { uninitialized.resetDecoderState(); }),
            "AsrManager not initialized. Call initialize() first.");
  expectUntouched(uninitialized.systemDecoderState(), untouched);

  decoderScript->fail = true;
  AsrManager failing;
  failing.initialize(modelsWith(decoderScript));
  advance(failing.systemDecoderState());
  const TdtDecoderState system = failing.systemDecoderState();
  EXPECT_THROW(failing.resetDecoderState(), mlrt::MLError);
  EXPECT_EQ(decoderScript->calls.size(), 0u) << "the failing run records nothing";
  expectUntouched(failing.systemDecoderState(), system);
  EXPECT_TRUE(holdsOnly(*failing.microphoneDecoderState().hiddenState, 0));
}

}  // namespace
}  // namespace velnor

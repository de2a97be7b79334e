/*
 * Tests AsrManager, which holds one decoder state per audio source and takes over a model set on
 * initialize. Resetting a state primes it by running the decoder once. Scripted decoder and joint
 * networks record their calls, and tone-model networks wrapped to count their runs show which
 * model set a transcription used. Helpers mark a state as used with memory 7 and 8, then check
 * that it is either untouched or primed: fresh arrays of ones from the decoder, old arrays zeroed
 * in place and optional fields cleared. A log capture checks the lines the manager writes.
 */
#include "Velnor/ASR/AsrManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/ML/MLError.h"
#include "Tests/Support/ArrayFixture.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/ObservedNetwork.h"
#include "Tests/Support/ScriptedNetworks.h"
#include "Tests/Support/ToneAsrModels.h"
#include "Velnor/ASR/ASRError.h"
#include "Velnor/ASR/MLArrayCache.h"
#include "Velnor/Shared/LogConsole.h"

namespace velnor {

// Reaches what no recognition call shows: the configuration, the prediction options and the
// reset of both states on its own.
class AsrManagerTestPeer {
 public:
  static const ASRConfig& config(const AsrManager& manager) { return manager.config_; }
  // Returned by reference, so a test can compare the held pointer across two calls.
  static const std::shared_ptr<mlrt::MLPredictionOptions>& predictionOptions(AsrManager& manager) {
    return manager.predictionOptions();
  }
  static void setPredictionOptions(AsrManager& manager,
                                   std::shared_ptr<mlrt::MLPredictionOptions> options) {
    manager.setPredictionOptions(std::move(options));
  }
  // The no-source overload resets both states, microphone first, and stops at the first throw.
  static void resetBothDecoderStates(AsrManager& manager) { manager.resetDecoderState(); }
};

namespace {

using mlrt::MLMultiArray;
using mlrt::MLMultiArrayDataType;
using mlrt::MLMultiArrayRef;
using testsupport::DecoderScript;
using testsupport::holdsOnly;

// Counts overlapping matches too, since each search resumes one character after the previous hit.
size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Marks a state as used: memory written and every optional field set.
void advance(TdtDecoderState& state) {
  // The values 7 and 8 differ from the 0 of a fresh state and the 1 a primed one holds, so each
  // check can tell the three apart.
  state.hiddenState->resetData(7);
  state.cellState->resetData(8);
  state.lastToken = 5;
  state.predictorOutput = MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::Float32);
  state.timeJump = 3;
}

// Advances both sources' states; returns them as they then stand (microphone, system).
std::pair<TdtDecoderState, TdtDecoderState> advanceBoth(AsrManager& manager) {
  advance(manager.decoderState(AudioSource::microphone));
  advance(manager.decoderState(AudioSource::system));
  // The copies share the states' arrays, so later checks can compare array identity and see
  // changes made in place.
  return {manager.decoderState(AudioSource::microphone), manager.decoderState(AudioSource::system)};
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
  // before still points at the old arrays, so this sees them zeroed even though the state now
  // holds others.
  EXPECT_TRUE(holdsOnly(*before.hiddenState, 0)) << "the old arrays were zeroed in place";
  EXPECT_FALSE(state.lastToken);
  EXPECT_FALSE(state.predictorOutput);
  EXPECT_FALSE(state.timeJump);
}

// Returns what() of any std::exception the action throws, or "no error", so a test can compare the
// text of an error whatever its type.
std::string descriptionOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

// The error code of a transcription of two seconds of silence; none when it succeeds.
std::optional<ASRError::Code> transcriptionError(AsrManager& manager) {
  try {
    // 32000 zero samples are two seconds at 16 kHz; only ASRError is caught, so any other failure
    // fails the test.
    manager.transcribe(std::vector<float>(32000, 0.0f));
  } catch (const ASRError& error) {
    return error.code();
  }
  return std::nullopt;
}

// How often each network of a model set ran.
struct RunCounts {
  int preprocessor = 0;
  int encoder = 0;
  int decoder = 0;
  int joint = 0;
  int total() const { return preprocessor + encoder + decoder + joint; }
};

// The v2 tone model with every network counting its runs, and a vocabulary of its own that
// spells token id x as the word "wx", so that a text shows which vocabulary made it.
AsrModels countedToneModels(RunCounts& runs) {
  // Each network is then wrapped so that every prediction bumps its own counter.
  AsrModels models =
      testsupport::toneAsrModels(testsupport::ToneModelVersion::v2, testsupport::ToneLayout::BDT,
                                 testsupport::ToneLayout::BDT);
  // The counter is captured by reference, so the RunCounts passed in must outlive the returned
  // models.
  const auto counting = [](int& count) {
    return [&count](const mlrt::MLFeatureProvider&) { ++count; };
  };
  models.preprocessor = testsupport::observed(models.preprocessor, counting(runs.preprocessor));
  models.encoder = testsupport::observed(models.encoder, counting(runs.encoder));
  models.decoder = testsupport::observed(models.decoder, counting(runs.decoder));
  models.joint = testsupport::observed(models.joint, counting(runs.joint));
  // Each piece starts with the word-start mark, and the tests expect the words back joined by
  // single spaces, as text() builds them.
  for (auto& [id, piece] : models.vocabulary) piece = "\u2581w" + std::to_string(id);
  return models;
}

// One second saying "eight five", and its text in the vocabulary of countedToneModels.
struct CountedUtterance {
  // Runs after the member initializer has synthesized the samples; resize pads with silence or
  // cuts to exactly 16000 samples, one second at 16 kHz.
  CountedUtterance() { utterance.samples.resize(16000, 0.0f); }
  std::string text() const {
    std::string words;
    for (const auto& token : utterance.tokens) {
      // Spells each token id as "w<id>" with single spaces between words, so ids 8 and 5 would
      // give "w8 w5".
      words += (words.empty() ? "w" : " w") + std::to_string(token.tokenId);
    }
    return words;
  }

  testsupport::ToneUtterance utterance = testsupport::synthesize(
      testsupport::defaultToneWords(testsupport::ToneModelVersion::v2), {8, 5}, {3});
};

class AsrManagerTest : public testing::Test {
 protected:
  std::string logged() { return log_.text(); }

  // A model set whose decoder is scripted; the other networks are never run here.
  AsrModels modelsWith(std::shared_ptr<DecoderScript> decoder) {
    AsrModels models;
    models.decoder = testsupport::makeScriptedDecoder(std::move(decoder));
    // Encoder and preprocessor get empty decoder scripts only so that every network slot is
    // filled.
    models.encoder = testsupport::makeScriptedDecoder(std::make_shared<DecoderScript>());
    models.preprocessor = testsupport::makeScriptedDecoder(std::make_shared<DecoderScript>());
    models.joint = testsupport::makeScriptedJoint(std::make_shared<testsupport::JointScript>(8192));
    models.vocabulary = {{101, "\u2581one"}, {102, "\u2581two"}};
    return models;
  }

  // Shared with the scripted decoder, so a test can set fail before the manager is built and read
  // the recorded calls afterwards.
  std::shared_ptr<DecoderScript> decoderScript = std::make_shared<DecoderScript>();

 private:
  testsupport::LogCapture log_;
};

TEST_F(AsrManagerTest, NewManagerIsUnavailableWithTwoZeroedStatesAndLogsNothingOfItsOwn) {
  {
    AsrManager manager;
    EXPECT_EQ(transcriptionError(manager), ASRError::Code::notInitialized);
    EXPECT_EQ(AsrManagerTestPeer::config(manager), ASRConfig::defaultConfig());
    for (AudioSource source : {AudioSource::microphone, AudioSource::system}) {
      const TdtDecoderState& state = manager.decoderState(source);
      EXPECT_TRUE(holdsOnly(*state.hiddenState, 0));
      EXPECT_TRUE(holdsOnly(*state.cellState, 0));
      EXPECT_FALSE(state.lastToken || state.predictorOutput || state.timeJump);
    }
    // Separate arrays and separate state objects, so the two sources never share decoder memory.
    EXPECT_NE(manager.decoderState(AudioSource::microphone).hiddenState,
              manager.decoderState(AudioSource::system).hiddenState);
    EXPECT_NE(&manager.decoderState(AudioSource::system),
              &manager.decoderState(AudioSource::microphone));
  }
  EXPECT_EQ(occurrences(logged(), "[Velnor.ASR]"), 0u);
}

// Run under AddressSanitizer and ThreadSanitizer: the background work of a manager destroyed at
// once must be finished, not left touching the freed manager.
TEST_F(AsrManagerTest, DestroyedRightAfterConstructionItsBackgroundWorkHasRun) {
  // Each manager starts a cache pre-warm when it is constructed; twenty immediate destructions
  // must still log twenty pre-warms.
  constexpr int managers = 20;
  for (int i = 0; i < managers; ++i) {
    AsrManager manager;
  }
  EXPECT_EQ(occurrences(logged(), "Pre-warming cache with 3 shapes"),
            static_cast<size_t>(managers));
  // Each pre-warm replaces the three stacks of the shared cache with five fresh arrays.
  const MLArrayCache& cache = sharedMLArrayCache();
  // Five per shape rather than a hundred after twenty managers confirms that each stack is
  // replaced, not added to.
  EXPECT_EQ(cache.heldCount({1, 240000}, MLMultiArrayDataType::Float32), 5u);
  EXPECT_EQ(cache.heldCount({1}, MLMultiArrayDataType::Int32), 5u);
  EXPECT_EQ(cache.heldCount({2, 1, 640}, MLMultiArrayDataType::Float32), 5u);
}

// The manager runs the networks and the vocabulary it was handed, and only those.
TEST_F(AsrManagerTest, InitializeTakesOverTheModelSetAndLogsThreeLinesInOrder) {
  AsrManager manager;
  RunCounts runs;
  const AsrModels models = countedToneModels(runs);

  manager.initialize(models);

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
  // Exactly three tagged lines, so initialize writes nothing else under that tag.
  EXPECT_EQ(occurrences(log, "[Velnor.ASR]"), 3u);
  EXPECT_EQ(runs.total(), 0) << "taking the models over runs none of them";

  const CountedUtterance said;
  // One second of audio runs the preprocessor and encoder once each, and the "w" words prove the
  // handed vocabulary was used.
  EXPECT_EQ(manager.transcribe(said.utterance.samples).text, said.text());
  EXPECT_EQ(runs.preprocessor, 1);
  EXPECT_EQ(runs.encoder, 1);
  EXPECT_GT(runs.decoder, 0);
  EXPECT_GT(runs.joint, 0);
}

TEST_F(AsrManagerTest, SecondInitializeReplacesModelsAndVocabularyButNotTheDecoderStates) {
  AsrManager manager;
  RunCounts firstRuns;
  // Labelled v3: decoded as v3, the v2 networks would be fed v3's blank id and fail.
  AsrModels firstModels = countedToneModels(firstRuns);
  firstModels.version = AsrModelVersion::v3;
  manager.initialize(firstModels);
  TdtDecoderState& state = manager.decoderState(AudioSource::microphone);
  advance(state);
  const TdtDecoderState before = state;
  RunCounts replacementRuns;
  AsrModels replacement = countedToneModels(replacementRuns);
  // The replacement keeps v2, so a correct decode below also shows that the version label was
  // replaced.
  replacement.version = AsrModelVersion::v2;

  manager.initialize(replacement);

  // initialize must neither reset nor prime the states: the advanced microphone state keeps its
  // arrays and fields.
  expectUntouched(manager.decoderState(AudioSource::microphone), before);
  EXPECT_EQ(firstRuns.total() + replacementRuns.total(), 0) << "no decoder ran";
  // Priming now runs the replacement decoder, so replacementRuns below counts those runs along
  // with the transcription.
  AsrManagerTestPeer::resetBothDecoderStates(manager);
  const CountedUtterance said;
  const ASRResult result = manager.transcribe(said.utterance.samples);
  EXPECT_EQ(result.text, said.text());
  ASSERT_TRUE(result.tokenTimings.has_value());
  EXPECT_EQ(result.tokenTimings->size(), said.utterance.tokens.size());
  // No run of the first set at all shows its networks were dropped, not kept alongside the new
  // ones.
  EXPECT_EQ(firstRuns.total(), 0);
  EXPECT_GT(replacementRuns.decoder, 0);
}

// initialize accepts a set with a null network, but transcription then reports notInitialized.
TEST_F(AsrManagerTest, AvailabilityNeedsEveryNetworkOfTheSplitFrontEnd) {
  AsrModels models = modelsWith(decoderScript);
  models.preprocessor = nullptr;
  AsrManager withoutPreprocessor;
  withoutPreprocessor.initialize(models);
  EXPECT_EQ(transcriptionError(withoutPreprocessor), ASRError::Code::notInitialized);

  models = modelsWith(decoderScript);
  models.joint = nullptr;
  AsrManager withoutJoint;
  withoutJoint.initialize(models);
  EXPECT_EQ(transcriptionError(withoutJoint), ASRError::Code::notInitialized);
}

TEST_F(AsrManagerTest, PrimingRunsTheDecoderOnceOnTokenZeroAndTakesOverItsMemory) {
  AsrManager manager;
  manager.initialize(modelsWith(decoderScript));
  TdtDecoderState& state = manager.decoderState(AudioSource::microphone);
  advance(state);
  const TdtDecoderState before = state;

  manager.resetDecoderState(AudioSource::microphone);

  // Exactly one decoder run per reset.
  ASSERT_EQ(decoderScript->calls.size(), 1u);
  EXPECT_EQ(decoderScript->calls[0].token, 0);
  EXPECT_EQ(decoderScript->calls[0].hiddenIn, 0) << "the memory is zeroed before the run";
  expectPrimed(state, before);
}

TEST_F(AsrManagerTest, PrimingPassesTheManagersPredictionOptions) {
  AsrManager manager;
  manager.initialize(modelsWith(decoderScript));
  EXPECT_EQ(AsrManagerTestPeer::predictionOptions(manager),
            AsrManagerTestPeer::predictionOptions(manager))
      << "made once";
  const auto options = AsrModels::optimizedPredictionOptions();
  const auto backing = MLMultiArray::make({2, 1, 640}, MLMultiArrayDataType::Float32);
  // Backing h_out makes the decoder write into this array, which priming then takes over as the
  // hidden state. Finding the backing there proves the manager passes its own options to the
  // prediction.
  options->outputBackings["h_out"] = backing;
  AsrManagerTestPeer::setPredictionOptions(manager, options);

  manager.resetDecoderState(AudioSource::system);

  EXPECT_EQ(manager.decoderState(AudioSource::system).hiddenState, backing);
  EXPECT_TRUE(holdsOnly(*backing, 1));
}

// Without initialize there is no decoder, so the reset must throw before zeroing anything.
TEST_F(AsrManagerTest, PrimingWithoutADecoderFailsAndLeavesTheStateUntouched) {
  AsrManager manager;
  TdtDecoderState& state = manager.decoderState(AudioSource::microphone);
  advance(state);
  const TdtDecoderState before = state;

  EXPECT_EQ(descriptionOf([&] { manager.resetDecoderState(AudioSource::microphone); }),
            "AsrManager not initialized. Call initialize() first.");
  expectUntouched(state, before);
}

TEST_F(AsrManagerTest, FailedPrimingLeavesTheStateZeroedAndClearedAndPassesTheError) {
  decoderScript->fail = true;
  AsrManager manager;
  manager.initialize(modelsWith(decoderScript));
  TdtDecoderState& state = manager.decoderState(AudioSource::microphone);
  advance(state);
  const TdtDecoderState before = state;

  // The decoder's failure passes through as MLError, not wrapped as ASRError.
  EXPECT_THROW(manager.resetDecoderState(AudioSource::microphone), mlrt::MLError);

  // Zeroing happens in place before the run, so after the failure the state keeps its old arrays,
  // now zero, with every field cleared.
  EXPECT_EQ(state.hiddenState, before.hiddenState);
  EXPECT_TRUE(holdsOnly(*state.hiddenState, 0));
  EXPECT_TRUE(holdsOnly(*state.cellState, 0));
  EXPECT_FALSE(state.lastToken || state.predictorOutput || state.timeJump);
}

TEST_F(AsrManagerTest, ResettingBothPrimesEachStateOnce) {
  AsrManager manager;
  manager.initialize(modelsWith(decoderScript));
  const auto [microphone, system] = advanceBoth(manager);

  AsrManagerTestPeer::resetBothDecoderStates(manager);

  // Two decoder runs, each on token 0, one priming per source.
  EXPECT_EQ(decoderScript->tokens(), (std::vector<int>{0, 0}));
  expectPrimed(manager.decoderState(AudioSource::microphone), microphone);
  expectPrimed(manager.decoderState(AudioSource::system), system);
}

TEST_F(AsrManagerTest, ResettingOneSourceLeavesTheOtherAlone) {
  AsrManager manager;
  manager.initialize(modelsWith(decoderScript));
  const auto [microphone, system] = advanceBoth(manager);

  manager.resetDecoderState(AudioSource::system);

  expectPrimed(manager.decoderState(AudioSource::system), system);
  expectUntouched(manager.decoderState(AudioSource::microphone), microphone);
}

// The microphone is reset first, so its failure leaves the system state as it was, whether the
// manager is uninitialized or its decoder fails.
TEST_F(AsrManagerTest, ResettingBothStopsAtAFailedMicrophoneReset) {
  AsrManager uninitialized;
  advance(uninitialized.decoderState(AudioSource::system));
  const TdtDecoderState untouched = uninitialized.decoderState(AudioSource::system);
  EXPECT_EQ(descriptionOf([&] { AsrManagerTestPeer::resetBothDecoderStates(uninitialized); }),
            "AsrManager not initialized. Call initialize() first.");
  expectUntouched(uninitialized.decoderState(AudioSource::system), untouched);

  decoderScript->fail = true;
  AsrManager failing;
  failing.initialize(modelsWith(decoderScript));
  advance(failing.decoderState(AudioSource::system));
  const TdtDecoderState system = failing.decoderState(AudioSource::system);
  EXPECT_THROW(AsrManagerTestPeer::resetBothDecoderStates(failing), mlrt::MLError);
  // The failing scripted run records no call, so zero calls here does not mean the decoder was
  // skipped.
  EXPECT_EQ(decoderScript->calls.size(), 0u) << "the failing run records nothing";
  expectUntouched(failing.decoderState(AudioSource::system), system);
  // The microphone state was still zeroed before its run failed.
  EXPECT_TRUE(holdsOnly(*failing.decoderState(AudioSource::microphone).hiddenState, 0));
}

}  // namespace
}  // namespace velnor

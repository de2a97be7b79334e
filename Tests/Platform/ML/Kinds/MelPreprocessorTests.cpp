/*
 * Checks the mel preprocessor four ways: against double-precision golden values read from a JSON
 * file, on its frame-count formulas, on silent input, and loaded as a "mel_preprocessor" bundle
 * through the runtime. Direct tests build the preprocessor from Settings with makePreprocessor.
 * Each golden case carries both its settings, read by settingsOf, and its expected mel matrix. The
 * bundle fixture writes a manifest into a temporary directory and loads it, so prediction and load
 * failures go through the same feature names and shapes the engine uses.
 */
#include "Platform/ML/Kinds/MelPreprocessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "Platform/ML/MLError.h"
#include "Platform/ML/MLFeatureProvider.h"
#include "Tests/Support/KindFixture.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace {

using mlrt::MelPreprocessor;
using nlohmann::json;

// The window is sized from settings.windowLength and the filterbank is built from the same
// settings, so every setting must be in place before the call.
MelPreprocessor makePreprocessor(const MelPreprocessor::Settings& settings) {
  return MelPreprocessor(settings, MelPreprocessor::symmetricHann(settings.windowLength),
                         MelPreprocessor::slaneyFilterbank(settings));
}

// The path is built from the MURMEL_SOURCE_DIR definition, so the file is read from the source
// tree and not from the working directory; json::parse throws if the file is missing or malformed.
json loadReference() {
  std::ifstream stream(std::string(MURMEL_SOURCE_DIR) +
                       "/Tests/Platform/ML/Kinds/mel_reference.json");
  return json::parse(stream);
}

// Only pad mode, length formula and normalization come from the case, and every other setting
// keeps its default. Any string other than the one matched falls to the second choice, so a pad
// mode of "edge" becomes constant here instead of failing.
MelPreprocessor::Settings settingsOf(const json& reference) {
  MelPreprocessor::Settings settings;
  settings.padMode = reference["stft_pad_mode"] == "reflect" ? MelPreprocessor::PadMode::reflect
                                                             : MelPreprocessor::PadMode::constant;
  settings.lengthFormula = reference["length_formula"] == "floor_plus_one"
                               ? MelPreprocessor::LengthFormula::floorPlusOne
                               : MelPreprocessor::LengthFormula::floor;
  settings.normalize = reference["normalize"] == "per_feature"
                           ? MelPreprocessor::Normalize::perFeature
                           : MelPreprocessor::Normalize::none;
  return settings;
}

// Golden values from an independent double-precision statement (numpy FFT per frame).
TEST(MelPreprocessorTest, MatchesTheNumpyReference) {
  const json reference = loadReference();
  // Pinning the case count makes a truncated reference file fail instead of quietly testing fewer
  // cases.
  ASSERT_EQ(reference["cases"].size(), 4u);
  for (const json& c : reference["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const std::vector<float> samples = c["samples"].get<std::vector<float>>();
    // The buffer length and the valid audio_length are passed separately, so a case can hold
    // samples past its valid audio.
    const auto features = makePreprocessor(settingsOf(c))
                              .compute(samples.data(), static_cast<int64_t>(samples.size()),
                                       c["audio_length"].get<int64_t>());
    ASSERT_EQ(features.length, c["mel_length"].get<int>());
    const auto& mel = c["mel"];
    ASSERT_EQ(features.mel.rows(), static_cast<int64_t>(mel.size()));
    ASSERT_EQ(features.mel.cols(), static_cast<int64_t>(mel[0].size()));
    // This is the largest absolute error over every filter and every frame, padding frames
    // included, measured in double against the reference.
    double worst = 0.0;
    for (int64_t f = 0; f < features.mel.rows(); ++f) {
      for (int64_t t = 0; t < features.mel.cols(); ++t) {
        worst = std::max(worst, std::abs(features.mel(f, t) - mel[f][t].get<double>()));
      }
    }
    EXPECT_LT(worst, 2e-3);
  }
}

// validFrames counts frames from a sample count under each formula. 240000 samples give 1500
// frames with floor and 1501 with floorPlusOne, and 159 samples give 0 and 1, so floorPlusOne
// still yields a frame for a clip too short for floor to give any.
TEST(MelPreprocessorTest, FrameCountsFollowTheLengthFormula) {
  struct Case {
    MelPreprocessor::LengthFormula formula;
    int64_t samples;
    int32_t valid;
  };
  const Case cases[] = {{MelPreprocessor::LengthFormula::floor, 240000, 1500},
                        {MelPreprocessor::LengthFormula::floorPlusOne, 240000, 1501},
                        {MelPreprocessor::LengthFormula::floor, 159, 0},
                        {MelPreprocessor::LengthFormula::floorPlusOne, 159, 1}};
  for (const Case& c : cases) {
    MelPreprocessor::Settings settings;
    settings.lengthFormula = c.formula;
    const MelPreprocessor preprocessor = makePreprocessor(settings);
    EXPECT_EQ(preprocessor.validFrames(c.samples), c.valid) << c.samples;
  }
  // frameCount is checked apart from validFrames, with default Settings, against the same 1501 for
  // 240000 samples.
  EXPECT_EQ(makePreprocessor({}).frameCount(240000), 1501);
}

// Silence gives exactly the log of the zero guard, and frames past the valid length are zero.
TEST(MelPreprocessorTest, SilenceIsTheGuardAndPaddingFramesAreZero) {
  MelPreprocessor::Settings settings;
  // Normalization is off so that the compared values are the raw logs.
  settings.normalize = MelPreprocessor::Normalize::none;
  const std::vector<float> silence(3200, 0.0f);
  // The buffer holds 3200 samples but only 1600 are valid. The valid part gives 10 frames, and the
  // last 11 columns lie past it and must be exactly zero.
  const auto features = makePreprocessor(settings).compute(silence.data(), 3200, 1600);
  ASSERT_EQ(features.length, 10);
  // The minimum and maximum both equal log(2^-24), about −16.64, so for all-zero input the guard
  // alone sets every valid cell.
  EXPECT_FLOAT_EQ(features.mel.leftCols(10).minCoeff(), std::log(std::ldexp(1.0f, -24)));
  EXPECT_FLOAT_EQ(features.mel.leftCols(10).maxCoeff(), std::log(std::ldexp(1.0f, -24)));
  EXPECT_EQ(features.mel.rightCols(11).cwiseAbs().maxCoeff(), 0.0f);
}

// Writes a "mel_preprocessor" bundle with audio_signal and audio_length inputs and a 128-filter
// mel output, and varies only the hyperparameters. The bundle carries no tensors, and every call
// writes to the same path in the fixture's directory.
class MelPreprocessorBundleTest : public ::testing::Test {
 protected:
  std::filesystem::path write(const json& hyper) {
    return testsupport::writeBundle(
        directory_.path() / "Preprocessor.mlmodelc",
        {.kind = "mel_preprocessor",
         .inputs = {testsupport::feature("audio_signal", "float32", {1, -1}),
                    testsupport::feature("audio_length", "int32", {1})},
         .outputs = {testsupport::feature("mel", "float32", {1, 128, -1}),
                     testsupport::feature("mel_length", "int32", {1})},
         .hyper = hyper,
         .tensors = json::object()});
  }
  // The fixture owns the directory, so the written bundles stay on disk for every load within a
  // test.
  testsupport::TemporaryDirectory directory_;
};

// Through the runtime, with the audio in the engine's padded layout: same values as a direct run.
TEST_F(MelPreprocessorBundleTest, PredictionReadsStridedAudio) {
  // Only normalize goes into the hyper, so the first reference case must match the bundle's
  // defaults in its other settings for the values to agree.
  const json c = loadReference()["cases"][0];
  auto model = testsupport::load(write({{"normalize", "per_feature"}}));
  const std::vector<float> samples = c["samples"].get<std::vector<float>>();
  // alignedFloatArray gives the padded, strided layout the engine passes, so the samples cannot be
  // read as one dense block.
  mlrt::MLDictionaryFeatureProvider input(
      {{"audio_signal", mlrt::MLFeatureValue::multiArray(testsupport::alignedFloatArray(
                            {1, static_cast<int64_t>(samples.size())}, samples))},
       {"audio_length", mlrt::MLFeatureValue::multiArray(
                            testsupport::int32Array({1}, c["audio_length"].get<int32_t>()))}});
  auto output = model->prediction(input);
  auto mel = output->featureValue("mel")->multiArrayValue();
  // The output has 128 filters by 11 frames for this case's audio.
  ASSERT_EQ(mel->shape(), (std::vector<int64_t>{1, 128, 11}));
  EXPECT_EQ(output->featureValue("mel_length")->multiArrayValue()->number(0), c["mel_length"]);
  const std::vector<float> values = testsupport::floats(mel);
  // The output is read densely filter by filter, so element (f, t) sits at f·11 + t. These lines
  // check filter 8 at frame 0 and filter 100 at frame 5.
  EXPECT_NEAR(values[8 * 11 + 0], c["mel"][8][0].get<double>(), 2e-3);
  EXPECT_NEAR(values[100 * 11 + 5], c["mel"][100][5].get<double>(), 2e-3);
}

// Each hyper holds one bad setting, and the load error must mention the paired fragment: an
// unknown normalize value or pad mode, n_fft given as a string, pad_to of 16 reported under
// "Padding", and win_length of 1024 reported under "STFT".
TEST_F(MelPreprocessorBundleTest, InvalidSettingsFailTheLoadNamingThem) {
  const std::pair<json, std::string> cases[] = {{{{"normalize", "all_features"}}, "normalize"},
                                                {{{"stft_pad_mode", "edge"}}, "stft_pad_mode"},
                                                {{{"n_fft", "512"}}, "n_fft"},
                                                {{{"pad_to", 16}}, "Padding"},
                                                {{{"win_length", 1024}}, "STFT"}};
  for (const auto& [hyper, fragment] : cases) {
    try {
      testsupport::load(write(hyper));
      // ADD_FAILURE is used instead of FAIL, so a case that loads does not stop the remaining
      // cases from being checked.
      ADD_FAILURE() << "loaded with " << hyper.dump();
    } catch (const mlrt::MLError& error) {
      EXPECT_EQ(error.code(), mlrt::MLError::Code::modelLoadFailed);
      EXPECT_NE(std::string(error.what()).find(fragment), std::string::npos) << error.what();
    }
  }
}

// A reflect-padded bundle loads without error. The failure comes only at prediction, where 256
// silent samples are too few for reflect padding and the call must raise invalidArgument.
TEST_F(MelPreprocessorBundleTest, ReflectPaddingNeedsMoreThanHalfAFrame) {
  auto model = testsupport::load(write({{"stft_pad_mode", "reflect"}}));
  mlrt::MLDictionaryFeatureProvider input(
      {{"audio_signal", mlrt::MLFeatureValue::multiArray(
                            testsupport::floatArray({1, 256}, std::vector<float>(256)))},
       {"audio_length", mlrt::MLFeatureValue::multiArray(testsupport::int32Array({1}, 256))}});
  try {
    model->prediction(input);
    FAIL() << "no error";
  } catch (const mlrt::MLError& error) {
    EXPECT_EQ(error.code(), mlrt::MLError::Code::invalidArgument);
  }
}

}  // namespace

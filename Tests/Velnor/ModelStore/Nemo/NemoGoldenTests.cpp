/*
 * Imports a tiny checkpoint in two variants, loads the four networks the import writes, and
 * compares each network with reference values from a JSON file. ImportedTinyModel imports and
 * loads once for each test, and its run method wraps named arrays into a feature provider and
 * predicts with one network. Every stage is given the reference's own input, not the output of the
 * stage before it. Outputs are compared by their largest absolute difference, with a tolerance for
 * each stage.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/ML/MLFeatureProvider.h"
#include "Platform/ML/MLModel.h"
#include "Tests/Support/ArrayFixture.h"
#include "Tests/Support/TemporaryDirectory.h"
#include "Velnor/ModelStore/Nemo/ByteSource.h"
#include "Velnor/ModelStore/Nemo/NemoBundleWriter.h"
#include "Velnor/ModelStore/Nemo/NemoCheckpoint.h"

namespace velnor::nemo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kGoldenFolder = MURMEL_SOURCE_DIR "/Tests/Velnor/ModelStore/Nemo/";

// The JSON is parsed once, on first use, through a function-local static, and every later test
// shares it.
const json& golden() {
  static const json parsed = [] {
    std::ifstream file(kGoldenFolder + "tiny_nemo_golden.json");
    return json::parse(file);
  }();
  return parsed;
}

// The tiny checkpoint imported into a folder of its own, its four networks loaded.
class ImportedTinyModel {
 public:
  // The fixture is copied into the temporary folder first, so the bundles can link to a checkpoint
  // that sits beside them while the file in the source tree stays untouched.
  explicit ImportedTinyModel(const std::string& variant) {
    const fs::path nemo = directory_.path() / ("tiny_" + variant + ".nemo");
    fs::copy_file(kGoldenFolder + "tiny_" + variant + ".nemo", nemo);
    const FileByteSource source(nemo);
    const NemoCheckpoint checkpoint = NemoCheckpoint::read(source);
    // The file name tells the writer which checkpoint the bundles refer to in that folder; the
    // networks can only be loaded after this write has finished.
    result_ = NemoBundleWriter::write(checkpoint, source, directory_.path(), nemo.filename(),
                                      PaddingBehaviour::current);
    auto configuration = std::make_shared<mlrt::MLModelConfiguration>();
    configuration->cpuThreads = 1;
    for (const char* bundle : {"Preprocessor", "Encoder", "Decoder", "JointDecision"}) {
      models_[bundle] = mlrt::MLModel::load(directory_.path() / (std::string(bundle) + ".mlmodelc"),
                                            configuration);
    }
  }

  std::shared_ptr<mlrt::MLFeatureProvider> run(
      const std::string& bundle, std::map<std::string, mlrt::MLMultiArrayRef> inputs) const {
    std::map<std::string, mlrt::MLFeatureValue> features;
    for (auto& [name, array] : inputs) {
      features.emplace(name, mlrt::MLFeatureValue::multiArray(array));
    }
    return models_.at(bundle)->prediction(mlrt::MLDictionaryFeatureProvider(std::move(features)));
  }

  const NemoBundleWriter::Result& result() const { return result_; }
  const fs::path& folder() const { return directory_.path(); }

 private:
  testsupport::TemporaryDirectory directory_;
  NemoBundleWriter::Result result_;
  std::map<std::string, std::shared_ptr<mlrt::MLModel>> models_;
};

std::vector<float> outputOf(const std::shared_ptr<mlrt::MLFeatureProvider>& output,
                            const char* name) {
  return testsupport::floats(output->featureValue(name)->multiArrayValue());
}

// Records a failure when the lengths differ but still compares the common prefix; it returns the
// largest absolute difference, or 0 when either list is empty.
double worstDifference(const std::vector<float>& actual, const json& expected) {
  EXPECT_EQ(actual.size(), expected.size());
  double worst = 0.0;
  for (size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
    worst = std::max(worst, std::abs(actual[i] - expected[i].get<double>()));
  }
  return worst;
}

// [rows × cols] stored row-major, read back column-major: the encoder's [1, d, T] output holds
// the reference's [T, d] frames transposed.
std::vector<float> transposed(const std::vector<float>& values, size_t rows, size_t cols) {
  std::vector<float> result(values.size());
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < cols; ++c) result[c * rows + r] = values[r * cols + c];
  }
  return result;
}

class NemoGoldenTest : public testing::TestWithParam<std::string> {};

// Each network of the imported checkpoint against the numpy statement of NeMo's modules, run on
// the very weights the checkpoint holds; each network gets the reference's input, so a fault
// shows in the network that has it. Tolerances are those of the kinds' own tests.
TEST_P(NemoGoldenTest, ImportedNetworksComputeWhatNemoComputes) {
  // Each variant keeps its own block of reference values under variants, keyed by the test
  // parameter.
  const json& reference = golden()["variants"][GetParam()];
  const ImportedTinyModel model(GetParam());
  // Nothing is copied, since every tensor of these fixtures can be used in place; this is why the
  // encoder's weights.bin is a link.
  EXPECT_EQ(model.result().tensorsCopied, 0u);
  EXPECT_TRUE(fs::is_symlink(model.folder() / "Encoder.mlmodelc" / "weights.bin"));

  const auto samples = reference["samples"].get<std::vector<float>>();
  // Frames come from a hop of 160 samples plus one, so 3200 samples give 21; this is the third
  // dimension of the mel fed to the encoder.
  const auto frames = static_cast<int64_t>(samples.size()) / 160 + 1;
  const auto mel = model.run(
      "Preprocessor",
      {{"audio_signal",
        testsupport::floatArray({1, static_cast<int64_t>(samples.size())}, samples)},
       {"audio_length", testsupport::int32Array({1}, reference["audioLength"].get<int32_t>())}});
  EXPECT_EQ(mel->featureValue("mel_length")->multiArrayValue()->number(0),
            reference["melLength"].get<int>());
  EXPECT_LT(worstDifference(outputOf(mel, "mel"), reference["mel"]), 2e-3);

  const auto encoded = model.run(
      "Encoder",
      {{"mel",
        testsupport::floatArray({1, 128, frames}, reference["mel"].get<std::vector<float>>())},
       {"mel_length", testsupport::int32Array({1}, reference["melLength"].get<int32_t>())}});
  const int length = reference["encoderLength"].get<int>();
  EXPECT_EQ(encoded->featureValue("encoder_length")->multiArrayValue()->number(0), length);
  const auto encoder = outputOf(encoded, "encoder");
  // The model width is 16, so the [1, 16, T] output divided by 16 gives T; transposing it to [T,
  // 16] lines it up with the reference frames.
  const size_t outputFrames = encoder.size() / 16;
  EXPECT_LT(worstDifference(transposed(encoder, 16, outputFrames), reference["encoder"]), 1e-4);

  // The initial state is all zeros, in the [2, 1, 8] shape given for both h_in and c_in.
  const std::vector<float> zeros(16, 0.0f);
  const auto predicted =
      model.run("Decoder", {{"targets", testsupport::int32Array({1, 1}, reference["token"])},
                            {"target_length", testsupport::int32Array({1}, 1)},
                            {"h_in", testsupport::floatArray({2, 1, 8}, zeros)},
                            {"c_in", testsupport::floatArray({2, 1, 8}, zeros)}});
  EXPECT_LT(worstDifference(outputOf(predicted, "decoder"), reference["decoder"]), 1e-5);
  EXPECT_LT(worstDifference(outputOf(predicted, "h_out"), reference["h"]), 1e-5);
  EXPECT_LT(worstDifference(outputOf(predicted, "c_out"), reference["c"]), 1e-5);

  // Each joint step takes the 16 values of the reference encoder frame it names, starting at frame
  // × 16 in the [T, 16] reference, together with the single reference decoder output.
  const auto frameValues = reference["encoder"].get<std::vector<float>>();
  for (const json& step : reference["joint"]) {
    const int frame = step["frame"].get<int>();
    const std::vector<float> encoderStep(frameValues.begin() + frame * 16,
                                         frameValues.begin() + frame * 16 + 16);
    const auto decision = model.run(
        "JointDecision",
        {{"encoder_step", testsupport::floatArray({1, 16, 1}, encoderStep)},
         {"decoder_step",
          testsupport::floatArray({1, 8, 1}, reference["decoder"].get<std::vector<float>>())}});
    // The token and the duration must match exactly; only the probability is allowed the 1e-5
    // tolerance.
    EXPECT_EQ(decision->featureValue("token_id")->multiArrayValue()->number(0), step["token"]);
    EXPECT_NEAR(decision->featureValue("token_prob")->multiArrayValue()->number(0),
                step["probability"].get<double>(), 1e-5);
    EXPECT_EQ(decision->featureValue("duration")->multiArrayValue()->number(0), step["duration"]);
  }
}

// Each value must name both a fixture tiny_<value>.nemo and a block under variants in the golden
// JSON.
INSTANTIATE_TEST_SUITE_P(BiasAndScaling, NemoGoldenTest, testing::Values("biased", "unbiased"));

}  // namespace
}  // namespace velnor::nemo

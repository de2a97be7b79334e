/*
 * Writes a synthetic tone model as a .nemo into a temporary directory, imports it with
 * importNemoCheckpoint into the Models folder of its version's repository, and loads it with
 * AsrModels. It then transcribes a synthesised utterance through AsrManager. The test expects the
 * import to report the version and layer count, the transcript to equal the tone text of the
 * spoken tokens, and the token timings to carry exactly their ids. Cases cover v2 and v3 and one
 * v2 model of a single layer.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Platform/ML/MLModel.h"
#include "Tests/Support/TemporaryDirectory.h"
#include "Tests/Support/ToneAsrModels.h"
#include "Tests/Support/ToneNemo.h"
#include "Velnor/ASR/AsrManager.h"
#include "Velnor/ModelStore/AsrModels.h"
#include "Velnor/ModelStore/NemoImport.h"

namespace velnor {
namespace {

using testsupport::ToneModelVersion;

struct ToneNemoCase {
  const char* name;
  ToneModelVersion version;
  int layers;
};

void PrintTo(const ToneNemoCase& row, std::ostream* out) {
  *out << row.name;
}

class ToneNemoTest : public testing::TestWithParam<ToneNemoCase> {};

// The tone model, written as a .nemo and imported like a downloaded checkpoint, gives the exact
// tone text through the recogniser: the importer reads every hyper-parameter the tone model
// differs in (normalisation, subsampling channels, layers) from the checkpoint itself.
TEST_P(ToneNemoTest, ImportedToneCheckpointGivesTheExactText) {
  const ToneNemoCase& row = GetParam();
  // Maps the test-support version enum onto the model-store one; any value other than v2 counts as
  // v3.
  const AsrModelVersion version =
      row.version == ToneModelVersion::v2 ? AsrModelVersion::v2 : AsrModelVersion::v3;
  testsupport::TemporaryDirectory directory;
  const auto file = directory.path() / "download" / "tone.nemo";
  std::filesystem::create_directories(file.parent_path());
  testsupport::writeToneNemo({.version = row.version, .nLayers = row.layers}, file);
  // The import target is the folder that AsrModels::load is later given for this version.
  const auto folder = directory.path() / "Models" / version.repo().folderName();

  const NemoCheckpointInfo info = importNemoCheckpoint(file, folder);
  EXPECT_EQ(info.version, version);
  EXPECT_EQ(info.encoderLayers, row.layers);
  auto configuration = std::make_shared<mlrt::MLModelConfiguration>();
  // One CPU thread.
  configuration->cpuThreads = 1;
  const AsrModels models = AsrModels::load(folder, configuration, version);

  const auto table = testsupport::toneNemoWords(row.version);
  const auto utterance =
      testsupport::synthesize(table, {1, 9, 10, 11, 14, 15, 2, 8, 13}, {2, 3, 2, 4, 2, 2, 3, 2});
  AsrManager manager;
  manager.initialize(models);
  const ASRResult result = manager.transcribe(utterance.samples);
  EXPECT_EQ(result.text, testsupport::toneText(table, utterance.tokens));
  ASSERT_TRUE(result.tokenTimings.has_value());
  std::vector<int> ids;
  // Token ids from the timings must match the spoken tokens in order, not only the joined text.
  for (const auto& timing : *result.tokenTimings) ids.push_back(timing.tokenId);
  EXPECT_EQ(ids, testsupport::tokenIds(utterance.tokens));
}

INSTANTIATE_TEST_SUITE_P(Versions, ToneNemoTest,
                         testing::Values(ToneNemoCase{"v2", ToneModelVersion::v2, 0},
                                         ToneNemoCase{"v2_one_layer", ToneModelVersion::v2, 1},
                                         ToneNemoCase{"v3", ToneModelVersion::v3, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velnor

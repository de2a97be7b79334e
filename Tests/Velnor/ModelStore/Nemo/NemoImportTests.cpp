/*
 * Exercises the public import and inspection of NeMo checkpoints on synthetic files written by the
 * test support. The tests check what a successful import leaves in the repository folder, what
 * inspection reports without writing anything, and that refusals and failures leave the download
 * in place and the Models folder empty. NemoImportTest gives each test a temporary directory, with
 * a download folder and a repository path under Models, and its download method writes a synthetic
 * checkpoint into that folder. Further tests cover damaged weights caught by checksum, copying
 * across file systems, the padding setting, the log, tensors that must be copied, and sizes the
 * recogniser refuses.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/ML/MLModel.h"
#include "Tests/Support/ArrayFixture.h"
#include "Tests/Support/FileContents.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/NemoWriter.h"
#include "Tests/Support/TemporaryDirectory.h"
#include "Velnor/ModelStore/Nemo/ByteSource.h"
#include "Velnor/ModelStore/Nemo/TarArchive.h"
#include "Velnor/ModelStore/Nemo/TorchZipArchive.h"
#include "Velnor/ModelStore/NemoImport.h"

namespace velnor {
namespace {

namespace fs = std::filesystem;
using testsupport::NemoModelSpec;

// The smallest model the recogniser runs, with v2's vocabulary of 1024 pieces (or v3's 8192):
// its widths (encoder 1024, two prediction layers of 640), no conformer layer, a narrow joint.
NemoModelSpec smallModel(int vocabulary = 1024) {
  // Only these widths pass the size checks below, so the vocabulary is the one thing the tests
  // vary: 1024 gives v2, 8192 gives v3, and 12 is refused.
  NemoModelSpec modelSpec;
  modelSpec.vocabulary = vocabulary;
  modelSpec.modelWidth = 1024;
  modelSpec.layers = 0;
  modelSpec.predictionHidden = 640;
  return modelSpec;
}

// Runs sha256sum through a shell and keeps the first 64 characters of its output, the hex digest;
// it returns an empty string if the pipe cannot open or gives fewer than 64 characters.
std::string sha256Of(const fs::path& file) {
  const std::string command = "sha256sum '" + file.string() + "'";
  // pclose is the deleter, so the pipe is closed on every return path.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  // Sixty-five zeroed characters leave a terminator after the 64 digest characters.
  char digest[65] = {};
  if (!pipe || std::fread(digest, 1, 64, pipe.get()) != 64) return {};
  return digest;
}

// The names in the folder; none when it does not exist.
std::vector<std::string> entriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Names are sorted so the tests can compare them with fixed lists whatever order the directory
  // gives.
  std::sort(names.begin(), names.end());
  return names;
}

// Reads a bundle's model.json; the padding test looks at its hyper section.
nlohmann::json manifestOf(const fs::path& bundle) {
  std::ifstream file(bundle / "model.json");
  return nlohmann::json::parse(file);
}

class NemoImportTest : public testing::Test {
 protected:
  // The download folder is a sibling of Models, so when the import moves a file, the file is seen
  // to leave the download folder.
  fs::path download(const NemoModelSpec& modelSpec, const std::string& name = "model.nemo") {
    const fs::path file = directory_.path() / "download" / name;
    fs::create_directories(file.parent_path());
    testsupport::writeNemo(file, testsupport::syntheticNemo(modelSpec));
    return file;
  }

  // The path is not created here; tests expect the import to create it, and to leave Models empty
  // when it refuses.
  fs::path repository() const { return directory_.path() / "Models" / "repository"; }

  testsupport::TemporaryDirectory directory_;
};

TEST_F(NemoImportTest, BuildsTheRepositoryFolderAroundTheMovedCheckpoint) {
  const fs::path file = download(smallModel());
  const std::string hash = sha256Of(file);
  const auto size = fs::file_size(file);
  std::vector<double> progress;
  const NemoCheckpointInfo info =
      importNemoCheckpoint(file, repository(), [&](double done) { progress.push_back(done); });

  // A vocabulary of 1024 pieces is reported as v2.
  EXPECT_EQ(info.version, AsrModelVersion::v2);
  EXPECT_EQ(info.fileSize, size);
  EXPECT_EQ(info.vocabularySize, 1024);
  EXPECT_EQ(info.sha256, hash);
  EXPECT_FALSE(fs::exists(file));  // moved, not copied
  EXPECT_EQ(
      entriesOf(repository()),
      (std::vector<std::string>{"Decoder.mlmodelc", "Encoder.mlmodelc", "JointDecision.mlmodelc",
                                "Preprocessor.mlmodelc", "imported_checkpoint.json", "model.nemo",
                                "parakeet_vocab.json"}));
  // Only the finished folder is left in Models; the folder it was built in is gone.
  EXPECT_EQ(entriesOf(directory_.path() / "Models"), std::vector<std::string>{"repository"});
  for (const char* bundle : {"Preprocessor", "Encoder", "Decoder", "JointDecision"}) {
    const fs::path folder = repository() / (std::string(bundle) + ".mlmodelc");
    // Each bundle's weights are a relative link to the moved checkpoint, so the links still hold
    // if the repository folder is moved as a whole.
    EXPECT_EQ(fs::read_symlink(folder / "weights.bin"), fs::path("../model.nemo")) << bundle;
    EXPECT_NO_THROW(mlrt::MLModel::load(folder, std::make_shared<mlrt::MLModelConfiguration>()))
        << bundle;
  }
  const auto vocabulary =
      nlohmann::json::parse(testsupport::contentOf(repository() / "parakeet_vocab.json"));
  EXPECT_EQ(vocabulary.size(), 1024u);
  // Keys are piece indices written as strings; the vocabulary holds one entry for each of the 1024
  // pieces.
  EXPECT_EQ(vocabulary["0"], "");
  EXPECT_EQ(vocabulary["3"], "\u2581w3");
  ASSERT_FALSE(progress.empty());
  // Progress may repeat a value but never goes down, and it ends at exactly 1.0.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 1.0);
}

TEST_F(NemoImportTest, InspectionTellsTheVersionAndWritesNothing) {
  const fs::path v2 = download(smallModel(1024), "v2.nemo");
  const fs::path v3 = download(smallModel(8192), "v3.nemo");
  const auto before = entriesOf(v2.parent_path());
  EXPECT_EQ(inspectNemoCheckpoint(v2).version, AsrModelVersion::v2);
  const NemoCheckpointInfo info = inspectNemoCheckpoint(v3);
  EXPECT_EQ(info.version, AsrModelVersion::v3);
  EXPECT_EQ(info.encoderLayers, 0);
  EXPECT_EQ(info.modelWidth, 1024);
  // Inspection does not hash the file, so sha256 stays empty, while an import fills it in.
  EXPECT_TRUE(info.sha256.empty());
  // The download folder's listing is the same as before, so inspection added nothing beside the
  // files.
  EXPECT_EQ(entriesOf(v2.parent_path()), before);
  try {
    // Twelve pieces match neither version, so inspection refuses with a message that gives both
    // expected counts.
    inspectNemoCheckpoint(download(smallModel(12), "tiny.nemo"));
    FAIL() << "a vocabulary of 12 pieces passed for a version";
  } catch (const NemoImportError& error) {
    EXPECT_EQ(error.description(),
              "the tokenizer has 12 pieces; Parakeet TDT v2 has 1024 and v3 has 8192");
  }
}

// A refused checkpoint leaves no folder behind, neither the repository nor the one it was built in,
// and stays where it was.
TEST_F(NemoImportTest, RefusedCheckpointLeavesNothingAndStaysWhereItWas) {
  NemoModelSpec modelSpec = smallModel();
  // all_features normalisation is a setting the import refuses; the test depends only on that
  // refusal.
  modelSpec.normalize = "all_features";
  const fs::path file = download(modelSpec);
  const std::string before = testsupport::contentOf(file);
  EXPECT_THROW(importNemoCheckpoint(file, repository()), NemoImportError);
  // The checkpoint is unchanged byte for byte and still at its path.
  EXPECT_EQ(testsupport::contentOf(file), before);
  EXPECT_TRUE(entriesOf(directory_.path() / "Models").empty());
}

TEST_F(NemoImportTest, DamagedWeightsAreFoundByTheirChecksums) {
  const fs::path file = download(smallModel());
  {
    // A byte of a tensor: no header the inspection reads.
    const nemo::FileByteSource source(file);
    const nemo::TarArchive archive = nemo::TarArchive::read(source);
    const auto* weights = archive.find("model_weights.ckpt");
    ASSERT_NE(weights, nullptr);
    // The weights are a zip inside the tar, and the record's data offset counts from the start of
    // the .nemo file, so the same offset serves both the source read and the seek in the file.
    const nemo::TorchZipArchive zip = nemo::TorchZipArchive::read(source, weights->data, "ckpt");
    const auto* record = zip.find("data/9");
    ASSERT_NE(record, nullptr);
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekp(static_cast<std::streamoff>(record->data.offset + 5));
    // The sixth byte of the record is read through the source, and the same byte is written back
    // with bit 0x40 flipped.
    stream.put(static_cast<char>(source.read(record->data.offset + 5, 1)[0] ^ 0x40));
  }
  // Inspection passes the damaged file; only the import reports the damage, by a record that does
  // not match its checksum.
  EXPECT_NO_THROW(inspectNemoCheckpoint(file));
  try {
    importNemoCheckpoint(file, repository());
    FAIL() << "a damaged record was imported";
  } catch (const NemoImportError& error) {
    EXPECT_NE(error.description().find("does not match its checksum"), std::string::npos)
        << error.description();
  }
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(entriesOf(directory_.path() / "Models").empty());
}

// A failure after the checkpoint was moved into the folder being built puts it back.
TEST_F(NemoImportTest, FailureAfterTheMovePutsTheCheckpointBack) {
  // The file is named like a bundle folder, so once it has been moved into the folder being built,
  // the Encoder bundle cannot be written under that name and the import fails after the move.
  const fs::path file = download(smallModel(), "Encoder.mlmodelc");  // where a bundle goes
  const std::string before = testsupport::contentOf(file);
  EXPECT_THROW(importNemoCheckpoint(file, repository()), NemoImportError);
  EXPECT_EQ(testsupport::contentOf(file), before);
  EXPECT_TRUE(entriesOf(directory_.path() / "Models").empty());
}

// The download may leave the checkpoint in the repository folder itself, beside older files.
TEST_F(NemoImportTest, ReplacesAnOlderFolderKeepingTheCheckpointInIt) {
  // An older Encoder bundle with stale content and an unrelated leftover file: after the import
  // neither is there, and the checkpoint inside the folder is used where it lies.
  testsupport::writeTextFile(repository() / "Encoder.mlmodelc" / "coremldata.bin", "old");
  testsupport::writeTextFile(repository() / "partial.download", "junk");
  testsupport::writeNemo(repository() / "model.nemo", testsupport::syntheticNemo(smallModel()));
  importNemoCheckpoint(repository() / "model.nemo", repository());
  EXPECT_EQ(
      entriesOf(repository()),
      (std::vector<std::string>{"Decoder.mlmodelc", "Encoder.mlmodelc", "JointDecision.mlmodelc",
                                "Preprocessor.mlmodelc", "imported_checkpoint.json", "model.nemo",
                                "parakeet_vocab.json"}));
  // The stale bundle file has been replaced by a freshly written one.
  EXPECT_NE(testsupport::contentOf(repository() / "Encoder.mlmodelc" / "coremldata.bin"), "old");
  EXPECT_EQ(entriesOf(directory_.path() / "Models"), std::vector<std::string>{"repository"});
}

// On another file system the checkpoint is copied and the original stays.
TEST_F(NemoImportTest, CopiesAcrossFileSystems) {
  // The test compares device numbers; if the temporary folder and /dev/shm share a device, the
  // test is skipped, so the copying path is only tested when the two differ.
  struct stat here {
  }, shm{};
  if (::stat(directory_.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "/dev/shm is not another file system here";
  }
  testsupport::TemporaryDirectory elsewhere;  // under the temporary folder
  // The process id in the name keeps test runs that happen at the same time from sharing a file.
  const fs::path file = fs::path("/dev/shm") / ("murmel-nemo-" + std::to_string(::getpid()));
  // Removed however the test ends: /dev/shm outlives the test's temporary folders.
  struct RemovedAtEnd {
    fs::path path;
    ~RemovedAtEnd() {
      std::error_code ignored;
      // The error_code overload keeps the destructor from throwing, and it treats a file that is
      // already gone as no error.
      fs::remove(path, ignored);
    }
  } removed{file};
  testsupport::writeNemo(file, testsupport::syntheticNemo(smallModel()));
  importNemoCheckpoint(file, repository());
  EXPECT_TRUE(fs::exists(file));
  // The copy keeps the file name and the size, and the original remains in /dev/shm.
  EXPECT_EQ(fs::file_size(repository() / file.filename()), fs::file_size(file));
}

TEST_F(NemoImportTest, PaddingIsASettingOfTheImportedBundles) {
  const fs::path file = download(smallModel());
  // The progress callback is empty and the options come fourth; legacy is the only setting
  // changed.
  importNemoCheckpoint(file, repository(), {}, {.padding = NemoPadding::legacy});
  const auto preprocessor = manifestOf(repository() / "Preprocessor.mlmodelc")["hyper"];
  // Padding is checked where the bundles keep it, in each manifest's hyper section, for both the
  // preprocessor and the encoder.
  EXPECT_EQ(preprocessor["stft_pad_mode"], "reflect");
  EXPECT_EQ(preprocessor["length_formula"], "floor_plus_one");
  EXPECT_EQ(preprocessor["preemph_mask"], false);
  EXPECT_EQ(manifestOf(repository() / "Encoder.mlmodelc")["hyper"]["mask_subsampling"], false);

  const fs::path again = download(smallModel(), "again.nemo");
  const fs::path current = directory_.path() / "Models" / "current";
  // Without options the import uses the current padding, and both bundles' manifests show it.
  importNemoCheckpoint(again, current);
  const auto defaults = manifestOf(current / "Preprocessor.mlmodelc")["hyper"];
  EXPECT_EQ(defaults["stft_pad_mode"], "constant");
  EXPECT_EQ(defaults["length_formula"], "floor");
  EXPECT_EQ(defaults["preemph_mask"], true);
  EXPECT_EQ(manifestOf(current / "Encoder.mlmodelc")["hyper"]["mask_subsampling"], true);
}

// What a real file is the first to show goes to the log at every import.
TEST_F(NemoImportTest, LogsWhatTheFileHolds) {
  // A vocabulary of 8192 pieces, so the log should report v3.
  const fs::path file = download(smallModel(8192));
  const std::string hash = sha256Of(file);
  testsupport::LogCapture log;
  importNemoCheckpoint(file, repository());
  const auto messages = log.messages("NemoImport");
  auto logged = [&](const std::string& text) {
    return std::any_of(messages.begin(), messages.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  };
  // The logged size is the one of the file as it now lies in the repository after the move.
  EXPECT_TRUE(logged("model.nemo: " + std::to_string(fs::file_size(repository() / "model.nemo")) +
                     " bytes"));
  EXPECT_TRUE(logged(hash));
  EXPECT_TRUE(logged("Configuration: preprocessor: sample_rate 16000"));
  EXPECT_TRUE(logged("use_bias true"));
  // Pieces are logged as an index followed by quoted text, and the expected text fixes the order
  // 7883, 7952, 7948, which is not sorted.
  EXPECT_TRUE(logged("7883 \"p7883\", 7952 \"p7952\", 7948 \"p7948\""));
  EXPECT_TRUE(logged("Padding: NeMo's current inference"));
  EXPECT_TRUE(logged("Imported v3 into"));
}

// A tensor that cannot be used in place (a strided view, a view at an unaligned offset of a
// shared storage) makes its bundle a copy; the network computes the same either way.
TEST_F(NemoImportTest, TensorsThatCannotBeUsedInPlaceAreCopied) {
  const NemoModelSpec modelSpec = smallModel();
  const int joint = modelSpec.jointHidden;
  const int width = modelSpec.modelWidth;
  auto stateDict = testsupport::randomNemoStateDict(modelSpec, 3);
  // The copy keeps the same values; only the two joint encoder tensors change how they are stored.
  auto viewed = stateDict;
  for (auto& tensor : viewed.tensors) {
    auto storage = std::find_if(viewed.storages.begin(), viewed.storages.end(),
                                [&](const auto& s) { return s.key == tensor.storage; });
    if (tensor.name == "joint.enc.weight") {
      // Stored transposed: [width, joint] values, viewed as [joint, width] with strides (1, joint).
      const std::string bytes = storage->data.bytes();
      std::string transposed(bytes.size(), '\0');
      for (int r = 0; r < joint; ++r) {
        for (int c = 0; c < width; ++c) {
          std::copy_n(bytes.data() + (r * width + c) * 4, 4,
                      transposed.data() + (c * joint + r) * 4);
        }
      }
      storage->data = testsupport::NemoBlob::of(transposed);
      tensor.stride = {1, joint};
    } else if (tensor.name == "joint.enc.bias") {
      // The last values of a storage one longer: 4 bytes past a 64-byte boundary.
      storage->data = testsupport::NemoBlob::of(std::string(4, '\0') + storage->data.bytes());
      storage->elements += 1;
      tensor.offset = 1;
    }
  }
  testsupport::NemoParts parts = testsupport::syntheticNemo(modelSpec);
  const fs::path plain = directory_.path() / "plain.nemo";
  parts.weights = testsupport::torchCheckpoint(stateDict);
  testsupport::writeNemo(plain, parts);
  const fs::path copied = directory_.path() / "copied.nemo";
  parts.weights = testsupport::torchCheckpoint(viewed);
  testsupport::writeNemo(copied, parts);

  // The two files share configuration and values and differ only in how the weights are laid out.
  importNemoCheckpoint(plain, directory_.path() / "Models" / "plain");
  importNemoCheckpoint(copied, directory_.path() / "Models" / "copied");
  const fs::path copiedJoint = directory_.path() / "Models" / "copied" / "JointDecision.mlmodelc";
  // The joint bundle holds a copied weights file because of the two altered tensors, while the
  // encoder, which they do not touch, still links into the checkpoint.
  EXPECT_FALSE(fs::is_symlink(copiedJoint / "weights.bin"));
  EXPECT_TRUE(
      fs::is_symlink(directory_.path() / "Models" / "copied" / "Encoder.mlmodelc" / "weights.bin"));
  auto decide = [&](const fs::path& bundle) {
    auto model = mlrt::MLModel::load(bundle, std::make_shared<mlrt::MLModelConfiguration>());
    std::vector<float> frame(width), prediction(modelSpec.predictionHidden);
    // The inputs are fixed but varied, the same for both bundles, so the decision depends on the
    // weights.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = 0.01f * static_cast<float>(i % 97) - 0.4f;
    for (size_t i = 0; i < prediction.size(); ++i) prediction[i] = 0.2f - 0.003f * (i % 131);
    const auto output = model->prediction(mlrt::MLDictionaryFeatureProvider(
        {{"encoder_step",
          mlrt::MLFeatureValue::multiArray(testsupport::floatArray({1, width, 1}, frame))},
         {"decoder_step", mlrt::MLFeatureValue::multiArray(testsupport::floatArray(
                              {1, modelSpec.predictionHidden, 1}, prediction))}}));
    return std::make_pair(output->featureValue("token_id")->multiArrayValue()->number(0),
                          output->featureValue("token_prob")->multiArrayValue()->number(0));
  };
  // Token and probability must be exactly equal: copying has to reproduce the weights bit for bit,
  // not approximately.
  EXPECT_EQ(decide(copiedJoint),
            decide(directory_.path() / "Models" / "plain" / "JointDecision.mlmodelc"));
}

// edit either changes the spec alone or writes the parts itself; when it leaves the config empty,
// the parts are built from the edited spec.
struct RecognizerSizeCase {
  const char* name;
  std::function<void(NemoModelSpec&, testsupport::NemoParts&)> edit;
  const char* fragment;
};

// gtest prints this instead of the raw bytes, so failure messages name the case.
void PrintTo(const RecognizerSizeCase& row, std::ostream* out) {
  *out << row.name;
}

class RecognizerSizeTest : public NemoImportTest,
                           public testing::WithParamInterface<RecognizerSizeCase> {};

// Sizes the network kinds compute but the recogniser around them does not hold are refused by
// the inspection and the import, naming the key and the value, and leave nothing behind.
TEST_P(RecognizerSizeTest, IsRefusedNamingTheKey) {
  NemoModelSpec modelSpec = smallModel();
  testsupport::NemoParts parts;
  GetParam().edit(modelSpec, parts);
  if (parts.config.empty()) parts = testsupport::syntheticNemo(modelSpec);
  const fs::path file = directory_.path() / "download" / "model.nemo";
  fs::create_directories(file.parent_path());
  testsupport::writeNemo(file, parts);
  // Inspection runs first and then the import, and each must refuse with the same code and name
  // the key and value.
  for (const bool import : {false, true}) {
    try {
      import ? importNemoCheckpoint(file, repository()) : inspectNemoCheckpoint(file);
      FAIL() << "accepted";
    } catch (const NemoImportError& error) {
      EXPECT_EQ(error.code(), NemoImportErrorCode::unsupportedModel);
      EXPECT_NE(error.description().find(GetParam().fragment), std::string::npos)
          << error.description();
    }
  }
  // After both refusals the download is still there and Models holds nothing.
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(entriesOf(directory_.path() / "Models").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RecognizerSizeTest,
    testing::Values(
        RecognizerSizeCase{"encoder_width",
                           [](NemoModelSpec& m, testsupport::NemoParts&) { m.modelWidth = 512; },
                           "sets encoder.d_model to 512; the recogniser runs only 1024"},
        RecognizerSizeCase{
            "prediction_width",
            [](NemoModelSpec& m, testsupport::NemoParts&) { m.predictionHidden = 320; },
            "sets decoder.prednet.pred_hidden to 320; the recogniser runs only 640"},
        RecognizerSizeCase{
            "prediction_layers",
            [](NemoModelSpec& m, testsupport::NemoParts& parts) {
              // The parts are built here so the file is consistent: the second-layer tensors,
              // those ending in _l1, are dropped, and the config sets pred_rnn_layers to 1, so the
              // only thing refused is the layer count.
              parts = testsupport::syntheticNemo(m);
              auto stateDict = testsupport::randomNemoStateDict(m, 1);
              std::erase_if(stateDict.tensors,
                            [](const auto& tensor) { return tensor.name.ends_with("_l1"); });
              parts.weights = testsupport::torchCheckpoint(stateDict);
              parts.config =
                  testsupport::nemoConfigYaml(m, {{"decoder.prednet.pred_rnn_layers", "1"}});
            },
            "sets decoder.prednet.pred_rnn_layers to 1; the recogniser runs only 2"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velnor

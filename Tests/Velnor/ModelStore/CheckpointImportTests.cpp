#include "Velnor/ModelStore/CheckpointImport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Tests/Support/ModelCacheSupport.h"
#include "Velnor/ModelStore/AsrModels.h"

namespace velnor {
namespace {

namespace fs = std::filesystem;
using Stage = CheckpointImport::Stage;

// A checkpoint the user brought goes into the cache folder of its version under the name a
// download gives it, replacing what was there; the user's file stays theirs.
class CheckpointImportTest : public ::testing::Test {
 protected:
  // Imports the file and returns the stages reported, in order, each once.
  std::vector<Stage> importFile(const fs::path& file) {
    std::vector<Stage> stages;
    double last = -1;
    CheckpointImport::intoCache(file, [&](Stage stage, double fraction) {
      if (stages.empty() || stages.back() != stage) {
        stages.push_back(stage);
        last = -1;
      }
      EXPECT_GE(fraction, last);
      EXPECT_LE(fraction, 1.0);
      last = fraction;
    });
    EXPECT_EQ(last, 1.0);
    return stages;
  }

  std::vector<std::string> modelsFolder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(store.models())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  testsupport::ModelStoreEnvironment store;
  const fs::path v3 = store.models() / "parakeet-tdt-0.6b-v3";
};

TEST_F(CheckpointImportTest, OnTheCachesFileSystemTheFileIsLinkedIn) {
  const fs::path file = store.scratch() / "my copy.nemo";
  fs::create_directories(file.parent_path());
  fs::copy_file(testsupport::toneCheckpoint(testsupport::ToneModelVersion::v3), file);
  testsupport::writePassThroughRepository(v3);
  testsupport::writeTextFile(v3 / "stale.txt", "from before");

  EXPECT_EQ(importFile(file), std::vector<Stage>{Stage::importing});

  EXPECT_TRUE(AsrModels::modelsExist(v3, AsrModelVersion::v3));
  EXPECT_FALSE(fs::exists(v3 / "stale.txt")) << "the folder is replaced";
  EXPECT_TRUE(fs::equivalent(file, v3 / "parakeet-tdt-0.6b-v3.nemo"));
  EXPECT_EQ(fs::hard_link_count(file), 2u);
  EXPECT_EQ(modelsFolder(), std::vector<std::string>{"parakeet-tdt-0.6b-v3"});
  EXPECT_EQ(AsrModels::loadFromCache().vocabulary.size(), 8192u);
}

// From another file system (here /dev/shm, a tmpfs of its own on this kind of machine) the file
// is copied, with its own progress.
TEST_F(CheckpointImportTest, FromAnotherFileSystemTheFileIsCopied) {
  struct stat shm {
  }, cache{};
  fs::create_directories(store.models());
  if (stat("/dev/shm", &shm) != 0 || stat(store.models().c_str(), &cache) != 0 ||
      shm.st_dev == cache.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  testsupport::TemporaryDirectory elsewhere("murmel-import");
  const fs::path shared = fs::path("/dev/shm") / elsewhere.path().filename();
  fs::create_directories(shared);
  const fs::path file = shared / "parakeet.nemo";
  fs::copy_file(testsupport::toneCheckpoint(testsupport::ToneModelVersion::v2), file);

  EXPECT_EQ(importFile(file), (std::vector<Stage>{Stage::copying, Stage::importing}));

  const fs::path v2 = store.models() / "parakeet-tdt-0.6b-v2";
  EXPECT_TRUE(AsrModels::modelsExist(v2, AsrModelVersion::v2));
  EXPECT_EQ(testsupport::contentOf(v2 / "parakeet-tdt-0.6b-v2.nemo"), testsupport::contentOf(file));
  EXPECT_EQ(fs::hard_link_count(file), 1u);
  EXPECT_EQ(modelsFolder(), std::vector<std::string>{"parakeet-tdt-0.6b-v2"});
  fs::remove_all(shared);
}

TEST_F(CheckpointImportTest, RefusedFileLeavesTheCacheAsItWas) {
  testsupport::writePassThroughRepository(v3);
  const fs::path file =
      fs::path(MURMEL_SOURCE_DIR) / "Tests/Velnor/ModelStore/Nemo/tiny_biased.nemo";
  EXPECT_THROW(CheckpointImport::intoCache(file), NemoImportError);
  EXPECT_EQ(modelsFolder(), std::vector<std::string>{"parakeet-tdt-0.6b-v3"});
  EXPECT_TRUE(fs::exists(v3 / "Encoder.mlmodelc" / "model.json"));
}

}  // namespace
}  // namespace velnor

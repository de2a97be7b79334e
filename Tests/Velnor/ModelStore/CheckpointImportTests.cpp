#include "Velnor/ModelStore/CheckpointImport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "Platform/Foundation/ByteCountFormatter.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/ModelCacheSupport.h"
#include "Tests/Support/SmallFileSystem.h"
#include "Velnor/ModelStore/AsrModels.h"
#include "Velnor/ModelStore/ImportStaging.h"
#include "Velnor/Shared/CancellationError.h"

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

  std::vector<std::string> modelsFolder() const { return entriesOf(store.models()); }

  // The names in the folder, sorted; none when it is not there.
  static std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code absent;
    for (const auto& entry : fs::directory_iterator(folder, absent)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The user's copy of the tone model of v3, in a folder of theirs.
  fs::path usersCheckpoint(const std::string& name = "my copy.nemo") const {
    const fs::path file = store.scratch() / name;
    fs::create_directories(file.parent_path());
    if (!fs::exists(file)) {
      fs::copy_file(testsupport::toneCheckpoint(testsupport::ToneModelVersion::v3), file);
    }
    return file;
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
  testsupport::LogCapture log;

  EXPECT_EQ(importFile(file), std::vector<Stage>{Stage::importing});

  // The log names the user's file, never the link the import reads it through.
  EXPECT_EQ(log.count("NemoImport", "Importing " + fs::canonical(file).string() + ": "), 1);
  EXPECT_EQ(log.count("NemoImport", "SHA-256 of my copy.nemo: "), 1);
  EXPECT_EQ(log.count("NemoImport", ".import-"), 0);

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

// A link (relative to its folder or absolute) is imported as the file it leads to: linked in on
// the cache's file system like the file itself, never copied, and never the link itself.
TEST_F(CheckpointImportTest, LinkIsImportedAsTheFileItLeadsTo) {
  const fs::path file = usersCheckpoint("real/model.nemo");
  fs::create_directories(store.scratch() / "links");
  const fs::path relative = store.scratch() / "links" / "relative.nemo";
  const fs::path absolute = store.scratch() / "links" / "absolute.nemo";
  fs::create_symlink("../real/model.nemo", relative);
  fs::create_symlink(file, absolute);
  for (const fs::path& link : {relative, absolute}) {
    SCOPED_TRACE(link.filename());
    fs::remove_all(store.models());

    EXPECT_EQ(importFile(link), std::vector<Stage>{Stage::importing});

    const fs::path cached = v3 / "parakeet-tdt-0.6b-v3.nemo";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(cached)));
    EXPECT_TRUE(fs::equivalent(file, cached)) << "linked in, not copied";
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(modelsFolder(), std::vector<std::string>{"parakeet-tdt-0.6b-v3"});
  }
  EXPECT_EQ(AsrModels::loadFromCache().vocabulary.size(), 8192u);
}

// A link the user made for the repository folder (the model on another disk) stays; the model
// goes where it leads, whether that folder is there yet or not.
TEST_F(CheckpointImportTest, UsersLinkForTheRepositoryFolderIsWrittenThrough) {
  const fs::path file = usersCheckpoint();
  for (const bool targetExists : {true, false}) {
    SCOPED_TRACE(targetExists ? "to a folder with an older model" : "to a folder not made yet");
    fs::remove_all(store.models());
    const fs::path disk = store.scratch() / (targetExists ? "disk with model" : "empty disk");
    const fs::path elsewhere = disk / "v3 models";
    fs::create_directories(disk);
    if (targetExists) testsupport::writePassThroughRepository(elsewhere);
    fs::create_directories(store.models());
    fs::create_directory_symlink(elsewhere, v3);

    importFile(file);

    ASSERT_TRUE(fs::is_symlink(v3));
    EXPECT_EQ(fs::read_symlink(v3), elsewhere);
    EXPECT_TRUE(fs::exists(elsewhere / "parakeet-tdt-0.6b-v3.nemo"));
    EXPECT_TRUE(fs::equivalent(file, elsewhere / "parakeet-tdt-0.6b-v3.nemo"));
    EXPECT_EQ(modelsFolder(), std::vector<std::string>{"parakeet-tdt-0.6b-v3"});
    EXPECT_EQ(entriesOf(disk), std::vector<std::string>{"v3 models"}) << "nothing left beside it";
    EXPECT_EQ(AsrModels::loadFromCache().vocabulary.size(), 8192u);
  }
}

// A stop (the user's Ctrl+C) during the copy or the check ends the import: the cache is as it
// was, no folder of the import is left and the user's file is theirs alone.
TEST_F(CheckpointImportTest, StopDuringTheImportLeavesTheCacheAsItWas) {
  struct stat shm {
  }, here{};
  fs::create_directories(store.scratch());
  const bool otherFileSystem = ::stat("/dev/shm", &shm) == 0 &&
                               ::stat(store.scratch().c_str(), &here) == 0 &&
                               shm.st_dev != here.st_dev;
  testsupport::TemporaryDirectory shmFolder("murmel-import");
  const fs::path shared = fs::path("/dev/shm") / shmFolder.path().filename();
  for (const Stage stoppedIn : {Stage::copying, Stage::importing}) {
    if (stoppedIn == Stage::copying && !otherFileSystem) continue;  // no copy on one file system
    SCOPED_TRACE(stoppedIn == Stage::copying ? "copying" : "importing");
    fs::remove_all(store.models());
    testsupport::writePassThroughRepository(v3);
    fs::path file = usersCheckpoint();
    if (stoppedIn == Stage::copying) {
      fs::create_directories(shared);
      file = shared / "model.nemo";
      fs::copy_file(usersCheckpoint(), file, fs::copy_options::overwrite_existing);
    }
    std::stop_source stop;
    bool stopped = false;
    EXPECT_THROW(CheckpointImport::intoCache(
                     file,
                     [&](Stage stage, double fraction) {
                       if (stage != stoppedIn || fraction <= 0 || fraction >= 1) return;
                       stop.request_stop();
                       stopped = true;
                     },
                     stop.get_token()),
                 CancellationError);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(modelsFolder(), std::vector<std::string>{"parakeet-tdt-0.6b-v3"});
    EXPECT_TRUE(fs::exists(v3 / "Encoder.mlmodelc" / "model.json")) << "the cache as it was";
    EXPECT_FALSE(fs::exists(v3 / "parakeet-tdt-0.6b-v3.nemo"));
    EXPECT_EQ(fs::hard_link_count(file), 1u);
  }
  fs::remove_all(shared);
}

// An import that was killed leaves its staging folder (a link to the user's file, or a partial
// copy). The next import removes it, and any other of a killed import, never following a link,
// but never one that a running import builds.
TEST_F(CheckpointImportTest, StagingFoldersOfKilledImportsGoAtTheNextImport) {
  const fs::path file = usersCheckpoint();
  testsupport::TemporaryDirectory outside("murmel-outside");
  testsupport::writeTextFile(outside.path() / "kept", "untouched");
  const auto leaveStaleFolders = [&] {
    const fs::path killed = store.models() / ".parakeet-tdt-0.6b-v3.import-Ab12Cd";
    testsupport::writeTextFile(killed / "parakeet-tdt-0.6b-v3.nemo", "a partial copy");
    fs::create_directory_symlink(outside.path(), killed / "a link inside");
    testsupport::writeTextFile(store.models() / ".parakeet-tdt-0.6b-v2.import-Qw34Er.old" / "x",
                               "");
    fs::create_directory_symlink(outside.path(),
                                 store.models() / ".parakeet-tdt-0.6b-v2.import-Zz99Yy");
  };
  const std::vector<std::string> stale = {".parakeet-tdt-0.6b-v2.import-Qw34Er.old",
                                          ".parakeet-tdt-0.6b-v2.import-Zz99Yy",
                                          ".parakeet-tdt-0.6b-v3.import-Ab12Cd"};
  testsupport::writeTextFile(store.models() / ".parakeet-tdt-0.6b-v2.import-notes", "not one");
  {
    // Another import runs meanwhile (in the models folder, the same as one of another process).
    const ImportStaging running(store.models() / "parakeet-tdt-0.6b-v2");
    leaveStaleFolders();
    importFile(file);
    std::vector<std::string> expected = stale;
    expected.push_back(".parakeet-tdt-0.6b-v2.import-notes");
    expected.push_back(running.path().filename().string());
    expected.push_back("parakeet-tdt-0.6b-v3");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(modelsFolder(), expected) << "nothing goes while an import runs";
  }

  importFile(file);

  EXPECT_EQ(modelsFolder(), (std::vector<std::string>{".parakeet-tdt-0.6b-v2.import-notes",
                                                      "parakeet-tdt-0.6b-v3"}));
  EXPECT_EQ(testsupport::contentOf(outside.path() / "kept"), "untouched");
  EXPECT_EQ(fs::hard_link_count(file), 2u) << "the user's file and the cache's";
}

// A disk too small for what the import writes (the copy of the file, or the bundles beside the
// linked file) is said as such, with the room needed; nothing is left on it.
TEST_F(CheckpointImportTest, FullDiskIsSaidWithTheRoomNeeded) {
  const fs::path file = usersCheckpoint();
  const auto size = fs::file_size(file);
  struct Case {
    const char* name;
    bool fileOnTheDisk;
    std::string needs;  // the room said; empty: not checked
  };
  for (const Case& c : {Case{"the copy", false, platform::ByteCountFormatter::binaryString(size)},
                        Case{"the bundles", true, ""}}) {
    SCOPED_TRACE(c.name);
    const fs::path disk = store.dataHome();
    const auto whyNot =
        testsupport::runOnSmallFileSystem(disk, c.fileOnTheDisk ? size + (16 << 10) : 1 << 20, [&] {
          fs::path imported = file;
          if (c.fileOnTheDisk) {
            imported = disk / "my copy.nemo";
            fs::copy_file(file, imported);
          }
          try {
            CheckpointImport::intoCache(imported);
            ADD_FAILURE() << "imported onto a full disk";
          } catch (const NemoImportError& error) {
            EXPECT_EQ(error.code(), NemoImportError::Code::noSpace);
            const std::string start =
                "not enough disk space for the model: it needs about " + c.needs;
            EXPECT_EQ(error.description().rfind(start, 0), 0u) << error.description();
            EXPECT_NE(error.description().find(" in " + store.models().string() + ", where "),
                      std::string::npos)
                << error.description();
          }
          EXPECT_TRUE(modelsFolder().empty()) << "no half folder";
          if (c.fileOnTheDisk) {
            EXPECT_EQ(fs::hard_link_count(imported), 1u);
          }
        });
    if (whyNot) GTEST_SKIP() << "no small file system for the test: " << *whyNot;
  }
}

}  // namespace
}  // namespace velnor

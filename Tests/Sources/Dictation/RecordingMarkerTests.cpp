// The recording marker in a private folder: created as the user's own file, never through a
// link, holding the saved volume while dimmed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Sources/Dictation/RecordingMarker.h"
#include "Tests/Support/FileContents.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace {

namespace fs = std::filesystem;
using murmel::RecordingMarker;
using murmel::SavedVolume;

// Uses lstat, so a symbolic link reports its own type rather than its target's. A failed call
// fails the test and returns the zeroed mode.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  return info.st_mode;
}

// Each test gets a fresh temporary folder, a marker at a fixed name inside it, and a two-channel
// saved volume to write and compare.
class RecordingMarkerTest : public ::testing::Test {
 protected:
  testsupport::TemporaryDirectory folder;
  fs::path path = folder.path() / "murmel-recording";
  RecordingMarker marker{path};
  const SavedVolume volume{.device = "alsa_output.pci.analog-stereo", .channels = {0.6f, 0.5f}};
};

TEST_F(RecordingMarkerTest, CreatedEmptyForTheUserAloneAndRemoved) {
  EXPECT_FALSE(marker.exists());
  // The old umask is put back straight after create, so later code runs with the process's usual
  // mask.
  mode_t previous = ::umask(0);  // a lax umask must not widen the mode
  marker.create();
  ::umask(previous);
  ASSERT_TRUE(marker.exists());
  EXPECT_TRUE(S_ISREG(modeOf(path)));
  EXPECT_EQ(modeOf(path) & 0777, 0600u);
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(fs::directory_iterator(folder.path())->path(), path) << "no temporary file is left";

  marker.remove();
  EXPECT_FALSE(marker.exists());
  marker.remove();  // nothing there: ignored
}

// The link points at a file with content of its own. Reading must not go through the link, and
// saving must put a regular file in the link's place while the target keeps its text.
TEST_F(RecordingMarkerTest, ALinkInItsPlaceIsReplacedNotFollowed) {
  const fs::path victim = folder.path() / "victim";
  std::ofstream(victim) << "keep me";
  fs::create_symlink(victim, path);
  EXPECT_TRUE(marker.exists());
  EXPECT_EQ(marker.savedVolume(), std::nullopt) << "read through the link";

  marker.save(volume);
  EXPECT_EQ(testsupport::contentOf(victim), "keep me");
  EXPECT_TRUE(S_ISREG(modeOf(path)));
  EXPECT_EQ(marker.savedVolume(), volume);
}

TEST_F(RecordingMarkerTest, KeepsTheSavedVolumeWhileDimmed) {
  marker.create();
  marker.save(volume);
  EXPECT_EQ(marker.savedVolume(), volume);
  EXPECT_EQ(modeOf(path) & 0777, 0600u);

  // Clearing empties the marker but keeps the file, since its presence alone says the dictation is
  // still running.
  marker.clear();
  EXPECT_TRUE(marker.exists()) << "the dictation still runs";
  EXPECT_EQ(marker.savedVolume(), std::nullopt);
  EXPECT_EQ(fs::file_size(path), 0u);

  // After removal, clear must not bring the file back.
  marker.remove();
  marker.clear();
  EXPECT_FALSE(marker.exists()) << "clearing makes no marker";
}

TEST_F(RecordingMarkerTest, ContentThatIsNoSavedVolumeGivesNothing) {
  struct Row {
    const char* name;
    std::string content;
  };
  // Each row must read as no saved volume. The last row pads valid JSON with leading spaces past
  // maxContentBytes; JSON allows leading whitespace, so only the size limit can reject that row.
  const Row rows[] = {
      {"empty", ""},
      {"not JSON", "garbage"},
      {"a level far too high", R"({"device":"speaker","channels":[1000]})"},
      {"too long", std::string(RecordingMarker::maxContentBytes + 10, ' ') +
                       R"({"device":"speaker","channels":[0.5]})"},
  };
  for (const Row& row : rows) {
    // Truncating makes each row's content replace the previous row's completely.
    std::ofstream(path, std::ios::trunc) << row.content;
    EXPECT_EQ(marker.savedVolume(), std::nullopt) << row.name;
  }
}

// Opening a named pipe for reading blocks until a writer appears, so the test would hang if
// savedVolume opened it like a plain file.
TEST_F(RecordingMarkerTest, APipeInItsPlaceDoesNotHoldTheReader) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_TRUE(marker.exists());
  EXPECT_EQ(marker.savedVolume(), std::nullopt);
  marker.remove();
  EXPECT_FALSE(marker.exists());
}

TEST(RecordingMarkerFolderTest, LivesInTheRuntimeFolderOrNowhere) {
  testsupport::TemporaryDirectory runtime;
  // The runtime folder is made private to its owner (0700) before XDG_RUNTIME_DIR names it.
  fs::permissions(runtime.path(), fs::perms::owner_all);
  {
    testsupport::ScopedEnvironment xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
    EXPECT_EQ(RecordingMarker::inRuntimeFolder().path(), runtime.path() / "murmel-recording");
  }
  // A marker with no path: create and save leave no file, and reading finds nothing.
  RecordingMarker nowhere(std::nullopt);
  nowhere.create();
  nowhere.save({.device = "speaker", .channels = {0.5f}});
  EXPECT_FALSE(nowhere.exists());
  EXPECT_EQ(nowhere.savedVolume(), std::nullopt);
}

}  // namespace

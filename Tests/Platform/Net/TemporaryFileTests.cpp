/*
 * Tests for TemporaryFile, created in a folder or at a given path. It is deleted when it goes out
 * of scope unless it has been moved. moveTo replaces the destination and clears the file's path,
 * so the later destruction cannot touch the moved result. The tests also cover truncate, a move
 * across file systems, refusing a symlink, and a failed move cleaning up.
 */
#include "Platform/Net/TemporaryFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "Tests/Support/FileContents.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testsupport::contentOf;

size_t entriesIn(const fs::path& folder) {
  // Counts the entries by walking a directory iterator to its end.
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST(TemporaryFileTest, DisappearsUnlessMoved) {
  testsupport::TemporaryDirectory folder;
  fs::path path;
  {
    auto file = TemporaryFile::create(folder.path());
    file.write("abc", 3);
    path = file.path();
    EXPECT_EQ(file.size(), 3u);
  }
  EXPECT_FALSE(fs::exists(path));
  // An empty folder shows that no staging or leftover file remains besides the deleted one.
  EXPECT_EQ(entriesIn(folder.path()), 0u);
}

// A partial file has a name of its own: what a killed transfer left there is started afresh, and
// a link in its place is refused rather than followed.
TEST(TemporaryFileTest, AtAGivenPathEmptiesAnEarlierFileAndNeverFollowsALink) {
  testsupport::TemporaryDirectory folder;
  const fs::path partial = folder.path() / "weights.bin.part";
  std::ofstream(partial) << "left by a killed transfer";
  {
    auto file = TemporaryFile::createAt(partial);
    file.write("new", 3);
    // Only "new" is left, so createAt emptied the earlier content rather than writing over part of
    // it.
    EXPECT_EQ(contentOf(partial), "new");
  }
  EXPECT_FALSE(fs::exists(partial)) << "it goes with the value unless moved";

  std::ofstream(folder.path() / "elsewhere") << "not ours";
  // The partial path is now a symlink to another file; createAt must throw rather than open
  // through it, and the link's target must keep its content.
  fs::create_symlink(folder.path() / "elsewhere", partial);
  EXPECT_THROW(TemporaryFile::createAt(partial), std::system_error);
  EXPECT_EQ(contentOf(folder.path() / "elsewhere"), "not ours");
}

TEST(TemporaryFileTest, TruncateDropsEarlierContent) {
  testsupport::TemporaryDirectory folder;
  auto file = TemporaryFile::create(folder.path());
  file.write("redirect body", 13);
  // After truncate, the next write starts at offset 0, so only "xy" reaches the result.
  file.truncate();
  file.write("xy", 2);
  file.moveTo(folder.path() / "result");
  EXPECT_EQ(contentOf(folder.path() / "result"), "xy");
}

TEST(TemporaryFileTest, MoveReplacesTheDestination) {
  testsupport::TemporaryDirectory folder;
  std::ofstream(folder.path() / "target") << "old";
  auto file = TemporaryFile::create(folder.path());
  file.write("new", 3);
  const auto source = file.path();
  file.moveTo(folder.path() / "target");
  EXPECT_EQ(contentOf(folder.path() / "target"), "new");
  EXPECT_FALSE(fs::exists(source));
  // An empty path after the move is what stops the destructor from deleting the destination.
  EXPECT_TRUE(file.path().empty());
}

// /dev/shm is a tmpfs of its own on this kind of machine; the move must copy there.
TEST(TemporaryFileTest, MoveAcrossFileSystemsCopiesAndLeavesNoStagingFile) {
  testsupport::TemporaryDirectory target;
  struct stat shm {
  }, tmp{};
  // The test is skipped if either stat fails or both paths share a device number, because then no
  // cross-file-system move would happen.
  if (stat("/dev/shm", &shm) != 0 || stat(target.path().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  std::string source;
  {
    auto file = TemporaryFile::create("/dev/shm", "murmel-test-");
    file.write("payload", 7);
    source = file.path();
    file.moveTo(target.path() / "moved");
  }
  EXPECT_EQ(contentOf(target.path() / "moved"), "payload");
  EXPECT_FALSE(fs::exists(source));
  // Exactly one entry means the copy left no staging file beside the result.
  EXPECT_EQ(entriesIn(target.path()), 1u);
}

TEST(TemporaryFileTest, FailedMoveThrowsAndLeavesNothingBehind) {
  testsupport::TemporaryDirectory folder;
  // A non-empty directory at the destination makes the move fail; the file must still be deleted
  // on destruction, and the directory left intact.
  fs::create_directories(folder.path() / "occupied" / "child");
  fs::path source;
  {
    auto file = TemporaryFile::create(folder.path());
    source = file.path();
    EXPECT_THROW(file.moveTo(folder.path() / "occupied"), fs::filesystem_error);
  }
  EXPECT_FALSE(fs::exists(source));
  EXPECT_TRUE(fs::exists(folder.path() / "occupied" / "child"));
}

}  // namespace
}  // namespace platform

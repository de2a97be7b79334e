/*
 * Checks that RegularFile opens only regular files, following symbolic links, and then reports the
 * size and reads either the whole file or a bounded prefix. Anything else throws
 * RegularFile::OpenError from the constructor. The error's notRegular() and errorNumber() tell an
 * existing node that is not a regular file apart from an open that failed with an errno.
 */
#include "Platform/Foundation/RegularFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Tests/Support/TemporaryDirectory.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(RegularFileTest, ReadsARegularFileWholeOrItsStart) {
  testsupport::TemporaryDirectory directory("regular-file");
  const fs::path path = directory.path() / "data";
  // 70,000 x's followed by "end", so a read that stops early or drops the tail shows in the
  // expected string.
  std::ofstream(path, std::ios::binary) << std::string(70000, 'x') << "end";
  fs::create_symlink(path, directory.path() / "link");

  // Running the same checks through a symbolic link shows that opening follows the link to its
  // target.
  for (const fs::path& opened : {path, directory.path() / "link"}) {
    const RegularFile file(opened);
    EXPECT_EQ(file.size(), 70003);
    EXPECT_EQ(file.readAll(), std::string(70000, 'x') + "end");
    EXPECT_EQ(file.readPrefix(3), "xxx");
    // A prefix longer than the file returns just the file's 70,003 bytes.
    EXPECT_EQ(file.readPrefix(80000).size(), 70003u);
  }
}

// Anything but a regular file is refused at once; a named pipe never blocks the open.
TEST(RegularFileTest, EverythingElseIsRefusedWithoutBlocking) {
  testsupport::TemporaryDirectory directory("regular-file");
  struct Case {
    const char* name;
    std::function<fs::path()> make;
    bool notRegular;
    int errorNumber;
  };
  const fs::path root = directory.path();
  // Each case builds its node only when make() runs inside the loop. Existing nodes that are not
  // regular files expect notRegular() with errno 0; only the missing path expects notRegular()
  // false and ENOENT.
  const std::vector<Case> cases = {
      {"named pipe",
       [&] {
         EXPECT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
         return root / "pipe";
       },
       true, 0},
      {"link to a named pipe",
       [&] {
         EXPECT_EQ(::mkfifo((root / "target").c_str(), 0600), 0);
         fs::create_symlink(root / "target", root / "pipe link");
         return root / "pipe link";
       },
       true, 0},
      {"folder",
       [&] {
         fs::create_directory(root / "folder");
         return root / "folder";
       },
       true, 0},
      {"device", [] { return fs::path("/dev/null"); }, true, 0},
      {"missing", [&] { return root / "missing"; }, false, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      RegularFile file(c.make());
      // Reaching here means the constructor accepted the node, which no case allows.
      ADD_FAILURE() << "opened";
    } catch (const RegularFile::OpenError& error) {
      EXPECT_EQ(error.notRegular(), c.notRegular);
      EXPECT_EQ(error.errorNumber(), c.errorNumber);
    }
  }
}

}  // namespace
}  // namespace platform

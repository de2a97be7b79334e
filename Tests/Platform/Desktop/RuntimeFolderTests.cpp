/*
 * Checks how RuntimeFolder::resolve picks a folder for runtime files. The folder named by
 * XDG_RUNTIME_DIR is taken only when it is an absolute path to an existing directory, directly or
 * through a link, that belongs to this user and is private (0700 passes, 0750 does not). Otherwise
 * resolve falls back to a per-user folder under the temporary directory it is given, and leaves
 * that folder with mode 0700. It gives nullopt when that fallback already exists as a link, is
 * open to everyone, or belongs to another user.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "Platform/Desktop/Session/RuntimeFolder.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace {

using platform::RuntimeFolder;
namespace fs = std::filesystem;

class RuntimeFolderTest : public ::testing::Test {
 protected:
  testsupport::TemporaryDirectory root{"murmel-runtime-test"};
  fs::path temporary = root.path() / "tmp";
  // The effective user id in the name gives each user a fallback folder of their own.
  fs::path fallback = temporary / ("murmel-runtime-" + std::to_string(::geteuid()));

  // The temporary directory passed to resolve has to exist, since the fallback is made inside it.
  void SetUp() override { fs::create_directories(temporary); }
  // chmod runs after the directory is created because create_directory applies the umask, which
  // could leave the mode other than the one a row asks for.
  fs::path folder(const std::string& name, mode_t mode) {
    fs::path path = root.path() / name;
    fs::create_directory(path);
    ::chmod(path.c_str(), mode);
    return path;
  }
  static mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    // lstat describes a link itself rather than its target. The mask keeps the permission bits,
    // including setuid, setgid and sticky, and drops the file type.
    return info.st_mode & 07777;
  }
};

TEST_F(RuntimeFolderTest, TakesTheSessionFolderOnlyWhenItIsPrivate) {
  struct Row {
    const char* name;
    std::function<std::string()> value;  // XDG_RUNTIME_DIR; "" for unset
    bool sessionFolderUsed;
  };
  const Row rows[] = {
      {"private folder", [&] { return folder("run", 0700).string(); }, true},
      {"link to a private folder",
       [&] {
         fs::create_directory_symlink(folder("target", 0700), root.path() / "link");
         return (root.path() / "link").string();
       },
       true},
      {"unset", [] { return std::string(); }, false},
      {"relative path", [] { return std::string("run/user/0"); }, false},
      {"missing folder", [&] { return (root.path() / "missing").string(); }, false},
      {"a file",
       [&] {
         std::ofstream(root.path() / "file") << "x";
         return (root.path() / "file").string();
       },
       false},
      {"group may read", [&] { return folder("shared", 0750).string(); }, false},
      {"another user's folder",
       [&] {
         auto path = folder("theirs", 0700);
         // Giving the folder to another user only works with privilege. When chown fails, the row
         // falls back to an unset variable, which expects the fallback folder as well.
         if (::chown(path.c_str(), ::geteuid() + 1000, static_cast<gid_t>(-1)) != 0)
           return std::string();
         return path.string();
       },
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string value = row.value();
    // An empty value stands for an unset variable and is passed as a null pointer.
    auto chosen = RuntimeFolder::resolve(value.empty() ? nullptr : value.c_str(), temporary);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, row.sessionFolderUsed ? fs::path(value) : fallback);
  }
  // After the rejected rows the fallback exists, created by resolve, with owner-only permissions.
  EXPECT_EQ(modeOf(fallback), 0700u);
}

TEST_F(RuntimeFolderTest, RefusesAFallbackThatSomeoneElsePreparedOrThatIsALink) {
  struct Row {
    const char* name;
    std::function<void()> prepare;
  };
  const Row rows[] = {
      {"link to a private folder",
       [&] { fs::create_directory_symlink(folder("elsewhere", 0700), fallback); }},
      {"open to everyone",
       [&] {
         fs::create_directory(fallback);
         ::chmod(fallback.c_str(), 0777);
       }},
      {"another user's folder",
       [&] {
         fs::create_directory(fallback);
         ::chmod(fallback.c_str(), 0700);
         ASSERT_EQ(::chown(fallback.c_str(), ::geteuid() + 1000, static_cast<gid_t>(-1)), 0);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts with no fallback. For a link, remove_all removes the link and not the folder
    // it points to.
    fs::remove_all(fallback);
    row.prepare();
    EXPECT_EQ(RuntimeFolder::resolve(nullptr, temporary), std::nullopt);
  }
}

}  // namespace

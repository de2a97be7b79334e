#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Foundation/Sha256.h"
#include "Tests/Support/HubFixture.h"
#include "Velnor/ModelStore/DownloadUtils.h"
#include "Velnor/ModelStore/RepositoryDownload.h"

namespace velnor {
namespace {

using namespace testsupport;

struct HostileCase {
  const char* name;
  const char* type;
  std::string path;
};

// Names the case in test listings instead of its bytes.
void PrintTo(const HostileCase& value, std::ostream* out) {
  *out << value.name;
}

// A listed path is outside input: whatever the hub names, nothing may land outside the cache's
// partial folder, and a hostile entry is skipped with a warning and never requested.
class HostilePathTest : public HubFixture, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostilePathTest, EntryIsSkippedAndNothingLandsOutside) {
  const auto& c = GetParam();
  writeCheckpointRepository();
  writeTextFile(hubRoot.path() / "evil.json", "evil");
  auto root = nlohmann::json::array({{{"type", "file"}, {"path", checkpointName}},
                                     {{"type", c.type}, {"path", c.path}, {"size", 4}}});
  hub.answerBody(listing(), root.dump());

  const auto fetched = RepositoryDownload(Repo::parakeetV2, cache.path(), {}).run();

  // The cache holds the checked checkpoint in its partial folder and nothing else.
  ASSERT_TRUE(fetched.partialFolder);
  EXPECT_EQ(filesBelow(cache.path()),
            std::vector<std::string>{fetched.checkpoint.lexically_relative(cache.path()).string()});
  EXPECT_EQ(fetched.checkpoint, *fetched.partialFolder / checkpointName);
  EXPECT_TRUE(filesBelow(temporaries.path()).empty());
  for (const auto& request : hub.requestPaths()) {
    EXPECT_EQ(request.find("evil"), std::string::npos) << request;
  }
  const auto warnings = log.untimedLinesOf("DownloadUtils");
  const auto warning = std::count_if(warnings.begin(), warnings.end(), [](const auto& line) {
    return line.rfind("[WARN] [Velnor.DownloadUtils] Skipping unsafe path from the listing: ", 0) ==
           0;
  });
  EXPECT_EQ(warning, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostilePathTest,
    ::testing::Values(HostileCase{"ParentFile", "file", "../evil.json"},
                      HostileCase{"DeepParentFile", "file", "plots/../../evil.json"},
                      HostileCase{"AbsoluteFile", "file", "/tmp/evil.json"},
                      HostileCase{"DotFile", "file", "./evil.json"},
                      HostileCase{"EmptyComponent", "file", "plots//evil.json"},
                      HostileCase{"TrailingSlash", "file", "plots/evil.json/"},
                      HostileCase{"EmptyPath", "file", ""},
                      HostileCase{"Backslash", "file", "..\\evil.json"},
                      HostileCase{"Nul", "file", std::string("evil.json\0.txt", 14)},
                      HostileCase{"ParentFolder", "directory", ".."},
                      HostileCase{"FolderThroughParent", "directory", "plots/../../evil"},
                      HostileCase{"AbsoluteFolder", "directory", "/tmp/plots"},
                      HostileCase{"EmptyFolder", "directory", ""}),
    [](const auto& info) { return std::string(info.param.name); });

class HostileCacheTest : public HubFixture {};

// A link put where the partial file belongs is never written through.
TEST_F(HostileCacheTest, LinkInPlaceOfThePartialFileIsNotFollowed) {
  writeCheckpointRepository();
  testsupport::TemporaryDirectory outside("murmel-outside");
  writeTextFile(outside.path() / "target", "untouched");
  const auto listed = nlohmann::json::array({{{"type", "file"}, {"path", checkpointName}}});
  hub.answerBody(listing(), listed.dump());
  const fs::path folder =
      RepositoryDownload::partialFolder(Repo::parakeetV2, cache.path(), -1, std::nullopt);
  fs::create_directories(folder);
  // Without a listed size the partial file is removed before the transfer: the link goes.
  fs::create_symlink(outside.path() / "target", folder / (checkpointName + ".part"));
  RepositoryDownload(Repo::parakeetV2, cache.path(), {}).run();
  EXPECT_EQ(contentOf(outside.path() / "target"), "untouched");
  EXPECT_FALSE(fs::is_symlink(folder / checkpointName));
}

struct NonRegularCase {
  const char* name;
  bool atCheckedFile;  // else at the partial file
  void (*plant)(const fs::path& where, const fs::path& outside);
};

void PrintTo(const NonRegularCase& value, std::ostream* out) {
  *out << value.name;
}

// Something other than a regular file where the partial (or the checked) file belongs would fail
// every later download: it goes without being followed, and the download starts over.
class NonRegularPartialTest : public HubFixture,
                              public ::testing::WithParamInterface<NonRegularCase> {};

TEST_P(NonRegularPartialTest, IsRemovedWithoutFollowingAndTheDownloadStartsOver) {
  const auto& c = GetParam();
  writeCheckpointRepository();
  testsupport::TemporaryDirectory outside("murmel-outside");
  // As large as the checkpoint: a size check through a link would take it for the file.
  writeTextFile(outside.path() / "target", checkpointBytes(300000));
  writeTextFile(outside.path() / "folder" / "inside", "untouched");
  const fs::path folder = RepositoryDownload::partialFolder(
      Repo::parakeetV2, cache.path(), 300000,
      platform::Sha256::ofFile(repositorySource() / checkpointName));
  fs::create_directories(folder);
  const fs::path where = folder / (c.atCheckedFile ? checkpointName : checkpointName + ".part");
  c.plant(where, outside.path());

  const auto fetched = RepositoryDownload(Repo::parakeetV2, cache.path(), {}).run();

  EXPECT_EQ(fetched.checkpoint, folder / checkpointName);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fetched.checkpoint)));
  EXPECT_EQ(contentOf(fetched.checkpoint), contentOf(repositorySource() / checkpointName));
  const auto requested = hub.requestPaths();
  EXPECT_EQ(std::count(requested.begin(), requested.end(), file(checkpointName)), 1)
      << "downloaded over";
  EXPECT_EQ(contentOf(outside.path() / "target"), checkpointBytes(300000));
  EXPECT_EQ(contentOf(outside.path() / "folder" / "inside"), "untouched");
  EXPECT_EQ(log.count("DownloadUtils", "it is no regular file, and the download starts over"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NonRegularPartialTest,
    ::testing::Values(NonRegularCase{"LinkAtThePartialFile", false,
                                     [](const fs::path& where, const fs::path& outside) {
                                       fs::create_symlink(outside / "target", where);
                                     }},
                      NonRegularCase{"FolderLinkAtThePartialFile", false,
                                     [](const fs::path& where, const fs::path& outside) {
                                       fs::create_directory_symlink(outside / "folder", where);
                                     }},
                      NonRegularCase{"FolderAtThePartialFile", false,
                                     [](const fs::path& where, const fs::path&) {
                                       writeTextFile(where / "inside", "stale");
                                     }},
                      NonRegularCase{"PipeAtThePartialFile", false,
                                     [](const fs::path& where, const fs::path&) {
                                       ASSERT_EQ(::mkfifo(where.c_str(), 0600), 0);
                                     }},
                      NonRegularCase{"LinkAtTheCheckedFile", true,
                                     [](const fs::path& where, const fs::path& outside) {
                                       fs::create_symlink(outside / "target", where);
                                     }},
                      NonRegularCase{"FolderAtTheCheckedFile", true,
                                     [](const fs::path& where, const fs::path&) {
                                       writeTextFile(where / "inside", "stale");
                                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// A listed name with a line break or another control character would reach log lines as it is,
// where it could forge a line: the warning prints it escaped.
TEST_F(HostileCacheTest, UnsafeNamesArePrintedEscaped) {
  writeCheckpointRepository();
  hub.answerBody(listing(),
                 nlohmann::json::array(
                     {{{"type", "file"}, {"path", checkpointName}},
                      {{"type", "file"}, {"path", "../x\n[00:00:00.000] [INFO] forged.json"}}})
                     .dump());
  RepositoryDownload(Repo::parakeetV2, cache.path(), {}).run();
  const auto lines = log.untimedLinesOf("DownloadUtils");
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "[WARN] [Velnor.DownloadUtils] Skipping unsafe path from the listing: "
                       "\"../x\\n[00:00:00.000] [INFO] forged.json\""),
            1);
}

}  // namespace
}  // namespace velnor

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Tests/Support/HubFixture.h"
#include "Velnor/ModelStore/DownloadUtils.h"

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

// A listed path is outside input: whatever the hub names, nothing may land outside the
// repository folder, and a hostile entry is skipped with a warning and never requested.
class HostilePathTest : public HubFixture, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostilePathTest, EntryIsSkippedAndNothingLandsOutside) {
  const auto& c = GetParam();
  writeRecognitionRepository();
  writeTextFile(hubRoot.path() / "evil.json", "evil");
  auto root = nlohmann::json::array({{{"type", "directory"}, {"path", "Decoder.mlmodelc"}},
                                     {{"type", "directory"}, {"path", "Encoder.mlmodelc"}},
                                     {{"type", "directory"}, {"path", "JointDecision.mlmodelc"}},
                                     {{"type", "directory"}, {"path", "Preprocessor.mlmodelc"}},
                                     {{"type", c.type}, {"path", c.path}, {"size", 4}}});
  hub.answerBody(listing(), root.dump());

  DownloadUtils::downloadRepo(Repo::parakeetV2, cache.path());

  // Only the repository folder exists in the cache, and it holds only the bundles' files.
  std::vector<std::string> cacheEntries;
  for (const auto& entry : fs::directory_iterator(cache.path())) {
    cacheEntries.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(cacheEntries, std::vector<std::string>{repositoryFolderName});
  for (const auto& path : filesBelow(repositoryFolder())) {
    EXPECT_NE(path.find(".mlmodelc/"), std::string::npos) << path;
  }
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
                      HostileCase{"DeepParentFile", "file", "Encoder.mlmodelc/../../evil.json"},
                      HostileCase{"AbsoluteFile", "file", "/tmp/evil.json"},
                      HostileCase{"DotFile", "file", "./evil.json"},
                      HostileCase{"EmptyComponent", "file", "Encoder.mlmodelc//evil.json"},
                      HostileCase{"TrailingSlash", "file", "Encoder.mlmodelc/evil.json/"},
                      HostileCase{"EmptyPath", "file", ""},
                      HostileCase{"Backslash", "file", "..\\evil.json"},
                      HostileCase{"Nul", "file", std::string("evil.json\0.txt", 14)},
                      HostileCase{"ParentFolder", "directory", ".."},
                      HostileCase{"FolderThroughParent", "directory",
                                  "Encoder.mlmodelc/../../evil"},
                      HostileCase{"AbsoluteFolder", "directory", "/tmp/Encoder.mlmodelc"},
                      HostileCase{"EmptyFolder", "directory", ""}),
    [](const auto& info) { return std::string(info.param.name); });

class HostilePathLinkTest : public HubFixture {};

TEST_F(HostilePathLinkTest, LinkInTheCacheDoesNotLeadFilesOutside) {
  writeRecognitionRepository();
  testsupport::TemporaryDirectory outside("murmel-outside");
  fs::create_directories(repositoryFolder());
  fs::create_directory_symlink(outside.path(), repositoryFolder() / "Encoder.mlmodelc");
  fs::remove_all(repositorySource() / "Decoder.mlmodelc");
  writeTextFile(repositorySource() / "Decoder.mlmodelc/coremldata.bin", "marker");
  fs::create_directories(repositoryFolder() / "Decoder.mlmodelc");
  fs::create_directory_symlink(outside.path(), repositoryFolder() / "Decoder.mlmodelc/sub");
  writeTextFile(repositorySource() / "Decoder.mlmodelc/sub/inner.json", "{}");

  DownloadUtils::downloadRepo(Repo::parakeetV2, cache.path());
  EXPECT_TRUE(filesBelow(outside.path()).empty());
  const auto paths = hub.requestPaths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), file("Decoder.mlmodelc/sub/inner.json")), 0);
  EXPECT_TRUE(fs::exists(repositoryFolder() / "Decoder.mlmodelc/coremldata.bin"));
}

// A folder whose listing names itself or a folder outside it would send the walk in circles.
TEST_F(HostilePathLinkTest, FolderListingOnlyLeadsDownwards) {
  writeRecognitionRepository();
  auto encoder = nlohmann::json::array(
      {{{"type", "directory"}, {"path", "Encoder.mlmodelc"}},
       {{"type", "directory"}, {"path", "Decoder.mlmodelc"}},
       {{"type", "file"}, {"path", "Encoder.mlmodelc/coremldata.bin"}, {"size", 20}}});
  hub.answerBody(listing("Encoder.mlmodelc"), encoder.dump());

  DownloadUtils::downloadRepo(Repo::parakeetV2, cache.path());
  const auto paths = hub.requestPaths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), listing("Encoder.mlmodelc")), 1);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), listing("Decoder.mlmodelc")), 1);
  EXPECT_TRUE(fs::exists(repositoryFolder() / "Encoder.mlmodelc/coremldata.bin"));
}

}  // namespace
}  // namespace velnor

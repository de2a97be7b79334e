#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Tests/Support/HubFixture.h"
#include "Velnor/ModelStore/DownloadUtils.h"
#include "Velnor/ModelStore/ModelRegistry.h"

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

// A listed name with a line break or another control character would reach error texts and log
// lines as it is, where it could forge a line: wherever it is printed it appears escaped.
class HostileNameTest : public HubFixture {
 protected:
  // The root listing: the four bundles, and the extra entry.
  void listWith(const nlohmann::json& entry) {
    auto root = nlohmann::json::array({{{"type", "directory"}, {"path", "Decoder.mlmodelc"}},
                                       {{"type", "directory"}, {"path", "Encoder.mlmodelc"}},
                                       {{"type", "directory"}, {"path", "JointDecision.mlmodelc"}},
                                       {{"type", "directory"}, {"path", "Preprocessor.mlmodelc"}},
                                       entry});
    hub.answerBody(listing(), root.dump());
  }
};

TEST_F(HostileNameTest, ControlCharactersInListedNamesArePrintedEscaped) {
  using Error = DownloadUtils::HuggingFaceDownloadError;
  const std::string lineBreak = "Encoder.mlmodelc/a\n[00:00:00.000] [INFO] forged.bin";
  const std::string lineBreakPrinted = "Encoder.mlmodelc/a\\n[00:00:00.000] [INFO] forged.bin";
  struct Case {
    const char* name;
    std::string listed;
    int64_t size;
    int status;  // the hub's answer to the file; 0: served as the hub has it
    Error::Code code;
    std::string printed;  // path or message of the error
  };
  // The fake hub refuses request targets with a line break or a carriage return in them (an
  // answer outside 200 to 299 all the same); the rate limit is scripted for other characters.
  const std::vector<Case> cases = {
      {"line break", lineBreak, 4, 0, Error::Code::downloadFailed, lineBreakPrinted},
      {"carriage return", "config\r.txt", 4, 0, Error::Code::downloadFailed, "config\\r.txt"},
      {"escape, delete and a C1 line break, rate limited",
       "Encoder.mlmodelc/\x1b[2J\x7f\xc2\x85.bin", 4, 429, Error::Code::rateLimited,
       "Rate limited while downloading Encoder.mlmodelc/\\x1b[2J\\x7f\\u0085.bin"},
      {"tab, with a size that the body does not match", "config\t.txt", 99, 0,
       Error::Code::downloadFailed, "config\\t.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeRecognitionRepository();
    writeTextFile(repositorySource() / "config\t.txt", "config");
    fs::remove_all(repositoryFolder());
    listWith({{"type", "file"}, {"path", c.listed}, {"size", c.size}});
    if (c.status != 0) hub.answerStatus(file(c.listed), c.status);
    try {
      DownloadUtils::downloadRepo(Repo::parakeetV2, cache.path());
      ADD_FAILURE() << "downloaded";
    } catch (const Error& error) {
      EXPECT_EQ(error.code(), c.code);
      EXPECT_EQ(c.code == Error::Code::rateLimited ? error.message() : error.path(), c.printed);
      const std::string text = error.localizedDescription();
      EXPECT_NE(text.find(c.printed), std::string::npos) << text;
      EXPECT_EQ(std::count_if(text.begin(), text.end(),
                              [](unsigned char ch) { return ch < 0x20 || ch == 0x7f; }),
                0)
          << text;
    }
    if (c.status != 0) hub.clearScript(file(c.listed));
  }
}

// A folder name that cannot form an address is named escaped in the error; an unsafe name in
// the warning line.
TEST_F(HostileNameTest, FolderAndUnsafeNamesAreEscapedToo) {
  writeRecognitionRepository();
  listWith({{"type", "directory"}, {"path", "Encoder.mlmodelc/x\ny"}});
  try {
    DownloadUtils::downloadRepo(Repo::parakeetV2, cache.path());
    ADD_FAILURE() << "downloaded";
  } catch (const ModelRegistry::Error& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find("tree/main/Encoder.mlmodelc/x\\ny"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  }

  log.clear();
  listWith({{"type", "file"}, {"path", "../x\n[00:00:00.000] [INFO] forged.json"}, {"size", 4}});
  DownloadUtils::downloadRepo(Repo::parakeetV2, cache.path());
  const auto lines = log.untimedLinesOf("DownloadUtils");
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "[WARN] [Velnor.DownloadUtils] Skipping unsafe path from the listing: "
                       "\"../x\\n[00:00:00.000] [INFO] forged.json\""),
            1);
}

}  // namespace
}  // namespace velnor

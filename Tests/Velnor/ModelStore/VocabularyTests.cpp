#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Tests/Support/ModelCacheSupport.h"
#include "Velnor/ModelStore/AsrModels.h"

namespace velnor {
namespace {

namespace fs = std::filesystem;

// The vocabulary is read by every load, after the networks; these tests load pass-through
// networks from a complete cache and vary only "parakeet_vocab.json".
class VocabularyTest : public ::testing::Test {
 protected:
  testsupport::ModelStoreEnvironment store;
  const fs::path repository = store.models() / "parakeet-tdt-0.6b-v3";
  const fs::path file = repository / "parakeet_vocab.json";
  testsupport::LogCapture log;
};

struct ReadCase {
  std::string name;
  std::string json;
  AsrModels::Vocabulary vocabulary;
};

TEST_F(VocabularyTest, DecimalIdsAreReadAndOtherNamesSkipped) {
  const std::vector<ReadCase> cases = {
      {"good",
       R"({"0":"\u2581the","1":"s","1025":"<blank>"})",
       {{0, "\u2581the"}, {1, "s"}, {1025, "<blank>"}}},
      {"empty object", "{}", {}},
      {"signed ids", R"({"-3":"minus","+4":"plus"})", {{-3, "minus"}, {4, "plus"}}},
      {"ids not decimal",
       R"({"7":"kept","x":"a","1.5":"b"," 2":"c","3 ":"d","0x10":"e","":"f","+-1":"g","-":"h",)"
       R"("99999999999999999999":"i","1e3":"j"})",
       {{7, "kept"}}},
  };
  for (const auto& read : cases) {
    SCOPED_TRACE(read.name);
    testsupport::writePassThroughRepository(repository, read.json);
    log.clear();

    const auto models = AsrModels::loadFromCache();

    EXPECT_EQ(models.vocabulary, read.vocabulary);
    EXPECT_EQ(
        log.count("AsrModels", "Loaded vocabulary with " + std::to_string(read.vocabulary.size()) +
                                   " tokens from " + file.string()),
        1);
  }
}

struct RejectCase {
  std::string name;
  std::optional<std::string> json;  // absent: a folder of that name, or a named pipe
  std::string reason;               // the end of the error line
  bool pipe = false;
};

// A vocabulary that is not an object of strings would make every transcript empty while the
// load reports success, so it fails the load instead.
TEST_F(VocabularyTest, MalformedFileFailsTheLoad) {
  const std::vector<RejectCase> cases = {
      {"non-string value", R"({"0":"a","1":5})", R"(the value of "1" is not a string)"},
      {"null value", R"({"0":null})", R"(the value of "0" is not a string)"},
      {"not an object", R"(["a","b"])", "the top level is not an object of token ids"},
      {"bare string", R"("a")", "the top level is not an object of token ids"},
      {"truncated", R"({"0":"a",)", "parse error"},
      {"empty file", "", "parse error"},
      {"folder", std::nullopt, "not a regular file"},
      // Opening a named pipe would block until something writes to it.
      {"named pipe", std::nullopt, "not a regular file", true},
  };
  for (const auto& reject : cases) {
    SCOPED_TRACE(reject.name);
    fs::remove_all(repository);
    testsupport::writePassThroughRepository(repository);
    fs::remove(file);
    if (reject.json) {
      testsupport::writeTextFile(file, *reject.json);
    } else if (reject.pipe) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
      fs::create_directories(file);
    }
    log.clear();

    try {
      AsrModels::loadFromCache();
      FAIL() << "loaded a malformed vocabulary";
    } catch (const AsrModelsError& error) {
      EXPECT_EQ(error.code(), AsrModelsError::Code::loadingFailed);
      EXPECT_EQ(error.localizedDescription(),
                "Failed to load ASR models: Vocabulary parsing failed");
    }
    int errorLines = 0;
    for (const auto& line : log.lines()) {
      if (line.level == "ERROR" &&
          line.message.starts_with("Failed to load or parse vocabulary file at " + file.string() +
                                   ": ") &&
          line.message.find(reject.reason) != std::string::npos) {
        ++errorLines;
      }
    }
    EXPECT_EQ(errorLines, 1);
    EXPECT_EQ(log.count("AsrModels", "Successfully loaded"), 0);
  }
}

// A cache that lost its vocabulary is not complete: the load imports the checkpoint kept in the
// repository folder again, which writes the vocabulary, before the reader looks for it.
TEST_F(VocabularyTest, MissingFileIsWrittenAgainByTheImport) {
  testsupport::writePassThroughRepository(repository);
  fs::create_symlink(testsupport::toneCheckpoint(testsupport::ToneModelVersion::v3),
                     repository / "parakeet-tdt-0.6b-v3.nemo");
  fs::remove(file);

  const auto models = AsrModels::loadFromCache();

  EXPECT_EQ(models.vocabulary.size(), 8192u);
  EXPECT_EQ(store.fileRequests(), 0);
  EXPECT_EQ(log.count("AsrModels", "Vocabulary file not found at "), 0);
  EXPECT_EQ(log.count("AsrModels", "Loaded vocabulary with 8192 tokens from " + file.string()), 1);
}

}  // namespace
}  // namespace velnor

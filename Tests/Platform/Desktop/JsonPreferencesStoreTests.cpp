/*
 * Tests the JSON-file preferences store: typed reads where a value of the wrong JSON type reads as
 * absent, writes that survive a reopen and keep keys the store does not know, and the default path
 * under XDG_CONFIG_HOME. A save that fails or is killed must leave the previous file whole; an
 * unparsable or too deeply nested file is moved aside next to the original and the store starts
 * empty; a file where the settings folder should be stops all saving, with one console warning.
 * Each test works in its own temporary folder, with the preferences file one folder below it.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>

#include "Platform/Desktop/Preferences/JsonPreferencesStore.h"
#include "Tests/Support/App/CapturedConsole.h"
#include "Tests/Support/App/ChildProcess.h"
#include "Tests/Support/FileContents.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace {

using platform::JsonPreferencesStore;
using testsupport::contentOf;
using testsupport::writeTextFile;

class JsonPreferencesStoreTest : public ::testing::Test {
 protected:
  testsupport::TemporaryDirectory folder{"murmel-preferences"};
  // The murmel subfolder is not created here; the half-way-failure test relies on the store
  // creating it on its first save.
  std::filesystem::path file = folder.path() / "murmel" / "preferences.json";

  void writePreferences(const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    writeTextFile(file, text);
  }
  // Counts every entry in the preferences folder, to show that no partly written file is left
  // behind.
  size_t filesInFolder() const {
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator(file.parent_path()),
                      std::filesystem::directory_iterator()));
  }
};

// One expected result per getter for a key; an empty optional means that getter must report
// absent.
struct TypedRead {
  const char* key;
  std::optional<bool> boolean;
  std::optional<qint64> integer;
  std::optional<QString> string;
  std::optional<QByteArray> data;
};

TEST_F(JsonPreferencesStoreTest, ReadsAreTypedAndAWrongTypeReadsAsAbsent) {
  writePreferences(R"json({
    "restoreClipboard": true,
    "volumeDimMode": 1,
    "negative": -3,
    "tooLarge": 18446744073709551615,
    "fraction": 5.0,
    "selectedModelVersion": "V2 (English)",
    "base64Text": "AAEC",
    "customVocabularyRules": {"base64": "AAEC/w=="},
    "notBase64": {"base64": "*!"},
    "dataAndMore": {"base64": "AAEC", "extra": 1},
    "list": [1, 2],
    "nothing": null
  })json");
  JsonPreferencesStore store(file);
  // 2^64-1 does not fit qint64 and 5.0 has a decimal point, so neither reads as an integer. Data
  // is stored as an object holding a single base64 key: a plain string is never decoded, and an
  // extra key or invalid base64 makes it absent.
  const TypedRead rows[] = {
      {"restoreClipboard", true, {}, {}, {}},
      {"volumeDimMode", {}, 1, {}, {}},
      {"negative", {}, -3, {}, {}},
      {"tooLarge", {}, {}, {}, {}},
      {"fraction", {}, {}, {}, {}},
      {"selectedModelVersion", {}, {}, QString("V2 (English)"), {}},
      {"base64Text", {}, {}, QString("AAEC"), {}},
      {"customVocabularyRules", {}, {}, {}, QByteArray("\x00\x01\x02\xff", 4)},
      {"notBase64", {}, {}, {}, {}},
      {"dataAndMore", {}, {}, {}, {}},
      {"list", {}, {}, {}, {}},
      {"nothing", {}, {}, {}, {}},
      {"absent", {}, {}, {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(store.boolValue(row.key), row.boolean);
    EXPECT_EQ(store.integerValue(row.key), row.integer);
    EXPECT_EQ(store.stringValue(row.key), row.string);
    EXPECT_EQ(store.dataValue(row.key), row.data);
    // contains is true for every present key whatever its type, null included.
    EXPECT_EQ(store.contains(row.key), std::string(row.key) != "absent");
  }
}

TEST_F(JsonPreferencesStoreTest, WrittenValuesReadBackTypedFromTheFileAndUnknownOnesAreKept) {
  // Keys of types the store has no getter for must still be in the file after the writes below.
  writePreferences(R"({"fraction": 5.5, "list": [1, 2]})");
  // Ten bytes including a NUL and 0xff, so the stored data cannot have passed through text.
  QByteArray bytes("\x00\xff rules \n", 10);
  {
    // The store closes at the end of the block; the reopened one below sees only what reached the
    // file.
    JsonPreferencesStore store(file);
    EXPECT_TRUE(store.setBool("showInDock", true));
    // -2^40 lies beyond 32 bits, so integers must keep the full 64-bit range.
    EXPECT_TRUE(store.setInteger("selectedMicrophoneID", -(qint64(1) << 40)));
    EXPECT_TRUE(store.setString("selectedMicrophoneID_uid", QString::fromUtf8("Mikrofon – ü")));
    EXPECT_TRUE(store.setData("customVocabularyRules", bytes));
    EXPECT_TRUE(store.setBool("gone", false));
    EXPECT_TRUE(store.remove("gone"));
  }
  JsonPreferencesStore reopened(file);
  EXPECT_EQ(reopened.boolValue("showInDock"), true);
  EXPECT_EQ(reopened.integerValue("selectedMicrophoneID"), -(qint64(1) << 40));
  EXPECT_EQ(reopened.stringValue("selectedMicrophoneID_uid"), QString::fromUtf8("Mikrofon – ü"));
  EXPECT_EQ(reopened.dataValue("customVocabularyRules"), bytes);
  // Data saved as a base64 object is not readable as a string.
  EXPECT_EQ(reopened.stringValue("customVocabularyRules"), std::nullopt);
  EXPECT_FALSE(reopened.contains("gone"));
  EXPECT_TRUE(reopened.contains("fraction"));
  EXPECT_TRUE(reopened.contains("list"));
  // The untouched fraction stays 5.5 in the file text and is not rewritten as an integer.
  EXPECT_NE(contentOf(file).find("5.5"), std::string::npos);
}

TEST_F(JsonPreferencesStoreTest, ADefaultPathFollowsTheConfigFolder) {
  testsupport::ScopedEnvironment config("XDG_CONFIG_HOME", folder.path().c_str());
  EXPECT_EQ(JsonPreferencesStore::defaultPath(), file);
  // A relative XDG_CONFIG_HOME is ignored, and HOME/.config is used instead.
  testsupport::ScopedEnvironment relative("XDG_CONFIG_HOME", "relative/config");
  testsupport::ScopedEnvironment home("HOME", "/home/someone");
  EXPECT_EQ(JsonPreferencesStore::defaultPath(), "/home/someone/.config/murmel/preferences.json");
}

TEST_F(JsonPreferencesStoreTest, AWriteThatFailsHalfwayLeavesTheOldFileAndTheOldValue) {
  JsonPreferencesStore store(file);
  ASSERT_TRUE(store.setInteger("volumeDimMode", 2));
  std::string before = contentOf(file);

  // A full disk, as far as this process can tell: files may not grow beyond 1 KiB.
  rlimit original{};
  getrlimit(RLIMIT_FSIZE, &original);
  // With RLIMIT_FSIZE lowered, writes past 1024 bytes fail; SIGXFSZ, which would otherwise end the
  // process, is ignored until the old limit is back.
  auto previousHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = original;
  small.rlim_cur = 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  // 64 KiB of data, larger still once encoded as base64, cannot fit under the limit, so the save
  // fails partway.
  bool saved = store.setData("customVocabularyRules", QByteArray(64 * 1024, 'x'));
  setrlimit(RLIMIT_FSIZE, &original);
  signal(SIGXFSZ, previousHandler);

  EXPECT_FALSE(saved);
  EXPECT_EQ(contentOf(file), before);
  EXPECT_EQ(filesInFolder(), 1u) << "the unfinished new file is removed";
  // The value in memory is rolled back as well, not just the file.
  EXPECT_FALSE(store.contains("customVocabularyRules"));
  EXPECT_EQ(JsonPreferencesStore(file).integerValue("volumeDimMode"), 2);
}

TEST_F(JsonPreferencesStoreTest, AWriterKilledInTheMiddleOfASaveLeavesAWholeFile) {
  std::filesystem::create_directories(file.parent_path());
  testsupport::ChildProcess writer;
  // The helper program keeps saving a 1 MiB blob whose bytes are all equal within one round, and
  // prints a line after each write.
  ASSERT_TRUE(writer.start(
      {.command = {testsupport::testProgram("PreferencesWriterProgram").string(), file.string()}}))
      << writer.failure();
  ASSERT_TRUE(writer.waitForOutput("wrote 3", std::chrono::seconds(60)));
  // A zero grace period ends the writer at once, so the kill can land in the middle of a later
  // save.
  writer.stop(std::chrono::milliseconds(0));

  testsupport::CapturedConsole console;
  JsonPreferencesStore store(file);
  // No set-aside path means the file parsed whole.
  EXPECT_FALSE(store.setAsidePath()) << "the file was damaged";
  auto blob = store.dataValue("blob");
  ASSERT_TRUE(blob);
  ASSERT_EQ(blob->size(), 1 << 20);
  // All 2^20 bytes equal the first one, so the file holds one round's blob and no mix of two.
  EXPECT_EQ(blob->count(blob->front()), blob->size()) << "bytes of one round only";
}

TEST_F(JsonPreferencesStoreTest, ADamagedFileIsKeptAsideAndTheStoreStartsEmpty) {
  // Truncated JSON, a top-level array, an empty file and a top-level string: each counts as
  // damaged, since only an object is accepted.
  const char* damaged[] = {"{\"restoreClipboard\": tru", "[true]", "", "\"text\""};
  for (const char* contents : damaged) {
    SCOPED_TRACE(contents);
    writePreferences(contents);
    testsupport::CapturedConsole console;
    JsonPreferencesStore store(file);
    ASSERT_TRUE(store.setAsidePath());
    EXPECT_EQ(store.setAsidePath()->parent_path(), file.parent_path());
    EXPECT_EQ(contentOf(*store.setAsidePath()), contents);
    EXPECT_TRUE(store.keys().isEmpty());
    EXPECT_TRUE(console.contains("damaged")) << "the user is told";
    // After the damaged file is set aside, saving works again and writes a new file in the usual
    // place.
    EXPECT_TRUE(store.setBool("showInDock", true));
    EXPECT_EQ(JsonPreferencesStore(file).boolValue("showInDock"), true);
    // The aside copy is removed before the next contents are tried.
    std::filesystem::remove(*store.setAsidePath());
  }
}

// Depth 3 gives "[[[]]]".
std::string nestedArrays(int depth) {
  return std::string(static_cast<size_t>(depth), '[') +
         std::string(static_cast<size_t>(depth), ']');
}

struct NestingCase {
  const char* name;
  int depth;  // of the value under "unknown"; the file's object adds one level
  bool damaged;
};

TEST_F(JsonPreferencesStoreTest, AFileNestedTooDeeplyIsKeptAsideAndNothingIsCopiedOrWrittenBack) {
  // The file's own object counts toward deepestNesting, so a value deepestNesting - 1 levels deep
  // under it reaches the limit exactly.
  const NestingCase cases[] = {
      {"as deep as allowed", JsonPreferencesStore::deepestNesting - 1, false},
      {"one level too deep", JsonPreferencesStore::deepestNesting, true},
      {"2 000 levels (4 KB)", 2000, true},
      {"100 000 levels, which overflowed the stack", 100000, true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const std::string contents =
        "{\"unknown\": " + nestedArrays(row.depth) + ", \"restoreClipboard\": false}";
    writePreferences(contents);
    testsupport::CapturedConsole console;
    JsonPreferencesStore store(file);
    EXPECT_EQ(store.setAsidePath().has_value(), row.damaged);
    EXPECT_EQ(console.contains("nests deeper than"), row.damaged);
    // A too-deep file is discarded whole, so even the shallow restoreClipboard key is lost.
    EXPECT_EQ(store.boolValue("restoreClipboard"),
              row.damaged ? std::nullopt : std::optional<bool>(false));
    ASSERT_TRUE(store.setBool("showInDock", true));
    // A deep value that is kept is written back compactly, not indented once per level.
    EXPECT_LT(contentOf(file).size(), row.damaged ? 100u : contents.size() + 100);
    JsonPreferencesStore reopened(file);
    EXPECT_FALSE(reopened.setAsidePath()) << "what was written is read again";
    // A deep value from an accepted file is written back and read again; from a damaged file it is
    // not copied.
    EXPECT_EQ(reopened.contains("unknown"), !row.damaged);
    if (store.setAsidePath()) {
      EXPECT_EQ(contentOf(*store.setAsidePath()), contents);
      std::filesystem::remove(*store.setAsidePath());
    }
  }
}

TEST_F(JsonPreferencesStoreTest, ValuesOfAnyKindAreCopiedUnderAnotherKey) {
  writePreferences(R"({"rules": [{"trigger": "x"}], "flag": true})");
  JsonPreferencesStore store(file);
  // copyValue works for an array of objects as well as for a boolean, and reports false when the
  // source key is absent.
  EXPECT_TRUE(store.copyValue("rules", "rulesBackup"));
  EXPECT_TRUE(store.copyValue("flag", "flagBackup"));
  EXPECT_FALSE(store.copyValue("absent", "absentBackup"));
  JsonPreferencesStore reopened(file);
  EXPECT_EQ(reopened.boolValue("flagBackup"), true);
  EXPECT_TRUE(reopened.contains("rulesBackup"));
  EXPECT_FALSE(reopened.contains("absentBackup"));
  // The expected text is the copied array written compactly after the key.
  EXPECT_NE(contentOf(file).find(R"("rulesBackup": [{"trigger":"x"}])"), std::string::npos)
      << contentOf(file);
}

TEST_F(JsonPreferencesStoreTest, AFileWhereTheSettingsFolderShouldBeIsSaidOnceAndNothingIsSaved) {
  const std::filesystem::path config = folder.path() / "config";
  const std::filesystem::path preferences = config / "murmel" / "preferences.json";
  // First the murmel folder itself, then its parent, is replaced by a plain file.
  for (const auto& blocking : {config / "murmel", config}) {
    SCOPED_TRACE(blocking);
    std::filesystem::remove_all(config);
    writeTextFile(blocking, "not a folder");
    testsupport::CapturedConsole console;
    {
      JsonPreferencesStore store(preferences);
      EXPECT_TRUE(store.keys().isEmpty());
      // Both sets fail, yet the store warns only once in its life, as the check after the block
      // shows.
      EXPECT_FALSE(store.isWritable());
      EXPECT_FALSE(store.setBool("showInDock", true));
      EXPECT_FALSE(store.setBool("restoreClipboard", false));
    }
    EXPECT_EQ(console.outLines(),
              std::vector<std::string>{"⚠️  The settings folder " + blocking.string() +
                                       " is a file, not a folder; using the defaults, and "
                                       "settings will not be saved"});
    // The blocking file is left untouched.
    EXPECT_EQ(contentOf(blocking), "not a folder");
  }
}

TEST_F(JsonPreferencesStoreTest, AFailedSaveIsSaidOnceUntilASaveSucceeds) {
  std::filesystem::create_directories(file.parent_path());
  JsonPreferencesStore store(file);
  // The folder goes away and a file takes its place after the launch.
  std::filesystem::remove_all(file.parent_path());
  writeTextFile(file.parent_path(), "");
  testsupport::CapturedConsole console;
  EXPECT_FALSE(store.setBool("showInDock", true));
  EXPECT_FALSE(store.setBool("showInDock", false));
  // Two failed saves produce a single warning line.
  EXPECT_EQ(console.outLines().size(), 1u);
  EXPECT_TRUE(console.contains("⚠️  Could not save the settings to " + file.string() + ": "));
  std::filesystem::remove(file.parent_path());
  // With the blocking file removed the save succeeds, so the store makes the folder again.
  EXPECT_TRUE(store.setBool("showInDock", true));
  EXPECT_FALSE(store.contains("restoreClipboard"));
}

// Two damaged files set aside within the same second must get distinct names, so the second does
// not overwrite the first.
TEST_F(JsonPreferencesStoreTest, TwoDamagedFilesInOneSecondAreBothKept) {
  writePreferences("{");
  JsonPreferencesStore first(file);
  writePreferences("[");
  JsonPreferencesStore second(file);
  ASSERT_TRUE(first.setAsidePath() && second.setAsidePath());
  EXPECT_NE(*first.setAsidePath(), *second.setAsidePath());
  EXPECT_EQ(contentOf(*first.setAsidePath()), "{");
  EXPECT_EQ(contentOf(*second.setAsidePath()), "[");
}

}  // namespace

// Replacement rules: how a text comes out of the rules, how the stored list is created, read and
// merged with the defaults, and that every change is stored.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <functional>
#include <nlohmann/json.hpp>

#include "Sources/Recognition/CustomVocabulary.h"
#include "Tests/Support/App/CapturedConsole.h"
#include "Tests/Support/App/InMemoryPreferences.h"

namespace {

using murmel::CustomVocabulary;
using murmel::VocabularyRule;
using testsupport::InMemoryPreferences;

// The keys come from CustomVocabulary's own constants, so the tests read and write the same
// preference entries that the class uses.
const QString kRulesKey = QLatin1String(CustomVocabulary::storageKey);
const QString kSeedKey = QLatin1String(CustomVocabulary::seedVersionKey);
const QString kBackupKey = QLatin1String(CustomVocabulary::backupKey);

// Test strings are UTF-8 byte literals, and decoding them as UTF-8 keeps the non-ASCII triggers
// and texts whole.
QString q(const char* text) {
  return QString::fromUtf8(text);
}

// Preferences holding exactly these rules, with seed version 2 so that nothing is merged.
void storeRules(InMemoryPreferences& preferences, const QList<VocabularyRule>& rules,
                std::optional<qint64> seedVersion = 2) {
  // Stores the list as the same JSON data the class writes; passing nullopt leaves the seed
  // version key absent.
  preferences.setData(kRulesKey, *VocabularyRule::encodeList(rules));
  if (seedVersion) preferences.setInteger(kSeedKey, *seedVersion);
}

QList<VocabularyRule> storedRules(const InMemoryPreferences& preferences) {
  // Reads back what was actually persisted, so tests can compare it with the rules held in memory.
  return VocabularyRule::decodeList(preferences.dataValue(kRulesKey).value()).value();
}

QStringList triggers(const QList<VocabularyRule>& rules) {
  QStringList result;
  for (const auto& rule : rules) result << rule.trigger;
  return result;
}

// Entries are numbered from 1 and both ends are included: (11, 14) gives the table's last four
// triggers, and the defaults (1, 14) give all fourteen.
QStringList defaultTriggers(int fromEntry = 1, int toEntry = 14) {
  QStringList result;
  const auto& table = CustomVocabulary::defaultRules();
  for (int entry = fromEntry; entry <= toEntry; ++entry) result << q(table[entry - 1].trigger);
  return result;
}

// ---- apply ----

struct Rule {
  const char* trigger;
  const char* replacement;
  // A rule is enabled unless a row says otherwise, so most rows name only the trigger and the
  // replacement.
  bool isEnabled = true;
};

struct ApplyCase {
  const char* name;
  std::vector<Rule> rules;
  const char* text;
  const char* expected;
  // Prints only the row name, so a failing case is reported by its name instead of its raw bytes.
  friend void PrintTo(const ApplyCase& row, std::ostream* out) { *out << row.name; }
};

class ApplyTest : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyTest, GivesTheExpectedText) {
  const ApplyCase& row = GetParam();
  QList<VocabularyRule> rules;
  for (const Rule& rule : row.rules) {
    rules << VocabularyRule::make(q(rule.trigger), q(rule.replacement), rule.isEnabled);
  }
  InMemoryPreferences preferences;
  // Seed version 2 keeps the defaults out, so only the row's rules apply.
  storeRules(preferences, rules);
  CustomVocabulary vocabulary(preferences);
  EXPECT_EQ(vocabulary.apply(q(row.text)).toStdString(), std::string(row.expected));
}

// Rules run one after another, longest trigger first as counted in user-perceived characters, with
// equal lengths in list order. Each rule sees the text left by the rules before it, so "cat"→"dog"
// followed by "dog"→"cow" ends at "cow". Matching ignores letter case and treats regex characters
// literally. A match must not touch a letter or underscore on either side, even when the trigger
// starts or ends with punctuation, so "asp.net" and "c++x" stay as they are. Replacements are
// inserted as plain text. Disabled rules and empty triggers change nothing.
INSTANTIATE_TEST_SUITE_P(
    Rules, ApplyTest,
    ::testing::Values(
        ApplyCase{"EmptyText", {{"a", "b"}}, "", ""},
        ApplyCase{"NoRules", {}, "Hello there", "Hello there"},
        ApplyCase{"LongestTriggerFirst",
                  {{"york", "Y"}, {"new york", "NY"}},
                  "new york and york",
                  "NY and Y"},
        ApplyCase{"EqualLengthsInListOrder", {{"cat", "dog"}, {"dog", "cow"}}, "cat", "cow"},
        ApplyCase{
            "EqualLengthsInListOrderReversed", {{"dog", "cow"}, {"cat", "dog"}}, "cat", "dog"},
        // Two user-perceived characters in three UTF-16 units tie with "ab" and keep list order.
        ApplyCase{"LengthInGraphemes", {{"ab", "ye\xCC\x81"}, {"ye\xCC\x81", "Z"}}, "ab", "Z"},
        ApplyCase{
            "AnyLetterCase", {{"world", "Earth"}}, "Hello WORLD, World", "Hello Earth, Earth"},
        ApplyCase{"WholeWordsOnly",
                  {{"world", "Earth"}},
                  "worldwide underworld world_x world.",
                  "worldwide underworld world_x Earth."},
        ApplyCase{"RegexCharactersMatchThemselves",
                  {{"a.b", "X"}, {"(x)*[y]?", "Y"}},
                  "axb a.b (x)*[y]? xxy",
                  "axb X Y xxy"},
        ApplyCase{
            "ReplacementInsertedLiterally", {{"money", "$1 \\0 \\ $&"}}, "money", "$1 \\0 \\ $&"},
        ApplyCase{"EmptyReplacementDeletes", {{"um", ""}}, "um hello um", " hello "},
        ApplyCase{"DisabledRuleChangesNothing", {{"hello", "bye", false}}, "hello", "hello"},
        ApplyCase{"EmptyTriggerChangesNothing", {{"", "x"}}, "hello", "hello"},
        ApplyCase{"OutputOfLongerRuleSeenByShorter",
                  {{"colour", "color"}, {"my colour", "your colour"}},
                  "my colour",
                  "your color"},
        ApplyCase{"NonAsciiCaseFolding",
                  {{"\xC3\xA9"
                    "cole",
                    "school"},
                   {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "hi"}},
                  "L'\xC3\x89"
                  "COLE, \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82!",
                  "L'school, hi!"},
        // "é" and "ß" are letters: "cole" in "école" and "stra" in "straße" are no whole words.
        ApplyCase{"NonAsciiWordBoundaries",
                  {{"cole", "X"}, {"stra", "Y"}},
                  "\xC3\xA9"
                  "cole stra\xC3\x9F"
                  "e cole stra",
                  "\xC3\xA9"
                  "cole stra\xC3\x9F"
                  "e X Y"},
        ApplyCase{"TriggerEndingInPunctuation",
                  {{"e.g.", "for example"}},
                  "see e.g. this, or e.g.",
                  "see for example this, or for example"},
        ApplyCase{"TriggerEndingInSymbols",
                  {{"c++", "C plus plus"}},
                  "c++ and c++, not c++x",
                  "C plus plus and C plus plus, not c++x"},
        ApplyCase{"TriggerStartingWithPunctuation",
                  {{".net", "dotnet"}},
                  "asp.net and .net",
                  "asp.net and dotnet"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- creation and migration ----

TEST(CustomVocabularyCreationTest, FirstLaunchSeedsTheDefaultsInTableOrder) {
  // With nothing stored at all, construction seeds the full default table with every rule enabled,
  // records seed version 2 and writes the list.
  InMemoryPreferences preferences;
  CustomVocabulary vocabulary(preferences);

  EXPECT_EQ(triggers(vocabulary.rules()), defaultTriggers());
  for (const auto& rule : vocabulary.rules()) EXPECT_TRUE(rule.isEnabled);
  EXPECT_EQ(preferences.integerValue(kSeedKey), 2);
  EXPECT_EQ(storedRules(preferences), vocabulary.rules());
  auto json = nlohmann::json::parse(preferences.dataValue(kRulesKey)->toStdString());
  // The stored JSON is an array with one entry per default.
  EXPECT_EQ(json.size(), 14u);
}

TEST(CustomVocabularyCreationTest, DefaultTableHasTheShapeOfTwoSeedVersions) {
  const auto& table = CustomVocabulary::defaultRules();
  // There are fourteen entries: the first nine belong to seed version 1 and the last five to
  // version 2. Their triggers are unique and lowercase, and they share only four distinct
  // replacements.
  ASSERT_EQ(table.size(), 14);
  QSet<QString> seen;
  QSet<QString> replacements;
  for (int index = 0; index < table.size(); ++index) {
    QString trigger = q(table[index].trigger);
    EXPECT_EQ(trigger, trigger.toLower()) << table[index].trigger;
    EXPECT_FALSE(seen.contains(trigger)) << table[index].trigger;
    seen.insert(trigger);
    replacements.insert(q(table[index].replacement));
    EXPECT_EQ(table[index].sinceVersion, index < 9 ? 1 : 2);
  }
  EXPECT_EQ(replacements.size(), 4);
}

struct MigrationCase {
  const char* name;
  // Absent and 0 both mean that no seed has been applied yet.
  std::optional<qint64> seedVersion;
  QStringList stored;  // triggers of the stored list
  QStringList expected;
  // Whether the merged list is expected to be written back over the stored one.
  bool writesRules;
  friend void PrintTo(const MigrationCase& row, std::ostream* out) { *out << row.name; }
};

class MigrationTest : public ::testing::TestWithParam<MigrationCase> {};

TEST_P(MigrationTest, MergesTheMissingDefaultsOnce) {
  const MigrationCase& row = GetParam();
  QList<VocabularyRule> stored;
  for (const QString& trigger : row.stored) stored << VocabularyRule::make(trigger, "x");
  InMemoryPreferences preferences;
  storeRules(preferences, stored, row.seedVersion);
  // Counted after storing, so only the writes made by the constructor show up.
  const int writesBefore = preferences.writeCount();

  CustomVocabulary vocabulary(preferences);

  EXPECT_EQ(triggers(vocabulary.rules()), row.expected);
  // The stored rules stay first and unchanged, and the missing defaults are appended after them.
  EXPECT_EQ(vocabulary.rules().mid(0, stored.size()),
            stored);  // the user's rules kept as they were
  // Every row ends at seed version 2, even when no rule needed adding.
  EXPECT_EQ(preferences.integerValue(kSeedKey), 2);
  EXPECT_EQ(storedRules(preferences), row.writesRules ? vocabulary.rules() : stored);
  // Only a list already at version 2 promises no write at all; lower versions at least write the
  // seed key.
  if (row.seedVersion == 2) {
    EXPECT_EQ(preferences.writeCount(), writesBefore);
  }
}

// A default counts as present when a stored trigger equals it apart from letter case (every
// default trigger is lowercase): "GIT HUB" stands in for entry 1 and "GitHub" for entry 10.
// Without a seed version, every missing entry is added. Version 1 adds only the version-2 entries,
// 10 to 14. When nothing is missing, the list is not rewritten.
INSTANTIATE_TEST_SUITE_P(
    StoredLists, MigrationTest,
    ::testing::Values(
        MigrationCase{"NoSeedVersionAddsEveryMissingDefault",
                      std::nullopt,
                      {"mine", "GIT HUB"},
                      QStringList{"mine", "GIT HUB"} + defaultTriggers(2, 14),
                      true},
        MigrationCase{
            "SeedVersionZeroAsAbsent", 0, {"mine"}, QStringList{"mine"} + defaultTriggers(), true},
        MigrationCase{"SeedVersionOneAddsOnlyTheSecondSeed",
                      1,
                      {"mine", "GitHub"},
                      QStringList{"mine", "GitHub"} + defaultTriggers(11, 14),
                      true},
        MigrationCase{"SeedVersionOneWithEverythingPresentWritesNoRules", 1, defaultTriggers(),
                      defaultTriggers(), false},
        MigrationCase{"SeedVersionTwoLoadsUnchanged", 2, {"mine"}, {"mine"}, false},
        // The user deleted every rule: that stays so; only a missing list gets the defaults.
        MigrationCase{"EmptyListMeansNoRules", 2, {}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CustomVocabularyCreationTest, UnreadableListIsKeptAsideBeforeTheDefaultsReplaceIt) {
  struct Row {
    const char* name;
    QByteArray data;
    std::string problem;
  };
  // Each stored value below fails as a whole: a parse error, a value that is not an array, or an
  // array in which no entry can be read. For an array, the warning gives the entry count and the
  // first entry's reason. The original bytes go to the backup key before the defaults are saved.
  for (
      const Row& row : std::vector<Row>{
          {"not JSON", "{not json", "it is not valid JSON"},
          {"not an array", R"({"id":"x"})", "it is not a list"},
          {"a key missing",
           R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","trigger":"a","isEnabled":true}])",
           R"(none of its 1 rules could be read; rule 1: "replacement" is missing or not text)"},
          {"wrong type",
           R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","trigger":"a","replacement":"b","isEnabled":1}])",
           R"(none of its 1 rules could be read; rule 1: "isEnabled" is missing or not true or false)"},
          {"id not a UUID",
           R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5","trigger":"a","replacement":"b","isEnabled":true}])",
           R"(none of its 1 rules could be read; rule 1: "id" is not a UUID)"},
          {"no rule readable", R"([1,{"trigger":"c"}])",
           "none of its 2 rules could be read; rule 1: it is not an object"},
      }) {
    SCOPED_TRACE(row.name);
    InMemoryPreferences preferences;
    preferences.setData(kRulesKey, row.data);
    // Seed version 2 rules out a merge, so the defaults come only from the unreadable-list path.
    preferences.setInteger(kSeedKey, 2);

    testsupport::CapturedConsole console;
    CustomVocabulary vocabulary(preferences);

    // The backup holds the stored bytes exactly as they were.
    EXPECT_EQ(preferences.dataValue(kBackupKey), row.data);
    EXPECT_EQ(triggers(vocabulary.rules()), defaultTriggers());
    EXPECT_EQ(storedRules(preferences), vocabulary.rules());
    EXPECT_EQ(console.outLines(),
              (std::vector<std::string>{
                  "⚠️  Could not read the stored replacement rules (" + row.problem +
                      "); using the default rules",
                  "📋 Kept the stored replacement rules as \"customVocabularyRulesBackup\" "
                  "before saving new ones"}));
  }
}

TEST(CustomVocabularyCreationTest, ListStoredWithAnotherTypeIsKeptAside) {
  InMemoryPreferences preferences;
  // A string rather than data under the rules key counts as unreadable, even though its text is an
  // empty JSON list, and the backup keeps it as a string.
  preferences.setString(kRulesKey, "[]");
  CustomVocabulary vocabulary(preferences);
  EXPECT_EQ(preferences.stringValue(kBackupKey), "[]");
  EXPECT_EQ(triggers(vocabulary.rules()), defaultTriggers());
}

TEST(CustomVocabularyCreationTest, AValueOfAnyOtherKindIsKeptAsItWasBeforeTheDefaultsAreSaved) {
  const QVariant plainList = QVariantList{QVariantMap{{"trigger", "a"}, {"replacement", "b"}}};
  // A plain list of maps, an integer, a boolean and a double: none of them is data, so each is
  // kept aside with its own type.
  for (const QVariant& value : {plainList, QVariant(qint64(7)), QVariant(true), QVariant(2.5)}) {
    SCOPED_TRACE(value.typeName());
    InMemoryPreferences preferences;
    preferences.setOtherValue(kRulesKey, value);
    testsupport::CapturedConsole console;
    CustomVocabulary vocabulary(preferences);
    EXPECT_EQ(preferences.storedValue(kBackupKey), value);
    EXPECT_EQ(triggers(vocabulary.rules()), defaultTriggers());
    EXPECT_EQ(storedRules(preferences), vocabulary.rules());
    EXPECT_TRUE(
        console.contains("⚠️  Could not read the stored replacement rules (it is stored "
                         "as another kind of value); using the default rules"));
  }
}

TEST(CustomVocabularyCreationTest, AnEarlierBackupIsNeverWrittenOver) {
  InMemoryPreferences preferences;
  preferences.setData(kBackupKey, "earlier");
  // Backups after the first are numbered: the base key, then "-2", "-3" and so on, and the first
  // free name takes the new backup.
  preferences.setData(kBackupKey + "-2", "earlier still");
  preferences.setData(kRulesKey, "{not json");
  CustomVocabulary vocabulary(preferences);
  EXPECT_EQ(preferences.dataValue(kBackupKey), "earlier");
  EXPECT_EQ(preferences.dataValue(kBackupKey + "-2"), "earlier still");
  EXPECT_EQ(preferences.dataValue(kBackupKey + "-3"), "{not json");
}

TEST(CustomVocabularyCreationTest, WhenTheBackupCannotBeMadeNothingIsSavedOverTheStoredList) {
  InMemoryPreferences preferences;
  preferences.setData(kRulesKey, "{not json");
  // With every write failing, the backup cannot be made, so the unreadable list must not be
  // replaced.
  preferences.failWrites(true);
  testsupport::CapturedConsole console;
  CustomVocabulary vocabulary(preferences);
  EXPECT_EQ(triggers(vocabulary.rules()), defaultTriggers()) << "the defaults apply in memory";
  EXPECT_TRUE(
      console.contains("⚠️  Could not keep the stored replacement rules aside, so "
                       "nothing is saved over them"));

  preferences.failWrites(false);
  vocabulary.addRule("x", "y");  // the backup is made now, before the list is saved
  EXPECT_EQ(preferences.dataValue(kBackupKey), "{not json");
  // The saved list is the in-memory defaults plus the new rule.
  EXPECT_EQ(triggers(storedRules(preferences)), defaultTriggers() + QStringList{"x"});
}

// A rule that cannot be read among readable ones: the others apply, and the stored list stays
// untouched until a change is saved, which backs it up first.
TEST(CustomVocabularyCreationTest, UnreadableRulesAreNamedAndTheOthersApply) {
  const QByteArray good1 =
      R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","trigger":"one","replacement":"1","isEnabled":true})";
  const QByteArray good2 =
      R"({"id":"0F1F2F3F-4F5F-6F7F-8F9F-AFBFCFDFEFFF","trigger":"two","replacement":"2","isEnabled":true})";
  // This entry lacks isEnabled, so it is the one that cannot be read.
  const QByteArray noFlag =
      R"({"id":"11111111-2222-3333-4444-555555555555","trigger":"three","replacement":"3"})";
  struct Row {
    const char* name;
    QByteArray data;
    std::optional<qint64> seedVersion;
    std::string line;
  };
  // Rule numbers count from 1 over the whole array. The reason in brackets is the first failing
  // rule's, prefixed with its number only when several rules fail.
  for (
      const Row& row : std::vector<Row>{
          {"an entry without isEnabled", "[" + good1 + "," + noFlag + "," + good2 + "]", 2,
           R"(⚠️  Could not read replacement rule 2 of 3 ("isEnabled" is missing or not true or false); using the other 2, and the stored list stays as it is until the rules are changed)"},
          {"several", "[7," + good1 + "," + noFlag + "," + good2 + "]", 2,
           R"(⚠️  Could not read replacement rules 1 and 3 of 4 (rule 1: it is not an object); using the other 2, and the stored list stays as it is until the rules are changed)"},
      }) {
    SCOPED_TRACE(row.name);
    InMemoryPreferences preferences;
    preferences.setData(kRulesKey, row.data);
    // Both rows use seed version 2, so no merge needs a write.
    if (row.seedVersion) preferences.setInteger(kSeedKey, *row.seedVersion);
    const int writes = preferences.writeCount();
    testsupport::CapturedConsole console;

    CustomVocabulary vocabulary(preferences);

    EXPECT_EQ(triggers(vocabulary.rules()), (QStringList{"one", "two"}));
    // "three" stays because its rule was dropped.
    EXPECT_EQ(vocabulary.apply("one two three").toStdString(), "1 2 three");
    EXPECT_EQ(console.outLines(), std::vector<std::string>{row.line});
    // The stored bytes, unreadable entries included, stay until a change is saved.
    EXPECT_EQ(preferences.dataValue(kRulesKey), row.data);
    EXPECT_EQ(preferences.writeCount(), writes) << "nothing is written at launch";

    vocabulary.addRule("four", "4");
    // The first change backs up the original bytes, then stores only the readable rules and the
    // new one.
    EXPECT_EQ(preferences.dataValue(kBackupKey), row.data);
    EXPECT_EQ(triggers(storedRules(preferences)), (QStringList{"one", "two", "four"}));
    EXPECT_TRUE(
        console.contains("📋 Kept the stored replacement rules as \"customVocabularyRulesBackup\""));
    vocabulary.addRule("five", "5");
    EXPECT_FALSE(preferences.contains(kBackupKey + "-2")) << "backed up once";
  }
}

TEST(CustomVocabularyCreationTest, MergingDefaultsIntoAListWithUnreadableRulesBacksItUpFirst) {
  const QByteArray stored =
      R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","trigger":"mine","replacement":"M","isEnabled":true},{}])";
  // With no seed version the defaults must be merged and saved, and the empty object among the
  // rules forces a backup first.
  InMemoryPreferences preferences;
  preferences.setData(kRulesKey, stored);
  CustomVocabulary vocabulary(preferences);
  EXPECT_EQ(preferences.dataValue(kBackupKey), stored);
  // "mine" is not a default, so all fourteen defaults are appended after it, and the unreadable
  // entry is gone from the saved list.
  EXPECT_EQ(triggers(storedRules(preferences)), QStringList{"mine"} + defaultTriggers());
}

TEST(CustomVocabularyCreationTest, ReadsRulesWhateverTheKeyOrderAndIgnoresUnknownKeys) {
  InMemoryPreferences preferences;
  // The keys are in reverse order, with an unknown "extra" key and a lowercase id.
  preferences.setData(kRulesKey,
                      R"([{"isEnabled":false,"replacement":"B","extra":[1],"trigger":"a",)"
                      R"("id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"}])");
  preferences.setInteger(kSeedKey, 2);
  CustomVocabulary vocabulary(preferences);
  ASSERT_EQ(vocabulary.rules().size(), 1);
  const VocabularyRule& rule = vocabulary.rules()[0];
  // QUuid compares values, so the lowercase id in the data equals the uppercase one here.
  EXPECT_EQ(rule.id, QUuid::fromString(QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")));
  EXPECT_EQ(rule.trigger, "a");
  EXPECT_EQ(rule.replacement, "B");
  EXPECT_FALSE(rule.isEnabled);
}

TEST(CustomVocabularyCreationTest, WritesCompactJsonWithTheKeysInOrder) {
  VocabularyRule rule{
      .id = QUuid::fromString(QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")),
      .trigger = q("caf\xC3\xA9 \"x\""),
      .replacement = "B",
      .isEnabled = true};
  // The keys come out as id, trigger, replacement, isEnabled with no spaces. The id is uppercase
  // without braces, quotes are escaped, and non-ASCII text is left as raw UTF-8.
  EXPECT_EQ(
      VocabularyRule::encodeList({rule})->toStdString(),
      "[{\"id\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\",\"trigger\":\"caf\xC3\xA9 \\\"x\\\"\","
      "\"replacement\":\"B\",\"isEnabled\":true}]");
}

// ---- changes ----

class CustomVocabularyChangeTest : public ::testing::Test {
 protected:
  CustomVocabularyChangeTest() {
    // Two enabled rules with seed version 2, so constructing the vocabulary neither merges nor
    // writes.
    storeRules(preferences, {VocabularyRule::make("one", "1"), VocabularyRule::make("two", "2")});
  }
  InMemoryPreferences preferences;
};

TEST_F(CustomVocabularyChangeTest, AddTrimsSpacesAndTabsAndStores) {
  CustomVocabulary vocabulary(preferences);
  QSignalSpy changed(&vocabulary, &CustomVocabulary::rulesChanged);

  // Spaces, tabs and the no-break space are trimmed, but the replacement keeps its trailing line
  // break.
  vocabulary.addRule(" \tthree\u00A0", "\t3\n ");
  vocabulary.addRule("three", "again");

  ASSERT_EQ(vocabulary.rules().size(), 4);
  EXPECT_EQ(vocabulary.rules()[2].trigger, "three");
  EXPECT_EQ(vocabulary.rules()[2].replacement, "3\n");  // line breaks stay
  EXPECT_TRUE(vocabulary.rules()[2].isEnabled);
  EXPECT_EQ(vocabulary.rules()[3].trigger, "three");  // duplicates are allowed
  EXPECT_NE(vocabulary.rules()[2].id, vocabulary.rules()[3].id);
  // Each accepted add emits one rulesChanged.
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(storedRules(preferences), vocabulary.rules());
}

TEST_F(CustomVocabularyChangeTest, AddWithAnEmptyTextChangesAndWritesNothing) {
  CustomVocabulary vocabulary(preferences);
  const int writes = preferences.writeCount();
  // A trigger or replacement that is empty after trimming is refused, even though apply itself
  // handles an empty replacement by deleting the trigger.
  vocabulary.addRule("   ", "x");
  vocabulary.addRule("x", "");
  vocabulary.addRule("x", "\t ");
  EXPECT_EQ(vocabulary.rules().size(), 2);
  EXPECT_EQ(preferences.writeCount(), writes);
}

TEST_F(CustomVocabularyChangeTest, DeleteRemovesEveryRuleWithTheIdAndStores) {
  auto rules = storedRules(preferences);
  // Appending a copy puts the same id in the list twice.
  rules << rules[0];  // the same id twice
  storeRules(preferences, rules);
  CustomVocabulary vocabulary(preferences);

  // Deletion matches by id only, so both rules with that id go.
  vocabulary.deleteRule(rules[0]);

  EXPECT_EQ(triggers(vocabulary.rules()), QStringList{"two"});
  EXPECT_EQ(storedRules(preferences), vocabulary.rules());
}

TEST_F(CustomVocabularyChangeTest, DeleteOfAnUnknownRuleRewritesTheListUnchanged) {
  CustomVocabulary vocabulary(preferences);
  const auto before = vocabulary.rules();
  const int writes = preferences.writeCount();
  // make gives a rule whose id is not in the list, so nothing matches, yet the list is still
  // written once, unchanged.
  vocabulary.deleteRule(VocabularyRule::make("one", "1"));
  EXPECT_EQ(vocabulary.rules(), before);
  EXPECT_EQ(preferences.writeCount(), writes + 1);
  EXPECT_EQ(storedRules(preferences), before);
}

TEST_F(CustomVocabularyChangeTest, ToggleFlipsTheStoredFlagWhateverTheCopySays) {
  CustomVocabulary vocabulary(preferences);
  // The copy says disabled while the stored rule is enabled; toggling uses the stored flag found
  // by id.
  VocabularyRule copy = vocabulary.rules()[1];
  copy.isEnabled = false;

  vocabulary.toggleRule(copy);
  EXPECT_FALSE(vocabulary.rules()[1].isEnabled);
  EXPECT_EQ(vocabulary.apply("two"), "two");
  vocabulary.toggleRule(copy);
  EXPECT_TRUE(vocabulary.rules()[1].isEnabled);
  EXPECT_EQ(storedRules(preferences), vocabulary.rules());

  const int writes = preferences.writeCount();
  // Unlike delete, toggling an unknown id writes nothing.
  vocabulary.toggleRule(VocabularyRule::make("gone", "x"));
  EXPECT_EQ(preferences.writeCount(), writes);
}

TEST_F(CustomVocabularyChangeTest, ChangesSurviveTheNextLaunch) {
  {
    // This first instance goes out of scope before the relaunch reads the same preferences.
    CustomVocabulary vocabulary(preferences);
    vocabulary.addRule("three", "3");
    vocabulary.toggleRule(vocabulary.rules()[0]);
    // After the toggle, index 1 is "two", so "one" (disabled) and "three" remain.
    vocabulary.deleteRule(vocabulary.rules()[1]);
  }
  CustomVocabulary relaunched(preferences);
  EXPECT_EQ(triggers(relaunched.rules()), (QStringList{"one", "three"}));
  EXPECT_FALSE(relaunched.rules()[0].isEnabled);
  // "one" is disabled, "two" has no rule, and "three" becomes 3.
  EXPECT_EQ(relaunched.apply("one two three"), "one two 3");
}

// A change that cannot be stored would be lost at the next launch: it is not kept, and the
// failure is logged and left for the settings to show until a change is stored again.
TEST_F(CustomVocabularyChangeTest, ChangeThatCannotBeStoredIsUndoneAndReported) {
  CustomVocabulary vocabulary(preferences);
  const auto stored = storedRules(preferences);
  QSignalSpy errorChanged(&vocabulary, &CustomVocabulary::saveErrorChanged);
  testsupport::CapturedConsole console;
  preferences.failWrites(true);

  // Each change uses rules()[0] of the list as it is at that moment, which stays the stored list
  // because every failed change is undone.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"add", [&] { vocabulary.addRule("three", "3"); }},
      {"toggle", [&] { vocabulary.toggleRule(vocabulary.rules()[0]); }},
      {"delete", [&] { vocabulary.deleteRule(vocabulary.rules()[0]); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    QSignalSpy rulesChanged(&vocabulary, &CustomVocabulary::rulesChanged);
    change();
    EXPECT_EQ(vocabulary.rules(), stored);
    EXPECT_EQ(rulesChanged.count(), 0);
    EXPECT_FALSE(vocabulary.saveError().isEmpty());
  }
  EXPECT_EQ(storedRules(preferences), stored);
  // saveErrorChanged fires once for three failures in a row, and once more below when a stored
  // change clears the error.
  EXPECT_EQ(errorChanged.count(), 1);
  // Each failure is logged on its own line.
  EXPECT_EQ(console.count("❌ Failed to save replacement rules — the change was not kept"), 3u);

  preferences.failWrites(false);
  vocabulary.addRule("three", "3");
  EXPECT_TRUE(vocabulary.saveError().isEmpty());
  EXPECT_EQ(errorChanged.count(), 2);
  EXPECT_EQ(storedRules(preferences), vocabulary.rules());
}

}  // namespace

// The model choice: what the stored selection gives, the cache check, and the saved key.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "Sources/Recognition/ModelManager.h"
#include "Tests/Support/App/CapturedConsole.h"
#include "Tests/Support/App/InMemoryPreferences.h"
#include "Tests/Support/App/ScriptedModelStore.h"
#include "Tests/Support/App/ScriptedRecognizers.h"

namespace {

using murmel::ModelManager;
using murmel::ModelState;
using murmel::ParakeetModelVersion;
using testsupport::InMemoryPreferences;
using testsupport::ScriptedModelStore;
using velnor::AsrModelVersion;

// The same preferences key the manager reads and writes, so each test can plant or inspect the
// stored selection directly.
const QString kKey = QLatin1String(ModelManager::selectedModelVersionKey);

// allCases lists exactly two versions, v2 first, and fromRawValue accepts only the exact raw text,
// with nothing trimmed and no letter case folded.
TEST(ParakeetModelVersionTest, RawValuesAndEngineVersions) {
  ASSERT_EQ(ParakeetModelVersion::allCases().size(), 2);
  ParakeetModelVersion v2 = ParakeetModelVersion::allCases()[0];
  ParakeetModelVersion v3 = ParakeetModelVersion::allCases()[1];
  EXPECT_EQ(v2, ParakeetModelVersion::v2);
  EXPECT_EQ(v2.rawValue(), "V2 (English)");
  EXPECT_EQ(v3.displayName(), "V3 (Multilingual - 100+ Languages)");
  EXPECT_EQ(v2.asrVersion(), AsrModelVersion::v2);
  EXPECT_EQ(v3.asrVersion(), AsrModelVersion::v3);
  EXPECT_EQ(v2.size(), "~2.5 GB");
  EXPECT_EQ(v3.size(), "~2.5 GB");
  EXPECT_EQ(v3.language(), "100+ Languages (including English, Russian, Spanish, etc.)");
  // Each of these texts differs from a raw value only by form (short name, other case, trailing
  // space, empty), and each must give no version rather than a near match.
  for (const char* text : {"v3", "V2 (english)", "V2 (English) ", ""}) {
    EXPECT_EQ(ParakeetModelVersion::fromRawValue(QString::fromUtf8(text)), std::nullopt) << text;
  }
  EXPECT_EQ(ParakeetModelVersion::fromRawValue("V3 (Multilingual - 100+ Languages)"),
            ParakeetModelVersion::v3Multilingual);
}

// One row of the creation table: `stored` empty means the key is absent, the two flags say which
// caches exist, and the last two fields are the expected selection and state.
struct StateCase {
  const char* name;
  std::optional<QString> stored;
  bool v2Cached;
  bool v3Cached;
  ParakeetModelVersion selected;
  ModelState state;
  // Makes gtest print only the row's name when a row fails, instead of a byte dump of the struct.
  friend void PrintTo(const StateCase& row, std::ostream* out) { *out << row.name; }
};

class ModelManagerCreationTest : public ::testing::TestWithParam<StateCase> {};

// Building a manager reads the stored selection, falls back to v2 when it is absent or unknown,
// and derives the state from the selected version's cache alone, so another version's cache never
// counts.
TEST_P(ModelManagerCreationTest, ReadsTheSelectionAndChecksItsCache) {
  const StateCase& row = GetParam();
  InMemoryPreferences preferences;
  if (row.stored) preferences.setString(kKey, *row.stored);
  ScriptedModelStore store;
  store.setCached(AsrModelVersion::v2, row.v2Cached);
  store.setCached(AsrModelVersion::v3, row.v3Cached);

  ModelManager manager(preferences, store);

  EXPECT_EQ(manager.selectedModelVersion(), row.selected);
  EXPECT_EQ(manager.modelState(), row.state);
  EXPECT_EQ(manager.downloadProgress(), 0.0);
  EXPECT_TRUE(manager.errorMessage().isEmpty());
  // The small-letters flag starts set before any recording has set it.
  EXPECT_TRUE(manager.shouldMurmel());
  ASSERT_FALSE(store.checked.empty());
  // The store records each directory it was asked about, and the last one must belong to the
  // selection that was settled on, not to the stored text.
  EXPECT_EQ(store.checked.back(), store.cacheDirectory(row.selected.asrVersion()));
  // Reading never writes: an unknown text stays until the next save.
  EXPECT_EQ(preferences.stringValue(kKey), row.stored);
}

// For example, V3StoredOnlyV2Cached selects v3, finds no v3 cache and reads notDownloaded although
// v2 is cached, and OtherLetterCaseIsUnknown falls back to v2, whose cache makes it downloaded.
INSTANTIATE_TEST_SUITE_P(
    StoredSelections, ModelManagerCreationTest,
    ::testing::Values(StateCase{"NothingStoredNothingCached", std::nullopt, false, false,
                                ParakeetModelVersion::v2, ModelState::notDownloaded},
                      StateCase{"NothingStoredV2Cached", std::nullopt, true, false,
                                ParakeetModelVersion::v2, ModelState::downloaded},
                      StateCase{"V3StoredAndCached", "V3 (Multilingual - 100+ Languages)", false,
                                true, ParakeetModelVersion::v3Multilingual, ModelState::downloaded},
                      StateCase{"V3StoredOnlyV2Cached", "V3 (Multilingual - 100+ Languages)", true,
                                false, ParakeetModelVersion::v3Multilingual,
                                ModelState::notDownloaded},
                      StateCase{"ShortTextIsUnknown", "v3", false, true, ParakeetModelVersion::v2,
                                ModelState::notDownloaded},
                      StateCase{"OtherLetterCaseIsUnknown", "v2 (english)", true, true,
                                ParakeetModelVersion::v2, ModelState::downloaded}),
    [](const auto& info) { return std::string(info.param.name); });

// A value stored as data rather than text is treated like a missing key: the selection is v2, one
// warning line is logged, and the data is left in place.
TEST(ModelManagerTest, SelectionOfAnotherTypeCountsAsAbsent) {
  InMemoryPreferences preferences;
  preferences.setData(kKey, "V3 (Multilingual - 100+ Languages)");
  ScriptedModelStore store;
  testsupport::CapturedConsole console;
  ModelManager manager(preferences, store);
  EXPECT_EQ(manager.selectedModelVersion(), ParakeetModelVersion::v2);
  EXPECT_EQ(console.count("⚠️  The stored setting \"selectedModelVersion\" is not text; using "
                          "its default"),
            1u);
  EXPECT_TRUE(preferences.dataValue(kKey)) << "the stored value stays";
}

// Selection, save and cache check are separate calls, and here they are made in that order; a
// repeated selection of the same version emits no second change.
TEST(ModelManagerTest, SwitchingSavesTheRawValueAndChecksTheNewVersion) {
  InMemoryPreferences preferences;
  ScriptedModelStore store;
  store.setCached(AsrModelVersion::v3, true);
  ModelManager manager(preferences, store);
  QSignalSpy selection(&manager, &ModelManager::selectedModelVersionChanged);
  QSignalSpy state(&manager, &ModelManager::modelStateChanged);

  manager.setSelectedModelVersion(ParakeetModelVersion::v3Multilingual);
  manager.saveModelPreference();
  manager.checkCachedModelState();

  EXPECT_EQ(preferences.stringValue(kKey), "V3 (Multilingual - 100+ Languages)");
  EXPECT_EQ(manager.modelState(), ModelState::downloaded);
  EXPECT_EQ(selection.count(), 1);
  // Starting from v2 uncached (notDownloaded), the check on cached v3 moves the state once to
  // downloaded.
  EXPECT_EQ(state.count(), 1);
  manager.setSelectedModelVersion(ParakeetModelVersion::v3Multilingual);
  EXPECT_EQ(selection.count(), 1);  // no change, no notice
}

// The cache check rewrites only the state and leaves the progress value and the error text as they
// were; ready is given only when the selected version is the loaded one.
TEST(ModelManagerTest, CacheCheckReplacesAnyStateButReadyForTheLoadedVersion) {
  InMemoryPreferences preferences;
  ScriptedModelStore store;
  store.setCached(AsrModelVersion::v2, true);
  ModelManager manager(preferences, store);
  // Arranged as a failed load would leave it, to show which of these three values the check
  // replaces.
  manager.setModelState(ModelState::error);
  manager.setDownloadProgress(0.4);
  manager.setErrorMessage("Failed to load model: x");

  manager.checkCachedModelState();
  EXPECT_EQ(manager.modelState(), ModelState::downloaded);
  EXPECT_EQ(manager.downloadProgress(), 0.4);
  EXPECT_EQ(manager.errorMessage(), "Failed to load model: x");

  // Loaded v2, away to v3 and back: v2 is still loaded, so it shows ready.
  manager.setLoadedVersion(ParakeetModelVersion::v2);
  // v3 has no cache here, so while it is selected the state is notDownloaded even though v2 is
  // loaded.
  manager.setSelectedModelVersion(ParakeetModelVersion::v3Multilingual);
  manager.checkCachedModelState();
  EXPECT_EQ(manager.modelState(), ModelState::notDownloaded);
  // Back on v2, the check sees the loaded version and reports ready, not merely downloaded.
  manager.setSelectedModelVersion(ParakeetModelVersion::v2);
  manager.checkCachedModelState();
  EXPECT_EQ(manager.modelState(), ModelState::ready);
}

}  // namespace

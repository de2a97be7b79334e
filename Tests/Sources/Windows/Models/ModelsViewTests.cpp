// The models page over a model manager whose cache is scripted: what each state shows, the
// progress, the picker held while a download or load runs, and what a switch stores and checks.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QProgressBar>
#include <QTest>

#include "Sources/Recognition/ModelManager.h"
#include "Sources/Windows/Models/ModelStatusBadge.h"
#include "Sources/Windows/Models/ModelsView.h"
#include "Sources/Windows/UI/Animations.h"
#include "Sources/Windows/UI/Colors.h"
#include "Sources/Windows/UI/TextLabel.h"
#include "Tests/Support/App/InMemoryPreferences.h"
#include "Tests/Support/App/ScriptedModelStore.h"
#include "Tests/Support/App/TestApplication.h"
#include "Tests/Support/App/WidgetScreenshot.h"

namespace {

using murmel::ModelManager;
using murmel::ModelState;
using murmel::ModelStatusBadge;
using murmel::ModelsView;
using murmel::ParakeetModelVersion;

class ModelsViewTest : public ::testing::Test {
 protected:
  // Sets up the offscreen application before any widget is built, and turns animations off, since
  // each test reads the page right after a change without waiting.
  void SetUp() override {
    testsupport::TestApplication::offscreen();
    murmel::ui::Animations::setEnabled(false);
  }

  // Picks the version in the menu as a user would (keyboard on the focused picker).
  void pickInMenu(ModelsView& page, ParakeetModelVersion version) {
    QComboBox& picker = page.picker();
    // The index is the version's position in allCases, so the picker's items must be listed in
    // that same order for the pick to land on the right item.
    int index = ParakeetModelVersion::allCases().indexOf(version);
    // Qt emits activated only for a user's choice, not for setCurrentIndex, so the signal is
    // emitted by hand after the index is set, as a real pick would do.
    picker.setCurrentIndex(index);
    emit picker.activated(index);
  }

  // Shared by each test's ModelManager; gtest builds a fresh fixture for every test, so no stored
  // choice or cache check carries over between tests.
  testsupport::InMemoryPreferences preferences;
  testsupport::ScriptedModelStore store;
};

// One row of the state table: the state and message given to the manager, then the caption,
// whether the status text and bar show, the bar's label, and whether the picker is enabled.
struct StateCase {
  const char* name;
  ModelState state;
  QString message;
  const char* caption;
  bool messageShown;
  bool barShown;
  const char* barLabel;
  bool pickerEnabled;
};

TEST_F(ModelsViewTest, EachStateShowsItsBadgeMessageAndProgress) {
  const StateCase cases[] = {
      {"not downloaded", ModelState::notDownloaded, {}, "Not Downloaded", false, false, "", true},
      {"downloaded",
       ModelState::downloaded,
       {},
       "Downloaded (will load on first use)",
       false,
       false,
       "",
       true},
      // The status the bar's label says already is not said a second time above it.
      {"downloading with message", ModelState::downloading, "Downloading model files...",
       "Downloading...", false, true, "Downloading model files...", false},
      {"downloaded and initializing", ModelState::downloading, "Initializing model...",
       "Downloading...", true, true, "Downloading model files...", false},
      {"loading without message",
       ModelState::loading,
       {},
       "Loading...",
       false,
       true,
       "Loading model...",
       false},
      {"ready", ModelState::ready, {}, "Ready", false, false, "", true},
      {"error with message", ModelState::error, "Failed to load model: broken weights", "Error",
       true, false, "", true},
      {"error alone", ModelState::error, {}, "Error", false, false, "", true},
      // A failure text left behind after a switch is not shown in a calm state.
      {"stale failure", ModelState::downloaded, "Failed to load model: broken weights",
       "Downloaded (will load on first use)", false, false, "", true},
  };
  // One manager and page serve all rows, so each row also checks the change from the row before
  // it, not just a fresh page.
  ModelManager models(preferences, store);
  ModelsView page(models);
  page.show();
  for (const StateCase& row : cases) {
    SCOPED_TRACE(row.name);
    models.setModelState(row.state);
    // The message is set after the state, so a stale message (last row) meets a state that was
    // already calm.
    models.setErrorMessage(row.message);
    EXPECT_EQ(page.badge().state(), row.state);
    EXPECT_EQ(ModelStatusBadge::caption(page.badge().state()), QString::fromUtf8(row.caption));
    EXPECT_EQ(page.statusText().isVisible(), row.messageShown);
    // Only a shown message's text is compared, since what a hidden label holds is not part of the
    // rule.
    if (row.messageShown) {
      EXPECT_EQ(page.statusText().text(), row.message);
    }
    EXPECT_EQ(page.progressBar().isVisible(), row.barShown);
    if (row.barShown) {
      EXPECT_EQ(page.progressLabel().text(), QString::fromUtf8(row.barLabel));
    }
    EXPECT_EQ(page.picker().isEnabled(), row.pickerEnabled);
  }
}

TEST_F(ModelsViewTest, MessageIsBlueWhileBusyAndRedOnFailure) {
  ModelManager models(preferences, store);
  ModelsView page(models);
  page.show();
  // The same message is kept while only the state changes, so the colour can follow nothing but
  // the state: blue while loading, red once it is an error.
  models.setErrorMessage(QStringLiteral("Initializing model..."));
  models.setModelState(ModelState::loading);
  EXPECT_EQ(page.statusText().color(), murmel::ui::Colors::systemBlue());
  models.setModelState(ModelState::error);
  EXPECT_EQ(page.statusText().color(), murmel::ui::Colors::systemRed());
  EXPECT_EQ(ModelStatusBadge::color(ModelState::error), murmel::ui::Colors::systemRed());
  EXPECT_EQ(ModelStatusBadge::color(ModelState::ready), murmel::ui::Colors::systemGreen());
  EXPECT_EQ(ModelStatusBadge::color(ModelState::notDownloaded), murmel::ui::Colors::systemOrange());
}

TEST_F(ModelsViewTest, ProgressFollowsTheDownload) {
  ModelManager models(preferences, store);
  ModelsView page(models);
  // The page is not shown here; only the bar's value is read, which is the progress times 1000,
  // truncated: 0.25 gives 250, 1.0 gives 1000.
  models.setModelState(ModelState::downloading);
  for (double progress : {0.0, 0.25, 0.5, 1.0}) {
    models.setDownloadProgress(progress);
    EXPECT_EQ(page.progressBar().value(), static_cast<int>(progress * 1000));
  }
}

TEST_F(ModelsViewTest, TheBytesReceivedOfTheWholeDownloadStandBesideTheBar) {
  ModelManager models(preferences, store);
  ModelsView page(models);
  page.show();
  models.setModelState(ModelState::downloading);
  EXPECT_FALSE(page.downloadedBytes().isVisible()) << "nothing known yet";
  // Units are multiples of 1024: 1288490189 / 1073741824 is 1.2 GB, 2684354560 / 1073741824 is 2.5
  // GB, and 524288 / 1024 below is 512 KB.
  models.setDownloadedBytes(1288490189, 2684354560);
  EXPECT_TRUE(page.downloadedBytes().isVisible());
  EXPECT_EQ(page.downloadedBytes().text(), "1.2 GB of 2.5 GB");
  models.setDownloadedBytes(524288, 2684354560);
  EXPECT_EQ(page.downloadedBytes().text(), "512 KB of 2.5 GB");
  // The byte count is hidden in every state checked here, even though the last counts given are
  // still held by the manager.
  for (ModelState other : {ModelState::loading, ModelState::ready, ModelState::error}) {
    models.setModelState(other);
    EXPECT_FALSE(page.downloadedBytes().isVisible()) << static_cast<int>(other);
  }
}

TEST_F(ModelsViewTest, OnlyAModelThatIsNotOnDiskSaysItWillDownload) {
  ModelManager models(preferences, store);
  ModelsView page(models);
  page.show();
  // Each state with whether the note that the model will be downloaded should show; only
  // notDownloaded shows it.
  const std::pair<ModelState, bool> cases[] = {
      {ModelState::notDownloaded, true}, {ModelState::downloaded, false},
      {ModelState::downloading, false},  {ModelState::loading, false},
      {ModelState::ready, false},        {ModelState::error, false},
  };
  for (const auto& [state, shown] : cases) {
    models.setModelState(state);
    EXPECT_EQ(page.downloadNote().isVisible(), shown) << static_cast<int>(state);
  }
}

TEST_F(ModelsViewTest, InformationRowsDescribeTheSelectedVersion) {
  ModelManager models(preferences, store);
  ModelsView page(models);
  // With no choice stored, the page describes the v2 model; size and runtime read the same for
  // both versions.
  EXPECT_EQ(page.information("Model"), "Parakeet TDT 0.6B v2");
  EXPECT_EQ(page.information("Language"), "English Only");
  EXPECT_EQ(page.information("Size"), "~2.5 GB");
  EXPECT_EQ(page.information("Runtime"), "CPU");
  EXPECT_EQ(page.picker().currentText(), "V2 (English)");

  pickInMenu(page, ParakeetModelVersion::v3Multilingual);
  EXPECT_EQ(page.information("Model"), "Parakeet TDT 0.6B v3");
  EXPECT_EQ(page.information("Language"),
            "100+ Languages (including English, Russian, Spanish, etc.)");
  EXPECT_EQ(page.information("Size"), "~2.5 GB");
  EXPECT_EQ(page.information("Runtime"), "CPU");
}

TEST_F(ModelsViewTest, SwitchStoresTheChoiceAndChecksTheCache) {
  // Only v2 is in the scripted cache, so switching to v3 finds nothing on disk and switching back
  // finds the files.
  store.setCached(velnor::AsrModelVersion::v2, true);
  ModelManager models(preferences, store);
  models.setModelState(ModelState::ready);
  ModelsView page(models);
  // Baselines are taken after the manager and page are built, so only what the picks do is
  // counted.
  int writes = preferences.writeCount();
  size_t checks = store.checked.size();

  pickInMenu(page, ParakeetModelVersion::v3Multilingual);
  EXPECT_EQ(preferences.stringValue("selectedModelVersion"),
            QStringLiteral("V3 (Multilingual - 100+ Languages)"));
  // v3 is not cached, so the switch leaves it notDownloaded, and the page itself starts no
  // download.
  EXPECT_EQ(models.modelState(), ModelState::notDownloaded) << "no download starts from the page";
  EXPECT_EQ(store.checked.size(), checks + 1);
  EXPECT_EQ(ModelStatusBadge::caption(page.badge().state()), "Not Downloaded");
  EXPECT_EQ(store.downloadCalls, 0);

  pickInMenu(page, ParakeetModelVersion::v2);
  EXPECT_EQ(preferences.stringValue("selectedModelVersion"), QStringLiteral("V2 (English)"));
  // Back on v2 the cached files are found, but the state is downloaded rather than ready, since a
  // switch does not load them.
  EXPECT_EQ(models.modelState(), ModelState::downloaded);
  EXPECT_EQ(preferences.writeCount(), writes + 2);

  pickInMenu(page, ParakeetModelVersion::v2);
  EXPECT_EQ(preferences.writeCount(), writes + 2) << "the same item stores nothing";
  // Over the three picks both the writes and the cache checks rose by two, so picking the item
  // already chosen does neither.
  EXPECT_EQ(store.checked.size(), checks + 2);
}

TEST_F(ModelsViewTest, PickerIsHeldWhileADownloadOrLoadRuns) {
  ModelManager models(preferences, store);
  ModelsView page(models);
  page.show();
  // The same check runs for both busy states, with progress given as a download in flight would
  // have it.
  for (ModelState busy : {ModelState::downloading, ModelState::loading}) {
    models.setModelState(busy);
    models.setDownloadProgress(0.4);
    EXPECT_FALSE(page.picker().isEnabled());
    // A pick that still reaches the page (a menu opened before the load began) changes nothing.
    pickInMenu(page, ParakeetModelVersion::v3Multilingual);
    EXPECT_EQ(models.selectedModelVersion(), ParakeetModelVersion::v2);
    EXPECT_EQ(models.modelState(), busy);
    // The picker shows v2 again, so the index pickInMenu set was put back, and no choice was ever
    // stored.
    EXPECT_EQ(page.picker().currentText(), "V2 (English)");
    EXPECT_FALSE(preferences.contains("selectedModelVersion"));
  }
  // Leaving the busy state gives the picker back.
  models.setModelState(ModelState::ready);
  EXPECT_TRUE(page.picker().isEnabled());
}

TEST_F(ModelsViewTest, ScreenshotsOfThreeStates) {
  ModelManager models(preferences, store);
  ModelsView page(models);
  models.setModelState(ModelState::notDownloaded);
  // saveScreenshot returns an empty result when it saved nothing; each state must produce a
  // picture.
  EXPECT_FALSE(testsupport::saveScreenshot(page, "models/not-downloaded").isEmpty());
  models.setModelState(ModelState::downloading);
  models.setErrorMessage(QStringLiteral("Downloading model files..."));
  models.setDownloadProgress(0.42);
  models.setDownloadedBytes(1127428915, 2684354560);
  EXPECT_FALSE(testsupport::saveScreenshot(page, "models/downloading").isEmpty());
  models.setModelState(ModelState::ready);
  models.setErrorMessage({});
  // The status box gives back the room of the bar a few layout turns later.
  for (int turn = 0; turn < 10; ++turn) QCoreApplication::processEvents();
  EXPECT_FALSE(testsupport::saveScreenshot(page, "models/ready").isEmpty());
  models.setModelState(ModelState::error);
  models.setErrorMessage(QStringLiteral("Failed to load model: The weights file is damaged"));
  EXPECT_FALSE(testsupport::saveScreenshot(page, "models/error").isEmpty());
  // A checkpoint that arrived but cannot be imported: a long sentence of its own. The taller
  // text reaches the scroll area's content one layout level per turn of the event loop.
  models.setErrorMessage(QStringLiteral(
      "The downloaded model cannot be used: model_weights.ckpt holds the key "
      "\"ctc_decoder.decoder_layers.0.weight\", which a Parakeet TDT model does not have"));
  for (int turn = 0; turn < 10; ++turn) QCoreApplication::processEvents();
  // The label's height equals what its width needs, so the long message is neither cut off nor
  // given spare room.
  EXPECT_EQ(page.statusText().height(),
            page.statusText().heightForWidth(page.statusText().width()));
  EXPECT_FALSE(testsupport::saveScreenshot(page, "models/unusable").isEmpty());
}

}  // namespace

// For the whole program: the offscreen application lives until the process ends, and what
// fontconfig allocated for the fonts Qt looked up is still held then. It is not ours to free.
extern "C" const char* __lsan_default_suppressions() {
  // A LeakSanitizer suppression: leaks whose stack passes through this library are not reported.
  return "leak:libfontconfig.so\n";
}

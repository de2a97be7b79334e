// The settings page over the settings and the dictation testbed, and the real microphone, rule
// and volume objects:
// the page in the main window and in the settings window at once, each switch calling its
// operation, the floating-window row, the style cards, and screenshots for review.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

#include "Sources/Recognition/CustomVocabulary.h"
#include "Sources/Windows/Settings/MicrophoneSelectorRow.h"
#include "Sources/Windows/Settings/SettingsToggleRow.h"
#include "Sources/Windows/Settings/SettingsView.h"
#include "Sources/Windows/Settings/SettingsWindow.h"
#include "Sources/Windows/Settings/StyleCard.h"
#include "Sources/Windows/Settings/VocabularyRuleRow.h"
#include "Sources/Windows/Settings/VocabularySection.h"
#include "Sources/Windows/Settings/VolumeDimRow.h"
#include "Sources/Windows/UI/Animations.h"
#include "Sources/Windows/UI/DisclosureGroup.h"
#include "Sources/Windows/UI/LabeledGroup.h"
#include "Sources/Windows/UI/TextLabel.h"
#include "Sources/Windows/UI/ToggleSwitch.h"
#include "Tests/Support/App/DictationTestbed.h"
#include "Tests/Support/App/TestApplication.h"
#include "Tests/Support/App/WidgetScreenshot.h"

namespace {

using murmel::Settings;
using murmel::SettingsToggleRow;
using murmel::SettingsView;
using murmel::SettingsWindow;
using murmel::StyleCard;
using murmel::VoiceVisualizationStyle;

class SettingsViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::TestApplication::offscreen();
    murmel::ui::Animations::setEnabled(false);
    // Two devices, one of them built-in. refreshDevices makes the manager read this list before
    // the app launches.
    bed.inputDevices.devices = {{.id = 1,
                                 .uid = QStringLiteral("alsa_input.pci"),
                                 .name = QStringLiteral("Built-in Audio Analog Stereo"),
                                 .channelCount = 2,
                                 .isBuiltIn = true},
                                {.id = 7,
                                 .uid = QStringLiteral("alsa_input.usb-yeti"),
                                 .name = QStringLiteral("Yeti Stereo Microphone"),
                                 .channelCount = 2}};
    bed.microphones->refreshDevices();
    bed.launch();
    settings = &bed.settings();
    // Built over the same preferences as the testbed, so its rules live in the testbed's store.
    vocabulary.emplace(bed.preferences);
    // The page in the main window's detail column, and the separate settings window.
    mainPage.emplace(objects());
    mainPage->resize(620, 900);
    mainPage->show();
    // Built from the same objects as the main page, so both pages work over one settings object,
    // microphone manager, vocabulary and volume.
    window.emplace(objects());
    window->present();
  }

  // Each call makes a new set of references to the same shared objects. The two pages differ only
  // in their own widgets.
  SettingsView::Objects objects() {
    return {.settings = *settings,
            .micManager = *bed.microphones,
            .vocabulary = *vocabulary,
            .volume = bed.volume,
            .dictationKeyName = QStringLiteral("Dictate"),
            .dictation = &bed.appState()};
  }
  SettingsView& other() { return *window->settingsView(); }
  // Counts the log lines that contain the fragment, so a check for 1 also fails when a message is
  // logged twice.
  size_t logged(const std::string& fragment) const { return bed.log.matching(fragment).size(); }

  static void flip(SettingsToggleRow* row) { QTest::mouseClick(row->toggle(), Qt::LeftButton); }
  static bool shown(SettingsToggleRow* row) { return row->toggle()->isOn(); }
  // The style card test expects exactly one selected card per page.
  static int selectedCards(const SettingsView& page) {
    int count = 0;
    for (StyleCard* card : page.styleCards()) count += card->isSelected() ? 1 : 0;
    return count;
  }

  testsupport::DictationTestbed bed;
  Settings* settings = nullptr;
  std::optional<murmel::CustomVocabulary> vocabulary;
  std::optional<SettingsView> mainPage;
  std::optional<SettingsWindow> window;
};

TEST_F(SettingsViewTest, EachSwitchCallsItsOperationOnceAndBothPagesFollow) {
  // Turned on first because the floating-window row is hidden while live transcription is off, and
  // a hidden row cannot be clicked. The live transcription case below then flips it from on.
  flip(mainPage->liveTranscriptionRow());  // the floating-window row is shown from here on

  struct Case {
    const char* title;
    // row takes a page and returns that page's row, so one case serves both pages. value and
    // changed point at the setting's getter and its change signal.
    std::function<SettingsToggleRow*(const SettingsView&)> row;
    bool (Settings::*value)() const;
    void (Settings::*changed)(bool);
  };
  const std::vector<Case> cases = {
      {"Restore clipboard after pasting", &SettingsView::restoreClipboardRow,
       &Settings::restoreClipboard, &Settings::restoreClipboardChanged},
      {"Sound effects", &SettingsView::soundEffectsRow, &Settings::soundEffectsEnabled,
       &Settings::soundEffectsEnabledChanged},
      {"Show floating transcript window", &SettingsView::liveTranscriptWindowRow,
       &Settings::liveTranscriptWindowEnabled, &Settings::liveTranscriptWindowEnabledChanged},
      {"Live transcription", &SettingsView::liveTranscriptionRow,
       &Settings::liveTranscriptionEnabled, &Settings::liveTranscriptionEnabledChanged},
      {"Show icon in taskbar", &SettingsView::showInDockRow, &Settings::showInDock,
       &Settings::showInDockChanged},
      {"Launch at login", &SettingsView::launchAtLoginRow, &Settings::launchAtLogin,
       &Settings::launchAtLoginChanged},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.title);
    SettingsToggleRow* here = test.row(*mainPage);
    SettingsToggleRow* there = test.row(other());
    EXPECT_EQ(here->titleLabel()->text(), test.title);
    bool before = (settings->*test.value)();
    EXPECT_EQ(shown(here), before);

    // The spy counts each time the setting's operation ran.
    QSignalSpy changes(settings, test.changed);
    flip(here);
    EXPECT_EQ(changes.count(), 1) << "one call of its operation";
    EXPECT_EQ((settings->*test.value)(), !before);
    EXPECT_EQ(shown(here), !before);
    EXPECT_EQ(shown(there), !before) << "the settings window follows";

    // Flipping in the other page sends the value back to where it started, so each case leaves the
    // settings as it found them.
    flip(there);
    EXPECT_EQ(changes.count(), 2) << "and works the same way";
    EXPECT_EQ(shown(here), before);
  }
  // Across all cases, each of these lines was logged once. The login item saw a register and then
  // an unregister, one for each flip of that row.
  EXPECT_EQ(logged("Clipboard restore: OFF"), 1u);
  EXPECT_EQ(logged("Taskbar icon: VISIBLE"), 1u);
  EXPECT_EQ(bed.loginItem.calls, (std::vector<std::string>{"register", "unregister"}));
}

TEST_F(SettingsViewTest, LaunchAtLoginThatFailsShowsWhatTheSystemHas) {
  // The fake login item fails with this message on its next call.
  bed.loginItem.failure = QStringLiteral("the autostart folder is read-only");
  flip(mainPage->launchAtLoginRow());

  // There was one attempt to register and nothing after it.
  EXPECT_EQ(bed.loginItem.calls, std::vector<std::string>{"register"});
  EXPECT_EQ(logged("Launch at login failed: the autostart folder is read-only"), 1u);
  // The setting and both rows stay off, matching what the system has rather than the click.
  EXPECT_FALSE(settings->launchAtLogin());
  EXPECT_FALSE(shown(mainPage->launchAtLoginRow()));
  EXPECT_FALSE(shown(other().launchAtLoginRow()));
}

TEST_F(SettingsViewTest, FloatingWindowRowShowsOnlyWithLiveTranscription) {
  SettingsToggleRow* floating = mainPage->liveTranscriptWindowRow();
  // Hidden at the start, while live transcription is off.
  EXPECT_FALSE(floating->isVisible());

  flip(mainPage->liveTranscriptionRow());
  EXPECT_TRUE(settings->liveTranscriptionEnabled());
  EXPECT_TRUE(floating->isVisible());
  EXPECT_TRUE(other().liveTranscriptWindowRow()->isVisible());
  // A left contents margin of 16 sets the row in under its parent row.
  EXPECT_EQ(floating->contentsMargins().left(), 16) << "indented under live transcription";
  // Right under the live transcription row, with no divider between them.
  QLayout* rows = mainPage->dictationGroup()->content();
  // In the group's layout, the row sits at the index right after the live transcription row and is
  // the last item, so no other widget lies between or after them.
  EXPECT_EQ(rows->indexOf(floating), rows->indexOf(mainPage->liveTranscriptionRow()) + 1);
  EXPECT_EQ(rows->indexOf(floating), rows->count() - 1);

  // Turning it off from the settings window hides the main page's row as well.
  flip(other().liveTranscriptionRow());
  EXPECT_FALSE(floating->isVisible());
}

TEST_F(SettingsViewTest, StyleCardsSelectTheChosenStyleInBothPages) {
  ASSERT_EQ(mainPage->styleCards().size(), 3);
  EXPECT_EQ(mainPage->styleCards()[0]->style(), VoiceVisualizationStyle::arc);
  EXPECT_EQ(mainPage->styleCards()[1]->style(), VoiceVisualizationStyle::ring);
  EXPECT_EQ(mainPage->styleCards()[2]->style(), VoiceVisualizationStyle::trackpadVignette);
  // The first card, arc, is selected at the start.
  EXPECT_TRUE(mainPage->styleCards()[0]->isSelected());

  QTest::mouseClick(mainPage->styleCards()[2], Qt::LeftButton);
  EXPECT_EQ(settings->voiceVisualizationStyle(), VoiceVisualizationStyle::trackpadVignette);
  // The log line expected for this style change, built with the style's label.
  const std::string styleLine = "Voice visualization style: " +
                                label(VoiceVisualizationStyle::trackpadVignette).toStdString();
  EXPECT_EQ(logged(styleLine), 1u);
  for (const SettingsView* page : {&*mainPage, &other()}) {
    EXPECT_TRUE(page->styleCards()[2]->isSelected());
    // Exactly one card is selected per page, so the earlier choice lost its selection.
    EXPECT_EQ(selectedCards(*page), 1);
  }

  // The chosen card again: the style is set again and stays.
  QTest::mouseClick(other().styleCards()[2], Qt::LeftButton);
  // A second line shows the style was set again rather than skipped.
  EXPECT_EQ(logged(styleLine), 2u);
  EXPECT_TRUE(mainPage->styleCards()[2]->isSelected());

  // Cards of one row share its width, whatever their labels.
  EXPECT_NEAR(mainPage->styleCards()[0]->width(), mainPage->styleCards()[2]->width(), 1);
}

TEST_F(SettingsViewTest, PagesShareTheObjectsButNotTheirOwnViewState) {
  // A device picked in one page shows in the other.
  QComboBox* menu = mainPage->microphoneRow()->menu();
  // Emitting activated is what a user pick does. The other page's menu then shows the same device,
  // read from the shared manager.
  emit menu->activated(menu->findText(QStringLiteral("Yeti Stereo Microphone")));
  EXPECT_EQ(other().microphoneRow()->menu()->currentText(), "Yeti Stereo Microphone");

  // Each rule editor keeps its own open state.
  mainPage->vocabularySection()->disclosure()->setExpanded(true);
  // Expansion is each page's own state, so the other page's editor stays closed.
  EXPECT_FALSE(other().vocabularySection()->disclosure()->isExpanded());

  EXPECT_EQ(mainPage->recordingStyleGroup()->titleLabel()->text(), "Recording Style");
  EXPECT_EQ(mainPage->dictationGroup()->titleLabel()->text(), "Dictation");
  EXPECT_EQ(mainPage->appearanceGroup()->titleLabel()->text(), "Appearance");
}

TEST_F(SettingsViewTest, TickingARuleKeepsTheViewAndTheFocusWhereTheyAre) {
  // With the settings window hidden, the main page can become the active window, which the focus
  // checks need.
  window->hide();
  mainPage->vocabularySection()->disclosure()->setExpanded(true);
  // 500 high so the expanded rules overflow and the page scrolls. The assert below confirms there
  // was room to scroll to 150.
  mainPage->resize(620, 500);
  mainPage->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&*mainPage));
  QApplication::processEvents();
  QScrollBar* bar = mainPage->verticalScrollBar();
  bar->setValue(150);
  ASSERT_EQ(bar->value(), 150);

  // Looks a row up by rule id each time instead of keeping a pointer, so the checks hold even if
  // the section builds new row widgets after a change.
  auto rowOf = [&](const QUuid& id) -> murmel::VocabularyRuleRow* {
    for (auto* row : mainPage->vocabularySection()->rows()) {
      if (row->rule().id == id) return row;
    }
    return nullptr;
  };
  // A rule in sight, halfway down the view.
  murmel::VocabularyRuleRow* ticked = nullptr;
  // Takes the first row whose top lies more than 150 px below the top of the viewport.
  for (auto* row : mainPage->vocabularySection()->rows()) {
    QPoint inView = row->mapTo(mainPage->viewport(), QPoint(0, 0));
    if (inView.y() > 150) {
      ticked = row;
      break;
    }
  }
  ASSERT_NE(ticked, nullptr);
  const QUuid id = ticked->rule().id;

  QTest::mouseClick(ticked->checkBox(), Qt::LeftButton);
  QApplication::processEvents();
  ASSERT_NE(rowOf(id), nullptr);
  EXPECT_FALSE(rowOf(id)->rule().isEnabled);
  // The scroll position is unchanged after the tick.
  EXPECT_EQ(bar->value(), 150) << "the view stayed where it was";
  // The focus is on the checkbox of whichever row now holds the rule.
  EXPECT_EQ(QApplication::focusWidget(), rowOf(id)->checkBox()) << "the focus stays on the rule";

  // From the keyboard as well.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  QApplication::processEvents();
  // Space on the focused checkbox turned the rule back on.
  EXPECT_TRUE(rowOf(id)->rule().isEnabled);
  EXPECT_EQ(bar->value(), 150);
  EXPECT_EQ(QApplication::focusWidget(), rowOf(id)->checkBox());

  // A deleted rule hands the focus to the row that takes its place.
  int position = static_cast<int>(mainPage->vocabularySection()->rows().indexOf(rowOf(id)));
  rowOf(id)->deleteButton()->setFocus();
  // Space on the focused delete button deletes the rule.
  QTest::keyClick(rowOf(id)->deleteButton(), Qt::Key_Space);
  QApplication::processEvents();
  EXPECT_EQ(rowOf(id), nullptr);
  EXPECT_EQ(bar->value(), 150);
  // The row that took the deleted rule's index now holds the focus on its delete button. at()
  // needs a row at that index, so the ticked rule must not be the last one.
  EXPECT_EQ(QApplication::focusWidget(),
            mainPage->vocabularySection()->rows().at(position)->deleteButton());
}

TEST_F(SettingsViewTest, SettingsWindowStartsAtTheFirstControlAndQuitsWithCtrlQ) {
  // Both are hidden and the window presented again, so it opens afresh and its starting focus can
  // be checked.
  mainPage->hide();
  window->hide();
  int quits = 0;
  // setQuit takes the action that Ctrl+Q runs. Here it only counts the calls.
  window->setQuit([&quits] { ++quits; });
  window->present();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&*window));
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  // The first control is the chevron of the rule editor's disclosure.
  EXPECT_EQ(focused, other().vocabularySection()->disclosure()->chevron());
  EXPECT_EQ(other().verticalScrollBar()->value(), 0) << "the page starts at its top";

  // Sent to the focused widget, Ctrl+Q reaches the window and runs the quit action exactly once.
  QTest::keyClick(focused, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(quits, 1);
}

TEST_F(SettingsViewTest, PageIsNeverNarrowerThanItsContent) {
  mainPage->vocabularySection()->disclosure()->setExpanded(true);
  // The page is squeezed to the narrowest width it asks for, with the rules open.
  mainPage->resize(mainPage->minimumSizeHint().width(), 600);
  QApplication::processEvents();
  // The column scrolled inside the page. If it were narrower than its own minimum, content at the
  // right would be cut off.
  QWidget* column = mainPage->widget();
  EXPECT_GE(column->width(), column->minimumSizeHint().width()) << "nothing cut off at the right";
  EXPECT_GT(mainPage->minimumSizeHint().width(), 300);
  // The minimum height stays small because the page scrolls vertically instead of demanding room.
  EXPECT_LT(mainPage->minimumSizeHint().height(), 300) << "it scrolls up and down";
}

TEST_F(SettingsViewTest, ScreenshotsOfThePageInBothWindows) {
  // Every row in sight: live transcription on, the rules open, the built-in speakers mode.
  flip(mainPage->liveTranscriptionRow());
  // The rules are open so every row appears in the capture.
  mainPage->vocabularySection()->disclosure()->setExpanded(true);
  QSize page = mainPage->widget()->sizeHint();
  // The height is taken from the content's size hint, so the whole page fits in one screenshot.
  mainPage->resize(620, page.height());
  // A non-empty result means the screenshot was saved.
  EXPECT_FALSE(testsupport::saveScreenshot(*mainPage, "settings/settings-page").isEmpty());

  // The window is grown to its page's content height so nothing is cut off.
  window->resize(window->width(), other().widget()->sizeHint().height());
  EXPECT_FALSE(testsupport::saveScreenshot(*window, "settings/settings-window").isEmpty());
}

}  // namespace

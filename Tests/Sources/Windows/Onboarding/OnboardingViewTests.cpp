// The first-run guide: next and back, Return, the flag written once at the end, the style cards
// on the settings, the permission cards on the settings opener, and its pages' pictures.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <string>
#include <vector>

#include "Platform/Desktop/Opening/DesktopSettingsOpener.h"
#include "Platform/MainLoop/ManualMainLoop.h"
#include "Sources/Settings/Settings.h"
#include "Sources/Settings/VoiceVisualizationStyle.h"
#include "Sources/Triggers/MediaKeyMonitor.h"
#include "Sources/Windows/Onboarding/OnboardingView.h"
#include "Sources/Windows/Onboarding/PermissionCard.h"
#include "Sources/Windows/Onboarding/StepDots.h"
#include "Sources/Windows/Settings/StyleCard.h"
#include "Sources/Windows/UI/Animations.h"
#include "Sources/Windows/UI/Colors.h"
#include "Sources/Windows/UI/TextLabel.h"
#include "Tests/Support/App/DictationTestbed.h"
#include "Tests/Support/App/FakeKeyBackends.h"
#include "Tests/Support/App/InMemoryPreferences.h"
#include "Tests/Support/App/RecordingSettingsOpener.h"
#include "Tests/Support/App/TestApplication.h"
#include "Tests/Support/App/WidgetScreenshot.h"

namespace {

using murmel::OnboardingView;
using murmel::PermissionCard;
using murmel::StyleCard;
using murmel::VoiceVisualizationStyle;
using platform::SettingsPane;

// The settings' style as the guide sees it: a property with a signal, set through its write
// accessor.
class StyleState final : public QObject {
  Q_OBJECT
  Q_PROPERTY(murmel::VoiceVisualizationStyle voiceVisualizationStyle READ voiceVisualizationStyle
                 WRITE setVoiceVisualizationStyle NOTIFY voiceVisualizationStyleChanged)

 public:
  // The style the guide reads and writes through the property declared above; a guide given an
  // object without that property refuses it (see StateWithoutAStylePropertyIsRefused).
  VoiceVisualizationStyle voiceVisualizationStyle() const { return style_; }
  void setVoiceVisualizationStyle(VoiceVisualizationStyle style) {
    // Every write is counted, even one that repeats the current style, so a test can count card
    // clicks that change nothing.
    ++writes;
    // An unchanged style emits no signal, so the cards are not told about a change that did not
    // happen.
    if (style == style_) return;
    style_ = style;
    emit voiceVisualizationStyleChanged();
  }
  int writes = 0;

 signals:
  void voiceVisualizationStyleChanged();

 private:
  // Starts as arc, which is why the first card begins selected.
  VoiceVisualizationStyle style_ = VoiceVisualizationStyle::arc;
};

class OnboardingViewTest : public ::testing::Test {
 protected:
  // The guide is shown and events are processed, so the visibility checks in each test see the
  // laid-out first page.
  void SetUp() override {
    testsupport::TestApplication::offscreen();
    murmel::ui::Animations::setEnabled(false);
    guide.show();
    QApplication::processEvents();
  }

  template <typename T>
  QList<T*> onPage() const {
    // Searches only the page now shown, so cards of other pages are not counted.
    return guide.page()->findChildren<T*>();
  }

  // Return goes to the guide itself, not to a button, as a user's key would with the guide
  // focused.
  void pressReturn() { QTest::keyClick(&guide, Qt::Key_Return); }

  // The application before the guide's widgets.
  QApplication& app = testsupport::TestApplication::offscreen();
  // Members are built in declaration order, and the guide at the end refers to all of these, so
  // they must come before it.
  StyleState state;
  testsupport::InMemoryPreferences preferences;
  testsupport::RecordingSettingsOpener opener;
  // The dictation key's monitor over its doubles, not started: nothing known of the keyboards.
  platform::ManualMainLoop loop;
  // One journal shared by the three key doubles, so every call they receive lands in a single
  // list.
  std::vector<std::string> keyJournal;
  testsupport::FakeKeyGrab grab{keyJournal};
  testsupport::FakeKeyReader reader{keyJournal};
  testsupport::FakeInputAccess access{keyJournal};
  // The monitor is never started by the fixture; tests that need it running start it themselves.
  murmel::MediaKeyMonitor keyMonitor{loop, {.grab = grab, .reader = reader, .access = access}};
  OnboardingView guide{{.settings = state,
                        .preferences = preferences,
                        .desktopSettings = opener,
                        .keyMonitor = keyMonitor}};
};

TEST_F(OnboardingViewTest, StartsOnTheWelcomePageWithItsDotAndNoBack) {
  EXPECT_EQ(guide.currentStep(), 0);
  EXPECT_EQ(guide.page()->objectName(), "welcomeStep");
  EXPECT_EQ(guide.dots().current(), 0);
  EXPECT_FALSE(guide.backButton().isVisible());
  EXPECT_EQ(guide.forwardButton().text(), "Continue");
  // The forward button's right edge lies within 60 pixels of the guide's right side.
  EXPECT_GT(guide.forwardButton().geometry().right(), guide.width() - 60)
      << "the forward button stays at the right end";
  EXPECT_EQ(guide.size(), QSize(540, 480));
}

TEST_F(OnboardingViewTest, ContinueAndBackWalkThroughThePages) {
  struct Step {
    const char* page;
    bool back;
    const char* forward;
  };
  // Each step's page name, whether Back shows, and the forward button's text; only the last page
  // reads "Get Started".
  const Step steps[] = {{"welcomeStep", false, "Continue"},
                        {"permissionsStep", true, "Continue"},
                        {"recordingStyleStep", true, "Continue"},
                        {"readyStep", true, "Get Started"}};
  for (int index = 0; index < 4; ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(guide.page()->objectName(), steps[index].page);
    EXPECT_EQ(guide.backButton().isVisible(), steps[index].back);
    EXPECT_EQ(guide.forwardButton().text(), steps[index].forward);
    EXPECT_EQ(guide.dots().current(), index);
    // Forward is clicked only before the last page, since on the last page it would finish the
    // guide.
    if (index < 3) QTest::mouseClick(&guide.forwardButton(), Qt::LeftButton);
  }
  // Three Back clicks return from step 3 to step 0, one step each.
  for (int index = 3; index > 0; --index) {
    QTest::mouseClick(&guide.backButton(), Qt::LeftButton);
    EXPECT_EQ(guide.currentStep(), index - 1);
  }
  EXPECT_FALSE(guide.backButton().isVisible());
  // Walking to the last page and back does not finish the guide, so the flag is never written.
  EXPECT_FALSE(preferences.contains("hasCompletedOnboarding"));
}

// Steps taken faster than the pages slide (Return pressed three times at once) leave only the
// page of the last step, in its place, not the pages passed half-way.
TEST_F(OnboardingViewTest, StepsTakenDuringATransitionLeaveOnlyTheLastPage) {
  // Animations are on only in this test, so the three presses arrive while pages are still
  // sliding.
  murmel::ui::Animations::setEnabled(true);
  for (int press = 0; press < 3; ++press) pressReturn();
  // Lists the visible widgets whose object name ends in "Step", i.e. the pages on screen.
  auto pages = [&] {
    QStringList shown;
    for (QWidget* widget : guide.findChildren<QWidget*>(QRegularExpression("Step$"))) {
      if (widget->isVisible()) shown << widget->objectName();
    }
    return shown;
  };
  // Waits up to five seconds for the slides to end with just the ready page left.
  EXPECT_TRUE(QTest::qWaitFor([&] { return pages() == QStringList{"readyStep"}; }, 5000))
      << pages().join(", ").toStdString();
  // The last page sits at its resting place with no graphics effect left over from a slide.
  EXPECT_EQ(guide.page()->pos(), QPoint(0, 0));
  EXPECT_EQ(guide.page()->graphicsEffect(), nullptr);
  // The switch is set on the class, not the guide, so it is turned off again for the tests that
  // follow.
  murmel::ui::Animations::setEnabled(false);
}

TEST_F(OnboardingViewTest, ReturnWalksOnAndFinishesTheGuideOnce) {
  QSignalSpy completed(&guide, &OnboardingView::completed);
  // Presses one to three move to steps 1, 2 and 3; none finishes the guide.
  for (int press = 1; press <= 3; ++press) {
    pressReturn();
    EXPECT_EQ(guide.currentStep(), press);
  }
  EXPECT_EQ(completed.count(), 0);
  // The fourth press is on the last page, so it finishes the guide and writes the flag.
  pressReturn();
  EXPECT_EQ(completed.count(), 1);
  EXPECT_EQ(preferences.boolValue("hasCompletedOnboarding"), true);
  int writes = preferences.writeCount();

  // A further Return and a click after the end neither signal again nor write again.
  pressReturn();
  QTest::mouseClick(&guide.forwardButton(), Qt::LeftButton);
  EXPECT_EQ(completed.count(), 1);
  EXPECT_EQ(preferences.writeCount(), writes) << "the flag is written once";
}

TEST_F(OnboardingViewTest, StyleCardsSetTheApplicationStateAndFollowIt) {
  // Two steps forward reach the recording style page.
  guide.goForward();
  guide.goForward();
  QList<StyleCard*> cards = onPage<StyleCard>();
  ASSERT_EQ(cards.size(), 3);
  EXPECT_EQ(cards[0]->style(), VoiceVisualizationStyle::arc);
  EXPECT_EQ(cards[1]->style(), VoiceVisualizationStyle::ring);
  EXPECT_EQ(cards[2]->style(), VoiceVisualizationStyle::trackpadVignette);
  // Whether the label starting with "Recommended" is visible; false if no such label exists.
  auto recommendation = [&] {
    for (QLabel* label : guide.page()->findChildren<QLabel*>()) {
      if (label->text().startsWith("Recommended")) return label->isVisible();
    }
    return false;
  };
  EXPECT_TRUE(cards[0]->isSelected());
  EXPECT_TRUE(recommendation());
  // The caption is in gold's hue, and it reads on the light page.
  int captions = 0;
  for (auto* label : guide.page()->findChildren<murmel::ui::TextLabel*>()) {
    if (!label->text().startsWith("Recommended")) continue;
    ++captions;
    // A contrast ratio of at least 4.5 against the page behind it, the usual threshold for
    // readable body text.
    EXPECT_GE(murmel::ui::Colors::contrastRatio(label->color(), guide.captionBackground()), 4.5);
    EXPECT_NEAR(label->color().hslHueF(), murmel::ui::Colors::gold().hslHueF(), 0.01);
  }
  EXPECT_EQ(captions, 1);

  // Clicked at (3, 3), near the card's corner, so the whole card and not only its centre takes the
  // click.
  QTest::mouseClick(cards[1], Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_EQ(state.voiceVisualizationStyle(), VoiceVisualizationStyle::ring);
  EXPECT_TRUE(cards[1]->isSelected());
  EXPECT_FALSE(cards[0]->isSelected());
  EXPECT_FALSE(recommendation());

  // A change made elsewhere (the settings page) shows here too.
  state.setVoiceVisualizationStyle(VoiceVisualizationStyle::trackpadVignette);
  EXPECT_TRUE(cards[2]->isSelected());

  QTest::mouseClick(cards[0], Qt::LeftButton);
  EXPECT_TRUE(recommendation());
  // Three writes: the click on ring, the direct set to trackpadVignette, and the click on arc.
  EXPECT_EQ(state.writes, 3);

  // The choice stays when the guide goes back.
  guide.goBack();
  // Going back leaves the chosen style as it was.
  EXPECT_EQ(state.voiceVisualizationStyle(), VoiceVisualizationStyle::arc);
}

TEST_F(OnboardingViewTest, PermissionCardsOpenTheirPaneOrSayWhatToDo) {
  // One step forward reaches the permissions page.
  guide.goForward();
  QList<PermissionCard*> cards = onPage<PermissionCard>();
  ASSERT_EQ(cards.size(), 3);
  std::vector<SettingsPane> expected{SettingsPane::accessibility, SettingsPane::inputDevices,
                                     SettingsPane::microphone};
  // While the opener succeeds, each card opens its own pane in card order and no note comes up.
  for (PermissionCard* card : cards) QTest::mouseClick(&card->openButton(), Qt::LeftButton);
  EXPECT_EQ(opener.opened, expected);
  EXPECT_TRUE(guide.findChildren<QMessageBox*>().isEmpty());

  // With the opener failing, the input devices card explains what to do instead.
  opener.opens = false;
  QTest::mouseClick(&cards[1]->openButton(), Qt::LeftButton);
  QList<QMessageBox*> notes = guide.findChildren<QMessageBox*>();
  ASSERT_EQ(notes.size(), 1);
  EXPECT_TRUE(notes[0]->text().contains("\"input\" group"));
  EXPECT_TRUE(notes[0]->text().contains("log out and back in"));
  // The note is closed so it does not outlive the test.
  notes[0]->close();
}

// The page points to its own cards and to the input group, not to a section of the settings that
// does not exist.
TEST_F(OnboardingViewTest, PermissionsPageSaysHowToGrantThemOnLinux) {
  // The permissions page's texts are gathered to check its instructions.
  guide.goForward();
  QStringList texts;
  for (auto* label : onPage<murmel::ui::TextLabel>()) texts.append(label->text());
  EXPECT_TRUE(
      texts.contains("murmel needs a few permissions to work.\n"
                     "Grant each one below; input devices need the \"input\" group."))
      << texts.join(" | ").toStdString();
  // No text sends the user to "Settings".
  EXPECT_FALSE(texts.join(" ").contains("in Settings"));
}

TEST_F(OnboardingViewTest, StateWithoutAStylePropertyIsRefused) {
  QObject plain;
  // A plain QObject has no style property, so building the guide over it throws.
  EXPECT_THROW(OnboardingView({.settings = plain,
                               .preferences = preferences,
                               .desktopSettings = opener,
                               .keyMonitor = keyMonitor}),
               std::invalid_argument);
}

// The program hands the guide its real settings: a card chosen sets their style, and a change
// made elsewhere shows on the cards.
TEST_F(OnboardingViewTest, GuideOverTheSettingsSetsAndFollowsItsStyle) {
  // A launched testbed provides the program's real Settings in place of the StyleState double.
  testsupport::DictationTestbed bed;
  bed.launch();
  murmel::Settings& settings = bed.settings();
  OnboardingView onState({.settings = settings,
                          .preferences = preferences,
                          .desktopSettings = opener,
                          .keyMonitor = keyMonitor});
  onState.goForward();
  onState.goForward();
  QList<StyleCard*> cards = onState.page()->findChildren<StyleCard*>();
  ASSERT_EQ(cards.size(), 3);
  // A click on the second card sets the real settings to ring, and a change made on the settings
  // then selects the matching card.
  QTest::mouseClick(cards[1], Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_EQ(settings.voiceVisualizationStyle(), VoiceVisualizationStyle::ring);
  settings.setVoiceVisualizationStyle(VoiceVisualizationStyle::arc);
  EXPECT_TRUE(cards[0]->isSelected());
  EXPECT_FALSE(cards[1]->isSelected());
}

// The texts of a page, top to bottom.
std::vector<std::string> textsOn(QWidget* page) {
  // Pairs each label's top, measured on the page, with its text; labels explicitly hidden are
  // skipped.
  std::vector<std::pair<int, std::string>> placed;
  for (auto* label : page->findChildren<murmel::ui::TextLabel*>()) {
    // isHidden rather than isVisible, so texts can be read from a guide that was never shown.
    if (label->isHidden()) continue;
    placed.emplace_back(label->mapTo(page, QPoint(0, 0)).y(), label->text().toStdString());
  }
  // stable_sort keeps findChildren's order for labels at the same height.
  std::stable_sort(placed.begin(), placed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> texts;
  for (const auto& [y, text] : placed) texts.push_back(text);
  return texts;
}

constexpr const char* kPressTip =
    "Press the dictation key (\U0001F399 on your keyboard) to start and stop recording.";
constexpr const char* kMissingTip =
    "No keyboard here has the Dictate key. Choose one it has: put MURMEL_DICTATION_KEY=KEY_F9 (a "
    "kernel key name) in ~/.config/environment.d/murmel.conf and log in again.";
constexpr const char* kProblem =
    "MURMEL_DICTATION_KEY=\"F9\" is not a kernel key name (such as KEY_F9); using KEY_DICTATE";

// The last page says "You're all set" only while a keyboard has the key (or nothing is known of
// the keyboards); else what to do, with the key named wrongly in the environment if it was.
TEST_F(OnboardingViewTest, LastPageSaysWhatToDoWhenNoKeyboardHasTheKey) {
  // A row gives whether the monitor runs, how many keyboards the reader reports, any environment
  // problem, and the expected header and key tip.
  struct Case {
    const char* name;
    bool monitorRuns;
    size_t keyboards;
    const char* problem;
    std::vector<std::string> header;
    std::string keyTip;
  };
  const std::vector<std::string> allSet{"You're all set", "murmel is ready to use."};
  const std::vector<std::string> chooseKey{
      "Choose a dictation key", "murmel is ready to use with the Record button on its Home page."};
  const Case cases[] = {
      {"a keyboard has it", true, 1, "", allSet, kPressTip},
      {"nothing known of the keyboards", false, 0, "", allSet, kPressTip},
      {"no keyboard has it", true, 0, "", chooseKey, kMissingTip},
      {"no keyboard has the default key put in place of a wrong name", true, 0, kProblem, chooseKey,
       std::string(kProblem) + ". " + kMissingTip},
      {"a keyboard has the default key put in place of a wrong name", true, 1, kProblem, allSet,
       std::string(kProblem) + ". " + kPressTip},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // Stopped first so each row starts from a monitor that is not running.
    keyMonitor.stop();
    access.granted = true;
    grab.refuse = true;
    // Only the keyboard count differs between rows; the other doubles are set alike each time.
    reader.status = {.devices = row.keyboards, .hotplug = true};
    // The row where nothing is known of the keyboards leaves the monitor stopped.
    if (row.monitorRuns) keyMonitor.start();
    // A new guide per row, so its last page is built from that row's monitor and key facts.
    OnboardingView last({.settings = state,
                         .preferences = preferences,
                         .desktopSettings = opener,
                         .keyMonitor = keyMonitor,
                         .keyFacts = {.keyName = "Dictate", .environmentProblem = row.problem}});
    for (int step = 0; step < 3; ++step) last.goForward();
    std::vector<std::string> texts = textsOn(last.page());
    // The first two texts are the header, the third the "Dictation key" heading, the fourth the
    // tip; for example, the fourth row expects kProblem, then ". ", then kMissingTip.
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 2), row.header);
    EXPECT_EQ(texts[2], "Dictation key");
    EXPECT_EQ(texts[3], row.keyTip);
  }
}

// A keyboard with the key plugged in while the last page shows turns it into "You're all set",
// and back when it goes.
TEST_F(OnboardingViewTest, LastPageFollowsKeyboardsPluggedInAndOut) {
  access.granted = true;
  grab.refuse = true;
  reader.status = {.devices = 0, .hotplug = true};
  // Started with no keyboard reported, so the last page starts out telling the user to choose a
  // key.
  keyMonitor.start();
  OnboardingView last({.settings = state,
                       .preferences = preferences,
                       .desktopSettings = opener,
                       .keyMonitor = keyMonitor,
                       .keyFacts = {.keyName = "Dictate"}});
  last.show();
  for (int step = 0; step < 3; ++step) last.goForward();
  EXPECT_EQ(textsOn(last.page()).front(), "Choose a dictation key");
  EXPECT_FALSE(
      testsupport::saveScreenshot(last, QStringLiteral("onboarding/ready-without-key")).isEmpty());
  // A keyboard appearing while the last page shows turns it into "You're all set" at once, and its
  // going turns it back.
  reader.changeDevices(1);
  EXPECT_EQ(textsOn(last.page()).front(), "You're all set");
  EXPECT_EQ(textsOn(last.page())[3], kPressTip);
  reader.changeDevices(0);
  EXPECT_EQ(textsOn(last.page()).front(), "Choose a dictation key");
  // Every word of the advice fits on the guide's fixed page.
  for (auto* label : last.page()->findChildren<murmel::ui::TextLabel*>()) {
    // Each label's rectangle, in the guide's coordinates, must lie inside the guide.
    QRect shown = QRect(label->mapTo(&last, QPoint(0, 0)), label->size());
    EXPECT_TRUE(last.rect().contains(shown)) << label->text().toStdString();
    // Each label is at least as tall as its text needs at its width, so no line is cut off.
    EXPECT_GE(label->height(), label->heightForWidth(label->width()))
        << label->text().toStdString();
  }
  // A keyboard that appears while another page shows is not followed then, but the last page
  // reflects it when shown again.
  last.goBack();
  reader.changeDevices(1);  // no page of it is shown: nothing to follow
  last.goForward();
  EXPECT_EQ(textsOn(last.page()).front(), "You're all set");
}

TEST_F(OnboardingViewTest, ScreenshotOfEachPage) {
  const char* names[] = {"welcome", "permissions", "recording-style", "ready"};
  // One picture per page, stepping forward after each.
  for (const char* name : names) {
    EXPECT_FALSE(
        testsupport::saveScreenshot(guide, QStringLiteral("onboarding/%1").arg(name)).isEmpty());
    guide.goForward();
  }
}

TEST(DesktopSettingsOpenerTest, ChoosesTheDesktopsOwnSettingsProgram) {
  using platform::DesktopSettingsOpener;
  using platform::SettingsCommand;
  auto everything = [](const QString&) { return true; };
  auto nothing = [](const QString&) { return false; };
  auto onlyMixer = [](const QString& program) { return program == "pavucontrol"; };
  struct Case {
    const char* desktop;
    SettingsPane pane;
    std::function<bool(const QString&)> installed;
    std::optional<SettingsCommand> command;
  };
  // Desktop name, pane, installed programs and the expected command; no command where the desktop
  // is empty or unknown, nothing is installed, or the pane has no program.
  const Case cases[] = {
      {"ubuntu:GNOME", SettingsPane::accessibility, everything,
       SettingsCommand{"gnome-control-center", {"universal-access"}}},
      {"GNOME", SettingsPane::microphone, everything,
       SettingsCommand{"gnome-control-center", {"sound"}}},
      {"KDE", SettingsPane::accessibility, everything,
       SettingsCommand{"systemsettings", {"kcm_access"}}},
      {"XFCE", SettingsPane::microphone, everything, SettingsCommand{"pavucontrol", {"--tab=4"}}},
      {"GNOME", SettingsPane::microphone, onlyMixer, SettingsCommand{"pavucontrol", {"--tab=4"}}},
      {"GNOME", SettingsPane::inputDevices, everything, std::nullopt},
      {"", SettingsPane::accessibility, everything, std::nullopt},
      {"GNOME", SettingsPane::accessibility, nothing, std::nullopt},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(std::string(row.desktop) + " " + std::to_string(static_cast<int>(row.pane)));
    // Fifth row: GNOME's own program is missing, so the microphone falls back to pavucontrol on
    // its fourth tab.
    EXPECT_EQ(DesktopSettingsOpener::commandFor(row.pane, row.desktop, row.installed), row.command);
  }

  std::vector<SettingsCommand> started;
  // The launcher records each command it is given and reports success.
  DesktopSettingsOpener opener("GNOME", everything, [&](const SettingsCommand& command) {
    started.push_back(command);
    return true;
  });
  EXPECT_TRUE(opener.open(SettingsPane::accessibility));
  // The input devices pane has no command on GNOME, so open reports false and launches nothing;
  // only one command was started.
  EXPECT_FALSE(opener.open(SettingsPane::inputDevices));
  EXPECT_EQ(started.size(), 1u);
}

}  // namespace

#include "OnboardingViewTests.moc"

// For the whole program: the offscreen application lives until the process ends, and what
// fontconfig allocated for the fonts Qt looked up is still held then. It is not ours to free.
extern "C" const char* __lsan_default_suppressions() {
  // A LeakSanitizer suppression: leaks whose stack passes through this library are not reported.
  return "leak:libfontconfig.so\n";
}

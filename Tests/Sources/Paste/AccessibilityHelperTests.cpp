/*
 * Checks AccessibilityHelper. It turns focused-element geometry into a y-up caret point, tells
 * terminals by window class or by accessible role, and picks Ctrl+V, Ctrl+Shift+V or Shift+Insert
 * for the paste. The keys go through a KeyEventPoster into RecordingSyntheticKeys over the manual
 * loop, so posting takes loop time. For Shift+Insert the primary selection is lent, and the tests
 * refuse a paste when murmel's own window has the focus or no keys can be sent. Each helper() call
 * builds a new helper on the fixture's fakes, so the fakes are set before the paste.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Sources/Paste/AccessibilityHelper.h"
#include "Tests/Support/App/CapturedConsole.h"
#include "Tests/Support/App/FakeActiveWindow.h"
#include "Tests/Support/App/FakeFocusedElement.h"
#include "Tests/Support/App/FakeScreens.h"
#include "Tests/Support/App/InMemoryClipboard.h"
#include "Tests/Support/App/ManualLoopFixture.h"
#include "Tests/Support/App/RecordingSyntheticKeys.h"

namespace {

using murmel::AccessibilityHelper;
using platform::FocusedElementGeometry;
using platform::PasteShortcut;
using platform::SyntheticKey;

// NaN coordinates must make a caret or frame count as unusable.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Its height, 800, is what y is flipped against in the parameterized cases.
const QRectF screen(0, 0, 1280, 800);

struct CaretCase {
  const char* name;
  std::optional<QRectF> caret;
  std::optional<QRectF> frame;
  std::optional<QRectF> firstScreen;
  // nullopt means no point may be produced.
  std::optional<QPointF> expected;
};

class CaretRulesTest : public ::testing::TestWithParam<CaretCase> {};

TEST_P(CaretRulesTest, GivesTheBottomLeftCornerInYUpCoordinates) {
  const auto& c = GetParam();
  auto point = AccessibilityHelper::caretPoint(
      FocusedElementGeometry{.caret = c.caret, .frame = c.frame}, c.firstScreen);
  ASSERT_EQ(point.has_value(), c.expected.has_value());
  if (point) {
    EXPECT_EQ(*point, *c.expected);
  }
}

// Flipped: 800 - (200 + 30) = 570. A caret at y 200, 14 high, gives 800 - 214 = 586.
const QRectF field(100, 200, 300, 30);  // its bottom-left: (100, 570)
const std::optional<QPointF> fieldCorner = QPointF(100, 570);

// A zero-height or negative-width caret, or one with NaN, falls back to the field's corner. x =
// -10000 is rejected but -9999.5 is kept, so the bound is strictly above -10000. A frame over 100
// high gives (100 + 8, 800 - (200 + 20)) = (108, 580), while one exactly 100 high gives its own
// corner, 800 - 300 = 500. Without a first screen no point exists; with a 982-high screen the
// caret gives 982 - 214 = 768.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaretRulesTest,
    ::testing::Values(
        CaretCase{"caret", QRectF(128, 200, 4, 14), field, screen, QPointF(128, 586)},
        // An insertion point has no width; it counts.
        CaretCase{"zeroWidthCaret", QRectF(128, 200, 0, 14), field, screen, QPointF(128, 586)},
        CaretCase{"zeroHeightCaret", QRectF(128, 200, 4, 0), field, screen, fieldCorner},
        CaretCase{"negativeWidthCaret", QRectF(128, 200, -1, 14), field, screen, fieldCorner},
        CaretCase{"caretAtMinus10000", QRectF(-10000, 200, 4, 14), field, screen, fieldCorner},
        CaretCase{"caretJustRightOfMinus10000", QRectF(-9999.5, 200, 4, 14), field, screen,
                  QPointF(-9999.5, 586)},
        CaretCase{"caretWithNaNX", QRectF(nan, 200, 4, 14), field, screen, fieldCorner},
        CaretCase{"caretWithNaNHeight", QRectF(128, 200, 4, nan), field, screen, fieldCorner},
        CaretCase{"caretWithNaNY", QRectF(128, nan, 4, 14), field, screen, fieldCorner},
        CaretCase{"noCaret", std::nullopt, field, screen, fieldCorner},
        // A tall element is read as a 20-high line 8 in from its left edge.
        CaretCase{"frame101Tall", std::nullopt, QRectF(100, 200, 300, 101), screen,
                  QPointF(108, 580)},
        CaretCase{"frame100Tall", std::nullopt, QRectF(100, 200, 300, 100), screen,
                  QPointF(100, 500)},
        CaretCase{"frameWithNaN", std::nullopt, QRectF(100, nan, 300, 30), screen, std::nullopt},
        CaretCase{"nothing", std::nullopt, std::nullopt, screen, std::nullopt},
        CaretCase{"noScreens", QRectF(128, 200, 4, 14), field, std::nullopt, std::nullopt},
        CaretCase{"noScreensFrameOnly", std::nullopt, field, std::nullopt, std::nullopt},
        // The flip is against the first screen's height.
        CaretCase{"tallerFirstScreen", QRectF(128, 200, 4, 14), field, QRectF(0, 0, 1512, 982),
                  QPointF(128, 768)}),
    [](const auto& info) { return std::string(info.param.name); });

class AccessibilityHelperTest : public testsupport::ManualLoopTest {
 protected:
  // One screen matching `screen`, so the main-screen flip in the last test starts against 800.
  AccessibilityHelperTest() { screens.add(screen.toRect()); }

  // An empty noPasteKeys lets keys go out; a non-empty one is the reason quoted when Ctrl+V cannot
  // be sent. The focus lambda reads the field when called, so tests set it before pasting.
  AccessibilityHelper helper(std::string noPasteKeys = {}) {
    return AccessibilityHelper({.keys = poster,
                                .focusedElement = focused,
                                .screens = screens,
                                .noPasteKeys = std::move(noPasteKeys),
                                .activeWindow = &windows,
                                .primarySelection = &primary,
                                .loop = &loop,
                                .ownWindowHasFocus = [this] { return ownWindowFocused; }});
  }

  // The keys posted from the nth on, in order, as (key, down).
  std::vector<std::pair<SyntheticKey, bool>> postedKeys(size_t from = 0) const {
    std::vector<std::pair<SyntheticKey, bool>> posted;
    // Each recorded entry's first member carries the key and its direction; the second member is
    // not compared.
    for (size_t i = from; i < keys.posted().size(); ++i) {
      posted.emplace_back(keys.posted()[i].first.key, keys.posted()[i].first.down);
    }
    return posted;
  }

  // A window of that class in front.
  void focusWindowOfClass(std::vector<std::string> classNames) {
    // The same id and pid every time, so each call reopens one window with new class names.
    platform::WindowRef window{.id = 0x400001, .pid = 4242};
    windows.open(window, std::move(classNames));
    windows.setActive(window);
  }

  testsupport::CapturedConsole console;
  testsupport::RecordingSyntheticKeys keys{loop};
  platform::KeyEventPoster poster{keys, loop};
  testsupport::FakeFocusedElement focused;
  testsupport::FakeScreens screens;
  testsupport::FakeActiveWindow windows;
  testsupport::InMemoryClipboard primary;
  bool ownWindowFocused = false;
};

TEST_F(AccessibilityHelperTest, PastesWithCtrlVOnX11) {
  auto accessibility = helper();
  auto paste = accessibility.pasteText("text");
  loop.advance(0.1);
  ASSERT_TRUE(paste.isDone());
  EXPECT_TRUE(paste.await_resume());
  // Control down, V down, V up, Control up, all posted within 0.1 s of loop time.
  EXPECT_EQ(keys.posted().size(), 4u);
  EXPECT_TRUE(primary.written().empty());  // the primary selection is left alone
}

// Either class name may match, in any letter case, but only whole names. The xterm family gets
// Shift+Insert, other listed terminals get Ctrl+Shift+V, and no match or no names gives nullopt.
TEST(TerminalShortcutTest, TellsTerminalsByEitherClassNameInAnyLetterCase) {
  struct Case {
    std::vector<std::string> classNames;
    std::optional<PasteShortcut> expected;
  };
  const Case cases[] = {
      {{"xterm", "XTerm"}, PasteShortcut::shiftInsert},
      {{"uxterm", "UXTerm"}, PasteShortcut::shiftInsert},
      {{"urxvt", "URxvt"}, PasteShortcut::shiftInsert},
      {{"gnome-terminal-server", "Gnome-terminal"}, PasteShortcut::ctrlShiftV},
      {{"konsole", "konsole"}, PasteShortcut::ctrlShiftV},
      {{"xfce4-terminal", "Xfce4-terminal"}, PasteShortcut::ctrlShiftV},
      {{"Alacritty", "Alacritty"}, PasteShortcut::ctrlShiftV},
      {{"kitty", "kitty"}, PasteShortcut::ctrlShiftV},
      {{"tilix", "Tilix"}, PasteShortcut::ctrlShiftV},
      {{"terminator", "Terminator"}, PasteShortcut::ctrlShiftV},
      {{"st-256color", "St"}, PasteShortcut::ctrlShiftV},
      {{"org.wezfurlong.wezterm", "org.wezfurlong.wezterm"}, PasteShortcut::ctrlShiftV},
      // A terminal started under a name of its own still gives its class.
      {{"work-shell", "XTerm"}, PasteShortcut::shiftInsert},
      {{"Navigator", "firefox"}, std::nullopt},
      {{"gedit", "Gedit"}, std::nullopt},
      // Only whole names count.
      {{"xterminal", "Xterminal"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Traces by the last class name, the one with the capital letter for most entries.
    SCOPED_TRACE(c.classNames.empty() ? "(no class)" : c.classNames.back());
    EXPECT_EQ(AccessibilityHelper::terminalShortcut(c.classNames), c.expected);
  }
}

TEST_F(AccessibilityHelperTest, PressesTheFocusedTerminalsOwnPasteKeys) {
  struct Case {
    const char* name;
    std::vector<std::string> classNames;
    bool terminalRole;
    std::vector<std::pair<SyntheticKey, bool>> keys;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"text editor",
       {"gedit", "Gedit"},
       false,
       {{SyntheticKey::control, true},
        {SyntheticKey::v, true},
        {SyntheticKey::v, false},
        {SyntheticKey::control, false}},
       {"⌨️  Simulating Ctrl+V paste...", "✅ Ctrl+V sequence posted (4 events)"}},
      {"terminal told by its class",
       {"kitty", "kitty"},
       false,
       {{SyntheticKey::control, true},
        {SyntheticKey::shift, true},
        {SyntheticKey::v, true},
        {SyntheticKey::v, false},
        {SyntheticKey::shift, false},
        {SyntheticKey::control, false}},
       {"⌨️  Simulating Ctrl+Shift+V paste...", "✅ Ctrl+Shift+V sequence posted (6 events)"}},
      {"terminal told by its accessible role",
       {"some-terminal", "Some-terminal"},
       true,
       {{SyntheticKey::control, true},
        {SyntheticKey::shift, true},
        {SyntheticKey::v, true},
        {SyntheticKey::v, false},
        {SyntheticKey::shift, false},
        {SyntheticKey::control, false}},
       {"⌨️  Simulating Ctrl+Shift+V paste...", "✅ Ctrl+Shift+V sequence posted (6 events)"}},
      {"xterm",
       {"xterm", "XTerm"},
       false,
       {{SyntheticKey::shift, true},
        {SyntheticKey::insert, true},
        {SyntheticKey::insert, false},
        {SyntheticKey::shift, false}},
       {"⌨️  Simulating Shift+Insert paste...", "✅ Shift+Insert sequence posted (4 events)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The record grows across cases, so only keys posted from here on belong to this case.
    const size_t before = keys.posted().size();
    console.clear();
    focusWindowOfClass(c.classNames);
    // An accessible terminal role alone is enough for Ctrl+Shift+V, as the "some-terminal" case
    // shows.
    focused.setTerminal(c.terminalRole);
    auto accessibility = helper();
    auto paste = accessibility.pasteText("dictated");
    loop.advance(3);  // and past the primary selection's wait for the terminal's fetch
    ASSERT_TRUE(paste.isDone());
    EXPECT_TRUE(paste.await_resume());
    EXPECT_EQ(postedKeys(before), c.keys);
    EXPECT_EQ(console.outLines(), c.lines);
  }
}

// xterm's Shift+Insert pastes the primary selection: the text is lent to it for the paste, and
// the user's own selection comes back once xterm has fetched the text.
TEST_F(AccessibilityHelperTest, LendsThePrimarySelectionToShiftInsertAndGivesItBack) {
  const auto selected = platform::ClipboardContents::fromText("selected by the user");
  primary.copyFromAnotherProgram(selected);
  focusWindowOfClass({"xterm", "XTerm"});
  auto accessibility = helper();
  auto paste = accessibility.pasteText("dictated words");
  // Lent before the first key goes out.
  ASSERT_EQ(primary.written().size(), 1u);
  EXPECT_EQ(primary.written()[0].text(), "dictated words");
  EXPECT_EQ(keys.posted().size(), 1u);
  loop.advance(0.1);
  ASSERT_TRUE(paste.isDone());
  EXPECT_TRUE(paste.await_resume());

  loop.advance(0.5);
  // 0.6 s in, the lent text is still there because no fetch has been seen.
  EXPECT_EQ(primary.contents().text(), "dictated words");  // not before xterm has fetched it
  primary.fetchFromAnotherProgram();
  // The fetch itself gives the user's selection back, with no more loop time.
  EXPECT_EQ(primary.contents().text(), "selected by the user");

  // Where the fetch cannot be seen, the selection comes back after the wait's limit.
  primary.canWatchFetches(false);
  auto again = accessibility.pasteText("more words");
  loop.advance(0.1);
  ASSERT_TRUE(again.isDone());
  EXPECT_EQ(primary.contents().text(), "more words");
  loop.advance(1);
  // With fetches invisible, the selection comes back by 1.1 s after the paste.
  EXPECT_EQ(primary.contents().text(), "selected by the user");
}

TEST_F(AccessibilityHelperTest, ShiftInsertWithoutAPrimarySelectionPastesNothing) {
  focusWindowOfClass({"xterm", "XTerm"});
  // Built without a primary selection, so Shift+Insert cannot work and nothing is pressed.
  AccessibilityHelper accessibility(
      {.keys = poster, .focusedElement = focused, .screens = screens, .activeWindow = &windows});
  auto paste = accessibility.pasteText("dictated");
  loop.advance(1);
  ASSERT_TRUE(paste.isDone());
  EXPECT_FALSE(paste.await_resume());
  EXPECT_TRUE(keys.posted().empty());
  EXPECT_EQ(console.outLines(),
            (std::vector<std::string>{
                "❌ Shift+Insert pastes the primary selection, which cannot be set here"}));
}

// Ctrl+V would land in murmel's own window (an indicator or its main window took the focus), not
// in the program dictated into: nothing is pressed and the paste counts as failed.
TEST_F(AccessibilityHelperTest, SendsNoKeysToItsOwnFocusedWindow) {
  // Checked before any key is posted: the console shows only the refusal, not the "Simulating"
  // line.
  ownWindowFocused = true;
  auto accessibility = helper();
  auto paste = accessibility.pasteText("dictated");
  loop.advance(1);
  ASSERT_TRUE(paste.isDone());
  EXPECT_FALSE(paste.await_resume());
  EXPECT_TRUE(keys.posted().empty());
  EXPECT_EQ(console.outLines(),
            (std::vector<std::string>{
                "❌ murmel's own window has the keyboard focus: no paste keys are sent to it"}));
}

TEST_F(AccessibilityHelperTest, ReportsFailureWhenNoPasteCanHaveHappened) {
  struct Case {
    const char* name;
    std::string noPasteKeys;
    bool hasDisplay;
    const char* line;
  };
  const Case cases[] = {
      {"waylandWithoutKeys", "the compositor offers no virtual keyboard", true,
       "❌ Ctrl+V cannot be sent in this Wayland session: the compositor offers no virtual "
       "keyboard"},
      {"noDisplay", "", false, "❌ Failed to create Control down event"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    console.clear();
    // failAll makes creating the first event fail, standing for no display.
    keys.failAll(!c.hasDisplay);
    auto accessibility = helper(c.noPasteKeys);
    auto paste = accessibility.pasteText("text");
    loop.advance(1);
    ASSERT_TRUE(paste.isDone());
    EXPECT_FALSE(paste.await_resume());
    EXPECT_TRUE(keys.posted().empty());
    EXPECT_EQ(console.outLines(),
              (std::vector<std::string>{"⌨️  Simulating Ctrl+V paste...", c.line}));
  }
}

TEST_F(AccessibilityHelperTest, CaretPositionComesFromTheFocusedElement) {
  auto accessibility = helper();
  // The fake focused element starts with no geometry, so there is no position.
  EXPECT_EQ(accessibility.getCaretScreenPosition(), std::nullopt);
  focused.set(FocusedElementGeometry{.caret = QRectF(500, 486, 2, 14), .frame = field});
  // Caret bottom 486 + 14 = 500, flipped against 800: 300.
  EXPECT_EQ(accessibility.getCaretScreenPosition(), QPointF(500, 300));
  // The flip follows the main screen.
  screens.makeMain(screens.add(QRect(0, 0, 1512, 982)));
  // The new main screen is 982 high: 982 - 500 = 482.
  EXPECT_EQ(accessibility.getCaretScreenPosition(), QPointF(500, 482));
  screens.remove(screens.screens()[0].id);
  // After the first removal the remaining screen is at index 0 again, so this removes the second
  // one; with no screens there is no position.
  screens.remove(screens.screens()[0].id);
  EXPECT_EQ(accessibility.getCaretScreenPosition(), std::nullopt);
  EXPECT_TRUE(console.outLines().empty());  // the lookup prints nothing
}

}  // namespace

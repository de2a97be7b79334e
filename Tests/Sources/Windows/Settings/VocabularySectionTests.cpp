// The rule editor over the real rule store and in-memory preferences: the title's counts, the
// groups and their order, switching, deleting and adding rules, the open state, two editors on
// one store, and a change that cannot be saved.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "Sources/Recognition/CustomVocabulary.h"
#include "Sources/Windows/Settings/VocabularyRuleRow.h"
#include "Sources/Windows/Settings/VocabularySection.h"
#include "Sources/Windows/UI/ActionButton.h"
#include "Sources/Windows/UI/Animations.h"
#include "Sources/Windows/UI/BorderlessButton.h"
#include "Sources/Windows/UI/Colors.h"
#include "Sources/Windows/UI/DisclosureGroup.h"
#include "Sources/Windows/UI/Divider.h"
#include "Sources/Windows/UI/TextLabel.h"
#include "Tests/Support/App/CapturedConsole.h"
#include "Tests/Support/App/InMemoryPreferences.h"
#include "Tests/Support/App/TestApplication.h"

namespace {

using murmel::CustomVocabulary;
using murmel::VocabularyRule;
using murmel::VocabularyRuleRow;
using murmel::VocabularySection;

// Takes UTF-8 literals so a test can write non-ASCII triggers and replacements as byte strings.
// Rules are enabled unless the third argument says otherwise, so only the disabled ones need it.
VocabularyRule rule(const char* trigger, const char* replacement, bool enabled = true) {
  return VocabularyRule::make(QString::fromUtf8(trigger), QString::fromUtf8(replacement), enabled);
}

// Each test gets fresh in-memory preferences and a captured console. The store and the editor are
// built later by start(), after the preferences hold the rules the test wants.
class VocabularySectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::TestApplication::offscreen();
    // With animations off, a test can read visibility right after a click without waiting for a
    // transition to finish.
    murmel::ui::Animations::setEnabled(false);
  }

  // The store holding exactly these rules (the defaults already merged), and one editor on it.
  VocabularySection& start(const QList<VocabularyRule>& rules) {
    // The encoded list is written under the store's own key before the store exists, so
    // CustomVocabulary finds these rules when it is constructed.
    preferences.setData(QLatin1String(CustomVocabulary::storageKey),
                        *VocabularyRule::encodeList(rules));
    // Marking the seed version as current makes the store treat its defaults as already merged.
    // The list then holds exactly the given rules, which counts such as "2/3 rules active" depend
    // on.
    preferences.setInteger(QLatin1String(CustomVocabulary::seedVersionKey),
                           CustomVocabulary::currentSeedVersion);
    // The store is built first because the editor keeps a reference to it. Calling emplace again
    // would replace an earlier store and editor.
    vocabulary.emplace(preferences);
    section.emplace(*vocabulary);
    section->resize(520, 600);
    section->show();
    return *section;
  }

  // Group header texts in the order the editor shows them.
  static QStringList headers(const VocabularySection& editor) {
    QStringList texts;
    for (auto* header : editor.groupHeaders()) texts << header->text();
    return texts;
  }
  // Trigger texts of every row across all groups, in display order.
  static QStringList triggers(const VocabularySection& editor) {
    QStringList texts;
    for (auto* row : editor.rows()) texts << row->triggerLabel()->text();
    return texts;
  }
  // Looks a row up by its trigger text. If none matches, it records a non-fatal failure and
  // returns null, so the test goes on.
  VocabularyRuleRow* row(const char* trigger) {
    for (auto* candidate : section->rows()) {
      if (candidate->triggerLabel()->text() == QString::fromUtf8(trigger)) return candidate;
    }
    ADD_FAILURE() << "no row for " << trigger;
    return nullptr;
  }
  // Finds the header whose text equals the replacement, then searches that header's parent for the
  // label that starts with '(', such as "(1/2 active)". Returns an empty string when no group has
  // that replacement.
  QString groupCounts(const VocabularySection& editor, const char* replacement) {
    for (auto* header : editor.groupHeaders()) {
      if (header->text() != QString::fromUtf8(replacement)) continue;
      for (auto* label : header->parentWidget()->findChildren<murmel::ui::TextLabel*>()) {
        if (label->text().startsWith('(')) return label->text();
      }
    }
    return {};
  }
  // Clicks the title row, which toggles the disclosure the same way as the chevron used in the
  // first test.
  void open() { QTest::mouseClick(section->disclosure()->titleRow(), Qt::LeftButton); }
  // Sets both fields directly instead of sending keystrokes. The Add button's enabled state is
  // checked right after this, so it follows text set this way.
  void type(const char* trigger, const char* replacement) {
    section->triggerField()->setText(QString::fromUtf8(trigger));
    section->replacementField()->setText(QString::fromUtf8(replacement));
  }

  testsupport::CapturedConsole console;
  testsupport::InMemoryPreferences preferences;
  std::optional<CustomVocabulary> vocabulary;
  std::optional<VocabularySection> section;
};

TEST_F(VocabularySectionTest, StartsClosedWithTheActiveCountAndOpensFromItsTitle) {
  start({rule("git hub", "GitHub"), rule("wifi", "Wi-Fi", false), rule("chat gpt", "ChatGPT")});
  // Two of the three rules are enabled, so the title reads 2/3 while the section is still closed.
  EXPECT_EQ(section->countLabel()->text(), "2/3 rules active");
  EXPECT_FALSE(section->disclosure()->contentWidget()->isVisible());

  open();
  EXPECT_TRUE(section->disclosure()->contentWidget()->isVisible());
  EXPECT_TRUE(section->addRuleButton()->isVisible());
  EXPECT_FALSE(section->addForm()->isVisible());
  // The chevron closes the section that the title row opened.
  QTest::mouseClick(section->disclosure()->chevron(), Qt::LeftButton);
  EXPECT_FALSE(section->disclosure()->contentWidget()->isVisible());
}

TEST_F(VocabularySectionTest, GroupsByExactReplacementInPlainStringOrder) {
  // Two rules share "GitHub", and "Zebra" and "Zebra " differ only by a trailing space, so the
  // eight rules form seven groups.
  start({rule("wifi", "Wi-Fi"), rule("git hub", "GitHub"), rule("get hub", "GitHub", false),
         rule("z", "apple"), rule("zz", "Zebra"), rule("zzz", "Zebra "), rule("one", "1"),
         rule("e", "\xC3\xA9t\xC3\xA9")});
  open();
  // Digits, then capitals, then small letters; a trailing space makes a group of its own.
  EXPECT_EQ(headers(*section),
            (QStringList{"1", "GitHub", "Wi-Fi", "Zebra", "Zebra ", "apple", "\u00E9t\u00E9"}));
  // Inside a group, rows keep store order: "git hub" comes before "get hub" even though "get"
  // would sort first.
  EXPECT_EQ(triggers(*section),
            (QStringList{"one", "git hub", "get hub", "wifi", "zz", "zzz", "z", "e"}));
  // One of the two GitHub rules is disabled, giving 1/2.
  EXPECT_EQ(groupCounts(*section, "GitHub"), "(1/2 active)");
  EXPECT_EQ(groupCounts(*section, "Wi-Fi"), "(1/1 active)");
  // Dividers are direct children of the container two levels above a row. Seven groups give six
  // dividers.
  auto dividers =
      section->rows().first()->parentWidget()->parentWidget()->findChildren<murmel::ui::Divider*>(
          Qt::FindDirectChildrenOnly);
  EXPECT_EQ(dividers.size(), 6) << "between the seven groups, none after the last";
}

TEST_F(VocabularySectionTest, DisabledRuleIsUntickedGreyAndStruckThrough) {
  start({rule("git hub", "GitHub"), rule("get hub", "GitHub", false)});
  open();
  VocabularyRuleRow* enabled = row("git hub");
  VocabularyRuleRow* disabled = row("get hub");
  EXPECT_TRUE(enabled->checkBox()->isChecked());
  EXPECT_FALSE(enabled->triggerLabel()->font().strikeOut());
  EXPECT_EQ(enabled->triggerLabel()->color(), murmel::ui::Colors::primaryText());

  EXPECT_FALSE(disabled->checkBox()->isChecked());
  EXPECT_TRUE(disabled->triggerLabel()->font().strikeOut());
  EXPECT_FALSE(disabled->replacementLabel()->font().strikeOut());
  EXPECT_EQ(disabled->triggerLabel()->color(), murmel::ui::Colors::secondaryText());
  EXPECT_EQ(disabled->replacementLabel()->color(), murmel::ui::Colors::secondaryText());
  EXPECT_EQ(disabled->replacementLabel()->text(), "GitHub");
  EXPECT_EQ(disabled->deleteButton()->toolTip(), "Delete rule");
}

TEST_F(VocabularySectionTest, TickingARuleSwitchesTheStoredRuleAndRaisesTheCounts) {
  start({rule("git hub", "GitHub"), rule("get hub", "GitHub", false)});
  open();
  // In store order "get hub" sits at index 1, which is why the check below reads rules()[1].
  QTest::mouseClick(row("get hub")->checkBox(), Qt::LeftButton);

  EXPECT_TRUE(vocabulary->rules()[1].isEnabled);
  EXPECT_EQ(section->countLabel()->text(), "2/2 rules active");
  EXPECT_EQ(groupCounts(*section, "GitHub"), "(2/2 active)");
  EXPECT_TRUE(row("get hub")->checkBox()->isChecked());
  EXPECT_FALSE(row("get hub")->triggerLabel()->font().strikeOut());
}

TEST_F(VocabularySectionTest, DeletingTheLastRuleOfAGroupRemovesTheGroup) {
  start({rule("git hub", "GitHub"), rule("wifi", "Wi-Fi")});
  open();
  QTest::mouseClick(row("wifi")->deleteButton(), Qt::LeftButton);

  EXPECT_EQ(vocabulary->rules().size(), 1);
  EXPECT_EQ(headers(*section), QStringList{"GitHub"});
  EXPECT_EQ(section->countLabel()->text(), "1/1 rules active");

  QTest::mouseClick(row("git hub")->deleteButton(), Qt::LeftButton);
  EXPECT_TRUE(vocabulary->rules().isEmpty());
  EXPECT_EQ(section->countLabel()->text(), "0/0 rules active");
  EXPECT_TRUE(section->rows().isEmpty());
  // The list is empty, yet the add button stays reachable.
  EXPECT_TRUE(section->addRuleButton()->isVisible()) << "no message stands for the empty list";
}

TEST_F(VocabularySectionTest, AddsTheTypedRuleTrimmedAndClosesTheForm) {
  start({rule("git hub", "GitHub")});
  open();
  QTest::mouseClick(section->addRuleButton(), Qt::LeftButton);
  ASSERT_TRUE(section->addForm()->isVisible());
  EXPECT_FALSE(section->addRuleButton()->isVisible());
  EXPECT_EQ(section->triggerField()->placeholderText(), "Misheard phrase");
  EXPECT_EQ(section->replacementField()->placeholderText(), "Correct word");

  struct Typed {
    const char* trigger;
    const char* replacement;
    bool addEnabled;
  };
  // The cases: both fields empty; a trigger of spaces and a tab; a replacement that is only a
  // no-break space; and padded text. Only the last enables Add, so no-break space counts as blank
  // just like ordinary whitespace.
  for (const Typed& typed : std::vector<Typed>{{"", "", false},
                                               {" \t ", "Hi", false},
                                               {"hello", "\u00A0", false},
                                               {"  hello there\t", " Hi ", true}}) {
    type(typed.trigger, typed.replacement);
    EXPECT_EQ(section->addButton()->isEnabled(), typed.addEnabled)
        << typed.trigger << "|" << typed.replacement;
  }
  // Adds whatever the last case left in the fields, which is the padded pair.
  QTest::mouseClick(section->addButton(), Qt::LeftButton);

  ASSERT_EQ(vocabulary->rules().size(), 2);
  // The new rule is appended after the existing one and stored with its surrounding whitespace
  // trimmed.
  EXPECT_EQ(vocabulary->rules()[1].trigger, "hello there");
  EXPECT_EQ(vocabulary->rules()[1].replacement, "Hi");
  // "Hi" sorts after "GitHub", so the new group comes second.
  EXPECT_EQ(headers(*section), (QStringList{"GitHub", "Hi"}));
  EXPECT_TRUE(row("hello there")->checkBox()->isChecked());
  EXPECT_FALSE(section->addForm()->isVisible());
  EXPECT_TRUE(section->addRuleButton()->isVisible());
  EXPECT_TRUE(section->triggerField()->text().isEmpty());
  EXPECT_TRUE(section->disclosure()->isExpanded());
}

// From the keyboard alone: Return (or Enter) in either field adds the rule as the Add button
// does, and does nothing while Add is disabled; the keyboard then stays on the add button.
TEST_F(VocabularySectionTest, ReturnInEitherFieldAddsTheRule) {
  start({});
  // QApplication only reports a focus widget inside the active window. The test therefore waits
  // for activation before checking where focus lands.
  section->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&*section));
  open();
  QTest::mouseClick(section->addRuleButton(), Qt::LeftButton);
  // Opening the form puts focus in the trigger field.
  ASSERT_EQ(QApplication::focusWidget(), section->triggerField());
  QTest::keyClicks(section->triggerField(), "teh");
  // Add is disabled while the replacement is empty, so Return here adds nothing and the form stays
  // open.
  QTest::keyClick(section->triggerField(), Qt::Key_Return);
  EXPECT_TRUE(vocabulary->rules().isEmpty()) << "nothing to add without a replacement";
  EXPECT_TRUE(section->addForm()->isVisible());

  QTest::keyClick(section->triggerField(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), section->replacementField());
  QTest::keyClicks(section->replacementField(), "the");
  QTest::keyClick(section->replacementField(), Qt::Key_Return);
  ASSERT_EQ(vocabulary->rules().size(), 1);
  EXPECT_EQ(vocabulary->rules()[0].trigger, "teh");
  EXPECT_EQ(vocabulary->rules()[0].replacement, "the");
  EXPECT_FALSE(section->addForm()->isVisible());
  // After an add, focus moves to the add-rule button. Space on that button reopens the form.
  EXPECT_EQ(QApplication::focusWidget(), section->addRuleButton());

  QTest::keyClick(section->addRuleButton(), Qt::Key_Space);
  ASSERT_EQ(QApplication::focusWidget(), section->triggerField());
  QTest::keyClicks(section->triggerField(), "adn");
  QTest::keyClick(section->triggerField(), Qt::Key_Tab);
  QTest::keyClicks(section->replacementField(), "and");
  // Shift+Tab goes back to the trigger field, showing that either field accepts the key.
  QTest::keyClick(section->replacementField(), Qt::Key_Tab, Qt::ShiftModifier);
  ASSERT_EQ(QApplication::focusWidget(), section->triggerField());
  // The keypad key arrives as Key_Enter with KeypadModifier, which differs from Return; it adds
  // the rule just the same.
  QTest::keyClick(section->triggerField(), Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_EQ(vocabulary->rules().size(), 2);
  EXPECT_EQ(vocabulary->rules()[1].trigger, "adn");
  EXPECT_EQ(QApplication::focusWidget(), section->addRuleButton());
}

TEST_F(VocabularySectionTest, CancelDropsTheTypedTextsAndTheOpenStateKeepsTheForm) {
  start({});
  open();
  QTest::mouseClick(section->addRuleButton(), Qt::LeftButton);
  type("teh", "the");

  // Closing and reopening the section keeps the open form and the typed text.
  section->disclosure()->setExpanded(false);
  section->disclosure()->setExpanded(true);
  EXPECT_TRUE(section->addForm()->isVisible());
  EXPECT_EQ(section->triggerField()->text(), "teh");

  // Cancel adds nothing and empties both fields, as the next opening of the form shows.
  QTest::mouseClick(section->cancelButton(), Qt::LeftButton);
  EXPECT_TRUE(vocabulary->rules().isEmpty());
  QTest::mouseClick(section->addRuleButton(), Qt::LeftButton);
  EXPECT_TRUE(section->triggerField()->text().isEmpty());
  EXPECT_TRUE(section->replacementField()->text().isEmpty());
}

// Both editors listen to the same store, so a change made through one of them, or straight on the
// store, shows in both.
TEST_F(VocabularySectionTest, TwoEditorsOnOneStoreShowEachOthersChanges) {
  start({rule("git hub", "GitHub")});
  VocabularySection other(*vocabulary);
  other.show();
  open();

  QTest::mouseClick(row("git hub")->checkBox(), Qt::LeftButton);
  // Unticking the only rule leaves 0 of 1 active in the second editor, which was never opened.
  EXPECT_EQ(other.countLabel()->text(), "0/1 rules active");
  EXPECT_FALSE(other.disclosure()->isExpanded()) << "each keeps its own open state";

  // Adding straight on the store, not through an editor, still updates both editors.
  vocabulary->addRule("wifi", "Wi-Fi");
  EXPECT_EQ(headers(other), (QStringList{"GitHub", "Wi-Fi"}));
  EXPECT_EQ(headers(*section), (QStringList{"GitHub", "Wi-Fi"}));
}

TEST_F(VocabularySectionTest, ChangeThatCannotBeSavedShowsAnErrorLineAndIsNotShownAsKept) {
  start({rule("git hub", "GitHub")});
  open();
  EXPECT_FALSE(section->errorLine()->isVisible());
  // From here on every write to the preferences fails.
  preferences.failWrites(true);

  QTest::mouseClick(row("git hub")->checkBox(), Qt::LeftButton);
  // The failed save reverts the tick, so the checkbox and the count show the stored state, not the
  // attempted one.
  EXPECT_TRUE(row("git hub")->checkBox()->isChecked());
  EXPECT_EQ(section->countLabel()->text(), "1/1 rules active");
  EXPECT_TRUE(section->errorLine()->isVisible());
  EXPECT_FALSE(section->errorLabel()->text().isEmpty());
  // The failure is logged once per failed change.
  EXPECT_EQ(console.count("❌ Failed to save replacement rules — the change was not kept"), 1u);

  QTest::mouseClick(section->addRuleButton(), Qt::LeftButton);
  type("wifi", "Wi-Fi");
  QTest::mouseClick(section->addButton(), Qt::LeftButton);
  // The add fails too, so the store still holds one rule and the typed text stays for another try.
  EXPECT_EQ(vocabulary->rules().size(), 1);
  EXPECT_TRUE(section->addForm()->isVisible()) << "what was typed is kept to try again";
  EXPECT_EQ(section->triggerField()->text(), "wifi");

  section->disclosure()->setExpanded(false);
  // The error line sits outside the part that collapses.
  EXPECT_TRUE(section->errorLine()->isVisible()) << "in sight while the section is closed";

  // Once writes work again, a successful save hides the error line.
  preferences.failWrites(false);
  section->disclosure()->setExpanded(true);
  QTest::mouseClick(section->addButton(), Qt::LeftButton);
  EXPECT_EQ(vocabulary->rules().size(), 2);
  EXPECT_FALSE(section->errorLine()->isVisible());
}

}  // namespace

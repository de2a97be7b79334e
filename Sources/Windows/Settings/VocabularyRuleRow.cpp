/*
 * Builds one row of the rule editor from a copy of a rule and reports the user's actions to the
 * CustomVocabulary. A disabled rule is drawn in the secondary colour with its trigger struck out.
 * The checkbox and the delete button call toggleRule and deleteRule with the row's copy; the row
 * never updates its own labels, because VocabularySection makes all rows anew on rulesChanged.
 */
#include "Sources/Windows/Settings/VocabularyRuleRow.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QToolButton>

#include "Sources/Recognition/CustomVocabulary.h"
#include "Sources/Windows/UI/Colors.h"
#include "Sources/Windows/UI/Symbol.h"
#include "Sources/Windows/UI/SymbolView.h"
#include "Sources/Windows/UI/TextLabel.h"

namespace murmel {

using ui::Colors;
using ui::TextLabel;
using ui::TextStyle;

VocabularyRuleRow::VocabularyRuleRow(const VocabularyRule& rule, CustomVocabulary& vocabulary,
                                     QWidget* parent)
    : QWidget(parent), rule_(rule), vocabulary_(vocabulary) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 2, 4, 2);
  row->setSpacing(8);

  checkBox_ = new QCheckBox(this);
  checkBox_->setChecked(rule_.isEnabled);
  // Screen readers name the checkbox by the rule's trigger.
  checkBox_->setAccessibleName(rule_.trigger);
  row->addWidget(checkBox_);

  // Trigger and replacement share the colour, so a disabled rule greys out as a whole.
  QColor ink = rule_.isEnabled ? Colors::primaryText() : Colors::secondaryText();
  trigger_ = new TextLabel(rule_.trigger, TextStyle::subheadline, this);
  trigger_->setMonospaced(true);
  trigger_->setColor(ink);
  trigger_->setStrikeOut(!rule_.isEnabled);
  row->addWidget(trigger_);

  auto* arrow = new ui::SymbolView(QStringLiteral("arrow.right"), TextStyle::caption2, this);
  arrow->setColor(Colors::secondaryText());
  row->addWidget(arrow);

  replacement_ = new TextLabel(rule_.replacement, TextStyle::subheadline, this);
  replacement_->setMonospaced(true);
  replacement_->setColor(ink);
  row->addWidget(replacement_);
  row->addStretch();

  delete_ = new QToolButton(this);
  delete_->setAutoRaise(true);
  delete_->setCursor(Qt::PointingHandCursor);
  delete_->setIcon(ui::Symbol(QStringLiteral("trash"))
                       .icon(Colors::withOpacity(Colors::systemRed(), 0.7), QSize(13, 13)));
  delete_->setIconSize(QSize(13, 13));
  delete_->setToolTip(QStringLiteral("Delete rule"));
  // Drops the tool button's frame and background so only the icon shows.
  delete_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
  row->addWidget(delete_);

  connect(checkBox_, &QCheckBox::clicked, this, [this] {
    // The store flips the stored rule; the box shows the rule until the rows are made anew.
    vocabulary_.toggleRule(rule_);
    // Qt has already flipped the box on click; this sets it back to the copy's state, so it keeps
    // matching the copy until the row is replaced.
    checkBox_->setChecked(rule_.isEnabled);
  });
  connect(delete_, &QToolButton::clicked, this, [this] { vocabulary_.deleteRule(rule_); });
}

}  // namespace murmel

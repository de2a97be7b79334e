/*
 * Shows the custom vocabulary as a collapsible section: a count of active rules in its title, the
 * rules grouped under their replacement text, a form to add a rule and a line for the last save
 * error. Every change goes through CustomVocabulary. Its rulesChanged signal makes showRules build
 * a whole new list of rows and swap it in for the old one, moving the keyboard focus across first;
 * saveErrorChanged makes showSaveError show or hide the error line. The add form takes the add
 * button's place and closes after a rule is saved; its Add button is enabled only while both
 * fields hold more than spaces and tabs.
 */
#include "Sources/Windows/Settings/VocabularySection.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <optional>

#include "Sources/Recognition/CustomVocabulary.h"
#include "Sources/Windows/Settings/VocabularyRuleRow.h"
#include "Sources/Windows/UI/ActionButton.h"
#include "Sources/Windows/UI/BorderlessButton.h"
#include "Sources/Windows/UI/Colors.h"
#include "Sources/Windows/UI/DisclosureGroup.h"
#include "Sources/Windows/UI/Divider.h"
#include "Sources/Windows/UI/LabeledGroup.h"
#include "Sources/Windows/UI/SymbolView.h"
#include "Sources/Windows/UI/TextLabel.h"

namespace murmel {

using ui::Colors;
using ui::TextLabel;
using ui::TextStyle;

namespace {

// Spaces and tabs only, as the rule store trims them; line breaks count as text.
bool isBlank(const QString& text) {
  // An empty text is blank. "  \t" and a no-break space are blank; "\n" is not, since a line break
  // is neither a tab nor a space separator.
  for (QChar character : text) {
    if (character != QLatin1Char('\t') && character.category() != QChar::Separator_Space) {
      return false;
    }
  }
  return true;
}

// Replacement texts in plain string order: Unicode scalar values after canonical composition,
// case-sensitive and the same in every locale. Texts that compose alike keep their raw order.
struct ReplacementOrder {
  bool operator()(const QString& left, const QString& right) const {
    // For example, precomposed "é" and "e" followed by a combining acute both compose to U+00E9,
    // so the keys tie; the raw values then decide, 0x65 before 0xE9, so the decomposed text sorts
    // first and the two stay separate groups.
    QList<uint> leftKey = left.normalized(QString::NormalizationForm_C).toUcs4();
    QList<uint> rightKey = right.normalized(QString::NormalizationForm_C).toUcs4();
    if (leftKey != rightKey) return leftKey < rightKey;
    return left.toUcs4() < right.toUcs4();
  }
};

// The rules grouped by their exact replacement text, each group in the rules' own order.
using RuleGroups = std::map<QString, QList<VocabularyRule>, ReplacementOrder>;

RuleGroups groupedByReplacement(const QList<VocabularyRule>& rules) {
  RuleGroups groups;
  // The first rule with a replacement makes its group; later ones are appended in the rules'
  // order.
  for (const VocabularyRule& rule : rules) groups[rule.replacement].append(rule);
  return groups;
}

qsizetype enabledCount(const QList<VocabularyRule>& rules) {
  return std::count_if(rules.begin(), rules.end(),
                       [](const VocabularyRule& rule) { return rule.isEnabled; });
}

}  // namespace

VocabularySection::VocabularySection(CustomVocabulary& vocabulary, QWidget* parent)
    : QWidget(parent), vocabulary_(vocabulary) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* box = new ui::LabeledGroup(QString(), QString(), this);
  outer->addWidget(box);

  // The disclosure sits inside the box, and the error line is added to the box after it, outside
  // the part that folds.
  disclosure_ = new ui::DisclosureGroup(box->box());
  disclosure_->chevron()->setAccessibleName(QStringLiteral("Custom Vocabulary"));
  auto* title = new QHBoxLayout;
  title->setSpacing(6);
  auto* symbol = new ui::SymbolView(QStringLiteral("text.badge.checkmark"), TextStyle::body);
  symbol->setColor(Colors::primaryText());
  title->addWidget(symbol);
  title->addWidget(new TextLabel(QStringLiteral("Custom Vocabulary"), TextStyle::body));
  disclosure_->label()->addLayout(title);
  count_ = new TextLabel(QString(), TextStyle::caption2);
  count_->setColor(Colors::secondaryText());
  disclosure_->label()->addWidget(count_);
  box->content()->addWidget(disclosure_);

  // The error stays in sight whether the section is open or not.
  errorLine_ = new QWidget(box->box());
  auto* errorRow = new QHBoxLayout(errorLine_);
  errorRow->setContentsMargins(0, 0, 0, 0);
  errorRow->setSpacing(6);
  auto* warning =
      new ui::SymbolView(QStringLiteral("exclamationmark.triangle.fill"), TextStyle::caption);
  warning->setColor(Colors::systemRed());
  errorRow->addWidget(warning, 0, Qt::AlignTop);
  errorText_ = new TextLabel(QString(), TextStyle::caption);
  errorText_->setColor(Colors::systemRed());
  errorText_->setWrapping(true);
  errorRow->addWidget(errorText_, 1);
  box->content()->addWidget(errorLine_);

  QVBoxLayout* content = disclosure_->content();
  content->setSpacing(12);
  auto* explanation = new TextLabel(QStringLiteral("Fix words the model misheard — when the left "
                                                   "phrase is detected, it gets replaced with the "
                                                   "right one"),
                                    TextStyle::caption);
  explanation->setColor(Colors::secondaryText());
  explanation->setWrapping(true);
  explanation->setContentsMargins(0, 4, 0, 0);
  content->addWidget(explanation);
  groups_ = new QWidget;
  content->addWidget(groups_);
  content->addWidget(new ui::Divider);
  addRule_ = new ui::BorderlessButton(QStringLiteral("Add replacement rule"),
                                      QStringLiteral("plus.circle.fill"), TextStyle::subheadline,
                                      Colors::accent());
  content->addWidget(addRule_);
  form_ = makeForm();
  content->addWidget(form_);
  // Hidden until the add button opens it.
  form_->setVisible(false);

  connect(addRule_, &QPushButton::clicked, this, &VocabularySection::openForm);
  connect(&vocabulary_, &CustomVocabulary::rulesChanged, this, &VocabularySection::showRules);
  connect(&vocabulary_, &CustomVocabulary::saveErrorChanged, this,
          &VocabularySection::showSaveError);
  // Shows the current rules and error once; afterwards only the signals update them.
  showRules();
  showSaveError();
}

VocabularySection::~VocabularySection() = default;

QWidget* VocabularySection::makeForm() {
  auto* form = new QWidget;
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  auto* fields = new QHBoxLayout;
  fields->setSpacing(8);
  triggerField_ = new QLineEdit(form);
  triggerField_->setPlaceholderText(QStringLiteral("Misheard phrase"));
  triggerField_->setFont(ui::textFont(TextStyle::subheadline));
  fields->addWidget(triggerField_);
  auto* arrow = new ui::SymbolView(QStringLiteral("arrow.right"), TextStyle::caption, form);
  arrow->setColor(Colors::secondaryText());
  fields->addWidget(arrow);
  replacementField_ = new QLineEdit(form);
  replacementField_->setPlaceholderText(QStringLiteral("Correct word"));
  replacementField_->setFont(ui::textFont(TextStyle::subheadline));
  fields->addWidget(replacementField_);
  column->addLayout(fields);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  cancel_ = new ui::ActionButton(QStringLiteral("Cancel"), ui::ActionButton::Look::bordered, form);
  add_ = new ui::ActionButton(QStringLiteral("Add"), ui::ActionButton::Look::prominent, form);
  buttons->addWidget(cancel_);
  buttons->addWidget(add_);
  column->addLayout(buttons);

  connect(triggerField_, &QLineEdit::textChanged, this, &VocabularySection::enableAdd);
  connect(replacementField_, &QLineEdit::textChanged, this, &VocabularySection::enableAdd);
  connect(cancel_, &QPushButton::clicked, this, &VocabularySection::closeForm);
  connect(add_, &QPushButton::clicked, this, &VocabularySection::addTypedRule);
  // Run once so Add starts disabled while both fields are empty.
  enableAdd();
  return form;
}

QList<VocabularyRuleRow*> VocabularySection::rows() const {
  // Searches only the current list, so rows of a retired list are never returned.
  return groups_->findChildren<VocabularyRuleRow*>();
}

QList<TextLabel*> VocabularySection::groupHeaders() const {
  QList<TextLabel*> headers;
  // Headers are told apart from the other labels by the object name showRules gives them.
  for (TextLabel* label : groups_->findChildren<TextLabel*>()) {
    if (label->objectName() == QLatin1String("groupHeader")) headers.append(label);
  }
  return headers;
}

void VocabularySection::showRules() {
  const QList<VocabularyRule>& rules = vocabulary_.rules();
  // For example, 3 rules with 2 enabled read "2/3 rules active".
  count_->setText(QStringLiteral("%1/%2 rules active").arg(enabledCount(rules)).arg(rules.size()));

  auto* groups = new QWidget;
  auto* column = new QVBoxLayout(groups);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  RuleGroups grouped = groupedByReplacement(rules);
  for (auto group = grouped.begin(); group != grouped.end(); ++group) {
    auto* block = new QWidget(groups);
    auto* blockColumn = new QVBoxLayout(block);
    blockColumn->setContentsMargins(0, 4, 0, 4);
    blockColumn->setSpacing(6);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    auto* replacement = new TextLabel(group->first, TextStyle::subheadline, block);
    replacement->setObjectName(QStringLiteral("groupHeader"));
    replacement->setWeight(QFont::DemiBold);
    header->addWidget(replacement);
    auto* counts = new TextLabel(
        QStringLiteral("(%1/%2 active)").arg(enabledCount(group->second)).arg(group->second.size()),
        TextStyle::caption2, block);
    counts->setColor(Colors::secondaryText());
    header->addWidget(counts);
    header->addStretch();
    blockColumn->addLayout(header);
    for (const VocabularyRule& rule : group->second) {
      blockColumn->addWidget(new VocabularyRuleRow(rule, vocabulary_, block));
    }
    column->addWidget(block);
    // A divider between blocks, never after the last one.
    if (std::next(group) != grouped.end()) column->addWidget(new ui::Divider(0, groups));
  }

  // The layout hands back the old widget's item, which is ours to delete.
  delete disclosure_->content()->replaceWidget(groups_, groups);
  QWidget* retired = groups_;
  groups_ = groups;
  // No rules: nothing stands in the list's place, not even its spacing.
  groups_->setVisible(!grouped.empty());
  // Before the old rows go: hiding the focused one would hand the focus to the next control
  // of the page, and the scroll area would jump to show it.
  keepFocus(retired);
  // If rulesChanged is emitted from inside toggleRule or deleteRule, this runs within a slot of an
  // old row; the old list is only hidden and unparented, and kept until the next swap replaces it,
  // so that slot can finish on living widgets.
  retired->hide();
  retired->setParent(nullptr);
  retiredGroups_.reset(retired);
}

// The control that had the focus among the old rows is followed by the same control of the same
// rule among the new ones; when that rule is gone, by the row now in its place, else by the add
// button (or the form that stands in its place).
void VocabularySection::keepFocus(QWidget* oldGroups) {
  QWidget* focused = QApplication::focusWidget();
  // Nothing to do when the focus is outside the old list, or nowhere in the application.
  if (!focused || !oldGroups->isAncestorOf(focused)) return;
  const QList<VocabularyRuleRow*> oldRows = oldGroups->findChildren<VocabularyRuleRow*>();
  qsizetype position = 0;
  std::optional<QUuid> rule;
  bool onDelete = false;
  for (qsizetype index = 0; index < oldRows.size(); ++index) {
    if (oldRows[index]->isAncestorOf(focused)) {
      position = index;
      rule = oldRows[index]->rule().id;
      onDelete = focused == oldRows[index]->deleteButton();
    }
  }
  const QList<VocabularyRuleRow*> newRows = rows();
  VocabularyRuleRow* successor = nullptr;
  for (VocabularyRuleRow* row : newRows) {
    if (rule && row->rule().id == *rule) successor = row;
  }
  if (!successor && !newRows.isEmpty()) {
    successor = newRows[std::min(position, newRows.size() - 1)];
  }
  // While the form is open the add button is hidden, so the trigger field stands in for it.
  QWidget* next = addRule_->isHidden() ? static_cast<QWidget*>(triggerField_) : addRule_;
  if (successor) {
    next = onDelete ? static_cast<QWidget*>(successor->deleteButton()) : successor->checkBox();
  }
  next->setFocus(Qt::OtherFocusReason);
}

void VocabularySection::showSaveError() {
  errorText_->setText(vocabulary_.saveError());
  // An empty error hides the line; any text shows it.
  errorLine_->setVisible(!vocabulary_.saveError().isEmpty());
}

void VocabularySection::openForm() {
  // Clearing the fields emits textChanged, which disables Add again.
  triggerField_->clear();
  replacementField_->clear();
  addRule_->setVisible(false);
  form_->setVisible(true);
  triggerField_->setFocus();
}

void VocabularySection::closeForm() {
  triggerField_->clear();
  replacementField_->clear();
  form_->setVisible(false);
  addRule_->setVisible(true);
}

void VocabularySection::addTypedRule() {
  // The typed text goes to the store as it is; any trimming is the store's.
  vocabulary_.addRule(triggerField_->text(), replacementField_->text());
  // A rule that could not be saved leaves the form as typed, to try again.
  if (vocabulary_.saveError().isEmpty()) closeForm();
}

void VocabularySection::enableAdd() {
  // Both fields must hold something other than spaces and tabs; a field with only a line break
  // counts as filled.
  add_->setEnabled(!isBlank(triggerField_->text()) && !isBlank(replacementField_->text()));
}

}  // namespace murmel

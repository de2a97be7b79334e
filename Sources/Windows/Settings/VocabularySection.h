#pragma once

#include <QList>
#include <QWidget>
#include <memory>

class QLineEdit;
class QPushButton;

namespace murmel {

class CustomVocabulary;
class VocabularyRuleRow;

namespace ui {
class ActionButton;
class BorderlessButton;
class DisclosureGroup;
class TextLabel;
}  // namespace ui

// The rule editor of the settings: a closed section titled with the number of active rules
// that opens to the rules grouped by their replacement, each group under its replacement text,
// and a form to add a rule. The rules are read from the rule store and changed only through
// it; the section keeps only its open state and the texts typed into the form.
class VocabularySection final : public QWidget {
  Q_OBJECT

 public:
  explicit VocabularySection(CustomVocabulary& vocabulary, QWidget* parent = nullptr);
  ~VocabularySection() override;

  ui::DisclosureGroup* disclosure() const { return disclosure_; }
  ui::TextLabel* countLabel() const { return count_; }
  // Shown while the last change to the rules could not be saved.
  QWidget* errorLine() const { return errorLine_; }
  ui::TextLabel* errorLabel() const { return errorText_; }
  // The rows and the header of each group, in the order shown.
  QList<VocabularyRuleRow*> rows() const;
  QList<ui::TextLabel*> groupHeaders() const;

  ui::BorderlessButton* addRuleButton() const { return addRule_; }
  QWidget* addForm() const { return form_; }
  QLineEdit* triggerField() const { return triggerField_; }
  QLineEdit* replacementField() const { return replacementField_; }
  ui::ActionButton* cancelButton() const { return cancel_; }
  ui::ActionButton* addButton() const { return add_; }

 private:
  QWidget* makeForm();
  void showRules();
  void keepFocus(QWidget* oldGroups);
  void showSaveError();
  void openForm();
  void closeForm();
  void addTypedRule();
  void enableAdd();

  CustomVocabulary& vocabulary_;
  ui::DisclosureGroup* disclosure_ = nullptr;
  ui::TextLabel* count_ = nullptr;
  QWidget* errorLine_ = nullptr;
  ui::TextLabel* errorText_ = nullptr;
  QWidget* groups_ = nullptr;
  // The groups shown before the last change: a click that changed the rules may still be
  // running in one of its rows.
  std::unique_ptr<QWidget> retiredGroups_;
  ui::BorderlessButton* addRule_ = nullptr;
  QWidget* form_ = nullptr;
  QLineEdit* triggerField_ = nullptr;
  QLineEdit* replacementField_ = nullptr;
  ui::ActionButton* cancel_ = nullptr;
  ui::ActionButton* add_ = nullptr;
};

}  // namespace murmel

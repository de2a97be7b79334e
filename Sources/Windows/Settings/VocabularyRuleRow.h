#pragma once

#include <QWidget>

#include "Sources/Recognition/VocabularyRule.h"

class QCheckBox;
class QToolButton;

namespace murmel {

class CustomVocabulary;

namespace ui {
class TextLabel;
}

// One replacement rule in the rule editor: a checkbox that switches it on and off, its trigger,
// an arrow, its replacement, and a button that deletes it at once. The row shows the copy of the
// rule it was made with; the editor makes new rows whenever the rules change.
class VocabularyRuleRow final : public QWidget {
  Q_OBJECT

 public:
  VocabularyRuleRow(const VocabularyRule& rule, CustomVocabulary& vocabulary,
                    QWidget* parent = nullptr);

  const VocabularyRule& rule() const { return rule_; }
  QCheckBox* checkBox() const { return checkBox_; }
  ui::TextLabel* triggerLabel() const { return trigger_; }
  ui::TextLabel* replacementLabel() const { return replacement_; }
  QToolButton* deleteButton() const { return delete_; }

 private:
  VocabularyRule rule_;
  CustomVocabulary& vocabulary_;
  QCheckBox* checkBox_ = nullptr;
  ui::TextLabel* trigger_ = nullptr;
  ui::TextLabel* replacement_ = nullptr;
  QToolButton* delete_ = nullptr;
};

}  // namespace murmel

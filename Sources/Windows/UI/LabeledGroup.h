#pragma once

#include <QWidget>

class QVBoxLayout;

namespace murmel::ui {

class TextLabel;
class SymbolView;

// A group of rows in a softly filled, rounded box, with the group's title and symbol above the
// box. A group without a title is the box alone. Rows go into content(), a column with 12 pixels
// between rows and 8 around them.
class LabeledGroup final : public QWidget {
  Q_OBJECT

 public:
  // An empty title makes a group without a label.
  LabeledGroup(const QString& title, const QString& symbol, QWidget* parent = nullptr);

  QVBoxLayout* content() const { return content_; }
  // A divider between two rows, with 4 pixels of room above and below it.
  void addDivider();

  TextLabel* titleLabel() const { return title_; }
  SymbolView* titleSymbol() const { return symbol_; }
  QWidget* box() const { return box_; }

 private:
  TextLabel* title_ = nullptr;
  SymbolView* symbol_ = nullptr;
  QWidget* box_ = nullptr;
  QVBoxLayout* content_ = nullptr;
};

}  // namespace murmel::ui

/*
 * Builds a column: an optional title row (symbol and text) above a box widget whose inner column
 * takes the caller's rows. addDivider appends a padded Divider to that same column.
 */
#include "Sources/Windows/UI/LabeledGroup.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Sources/Windows/UI/Colors.h"
#include "Sources/Windows/UI/Divider.h"
#include "Sources/Windows/UI/SymbolView.h"
#include "Sources/Windows/UI/TextLabel.h"

namespace murmel::ui {

LabeledGroup::LabeledGroup(const QString& title, const QString& symbol, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  // With an empty title, neither symbol_ nor title_ is created, so titleLabel() and titleSymbol()
  // return null.
  if (!title.isEmpty()) {
    auto* label = new QHBoxLayout;
    label->setSpacing(6);
    label->setContentsMargins(2, 0, 0, 0);
    symbol_ = new SymbolView(symbol, TextStyle::body, this);
    symbol_->setColor(Colors::primaryText());
    title_ = new TextLabel(title, TextStyle::body, this);
    label->addWidget(symbol_);
    label->addWidget(title_);
    label->addStretch();
    layout->addLayout(label);
  }
  box_ = new QWidget(this);
  // The object name limits the style sheet's selector to this box, so rows placed inside it do not
  // pick up its fill and border. WA_StyledBackground makes a plain QWidget paint the sheet's
  // background.
  box_->setObjectName(QStringLiteral("groupBox"));
  box_->setAttribute(Qt::WA_StyledBackground);
  box_->setStyleSheet(QStringLiteral("#groupBox { background: %1; border: 1px solid %2; "
                                     "border-radius: 7px; }")
                          .arg(Colors::styleSheetColor(Colors::groupFill()),
                               Colors::styleSheetColor(Colors::separator())));
  content_ = new QVBoxLayout(box_);
  content_->setContentsMargins(8, 8, 8, 8);
  content_->setSpacing(12);
  layout->addWidget(box_);
}

void LabeledGroup::addDivider() {
  // The divider is added as the next row, so it falls between whatever rows come before and after
  // the call.
  content_->addWidget(new Divider(4, box_));
}

}  // namespace murmel::ui
